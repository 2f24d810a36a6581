// The round trip at the game's speed is a fixed point on every score it
// promises that for: a score made MIDI at -T160, made MUS again with -M and
// MIDI again gives the first MIDI file byte for byte. The promise holds for
// a score that converts without a halt, whose events lie before 200000 MUS
// ticks, that plays no note at volume 0, carries no volume byte on a
// release, ends with its one score end and whose first written event lies
// at time 0. RoundTrip.IsAFixedPoint (to_mus_run_test.cpp) shows it on a
// few scores made for it; here on the fuzz seeds that meet it or are made
// to, on the benchmarks' scores, and on a few hundred scores made at random
// to meet it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "mus_delay.h"
#include "scores.h"
#include "support/fixtures.h"

using fixtures::Bytes;

namespace {

constexpr std::uint64_t tickLimit = 200000;  // MUS ticks
constexpr unsigned scoreEndType = 6;

// ---- Reading a score's events ---------------------------------------------------

struct MusEvent {
    std::size_t start, end;  // in the score, the delay included
    std::uint64_t time;      // MUS ticks, before the delay that follows it
    std::uint64_t timeAfter;
    unsigned type;
    bool written;  // a MIDI message is made of it
    bool hasVolume;
    std::uint8_t volume;
};

struct ScoreEvents {
    std::vector<MusEvent> events;
    bool whole = true;  // the last event ends at the score's end
};

// The events of a score as the converter decodes them: a note byte with its
// top bit set is followed by a volume byte; undefined types (5, 7) and the
// score end have no data and no delay; the others a delay when the event
// byte's Last bit is set, seven bits a byte, highest first.
ScoreEvents eventsOf(const Bytes& score) {
    ScoreEvents read;
    std::size_t at = 0;
    std::uint64_t time = 0;
    auto byte = [&](std::uint8_t& value) {
        if (at >= score.size()) return false;
        value = score[at++];
        return true;
    };
    while (at < score.size()) {
        MusEvent event{at, 0, time, time, 0, false, false, 0};
        std::uint8_t eventByte = score[at++], first = 0, second = 0;
        event.type = (eventByte >> 4) & 7u;
        bool ok = true;
        switch (event.type) {
            case 0:
            case 1:
                ok = byte(first);
                event.hasVolume = ok && (first & 0x80) != 0;
                if (event.hasVolume) ok = byte(event.volume);
                event.written = true;
                break;
            case 2:
                ok = byte(first);
                event.written = true;
                break;
            case 3:
                ok = byte(first);
                event.written = first >= 10 && first <= 14;
                break;
            case 4:
                ok = byte(first) && byte(second);
                event.written = first <= 9;
                break;
            default:
                break;
        }
        if (ok && (eventByte & 0x80) != 0 && event.type < 5) {
            std::uint64_t delay = 0;
            std::uint8_t delayByte = 0x80;
            while (ok && (delayByte & 0x80) != 0) {
                ok = byte(delayByte);
                delay = (delay << 7) + (delayByte & 0x7Fu);
            }
            time += delay;
        }
        if (!ok) {
            read.whole = false;
            break;
        }
        event.end = at;
        event.timeAfter = time;
        read.events.push_back(event);
    }
    return read;
}

// A header number, little-endian.
std::size_t numberAt(const Bytes& file, std::size_t at) { return file[at] | std::size_t{file[at + 1]} << 8; }

// The score of a MUS file as the converter reads it: bufSize bytes from
// bufOffset, bytes past the file's end as zeros.
Bytes scoreOf(const Bytes& file) {
    std::size_t size = numberAt(file, 4), offset = numberAt(file, 6);
    Bytes score(size, 0);
    for (std::size_t i = 0; i < size && offset + i < file.size(); ++i) score[i] = file[offset + i];
    return score;
}

// The file with another score: its header (bufSize set) and patch list, then the score.
Bytes withScore(const Bytes& file, const Bytes& score) {
    Bytes made(std::max<std::size_t>(numberAt(file, 6), 16), 0);
    std::copy_n(file.begin(), std::min(made.size(), file.size()), made.begin());
    made[4] = static_cast<std::uint8_t>(score.size() & 0xFF);
    made[5] = static_cast<std::uint8_t>(score.size() >> 8);
    made.insert(made.end(), score.begin(), score.end());
    return made;
}

// Why the round trip promises nothing for the file; "" when it does. (A
// halt is the run's to show.)
std::string outsideThePromise(const Bytes& file) {
    if (file.size() < 16 || !std::equal(file.begin(), file.begin() + 4, "MUS\x1A")) return "not a MUS file";
    std::size_t size = numberAt(file, 4), offset = numberAt(file, 6);
    if (offset < 16 || offset + size > file.size()) return "the score is not wholly in the file after its header";
    Bytes score = scoreOf(file);
    ScoreEvents read = eventsOf(score);
    if (!read.whole) return "the last event runs past the score's end";
    std::size_t scoreEnds = 0;
    bool firstWritten = true;
    for (const MusEvent& event : read.events) {
        std::string at = " at byte " + std::to_string(event.start);
        if (event.timeAfter >= tickLimit) return "a time at or past 200000 ticks" + at;
        if (event.type == 0 && event.hasVolume) return "a volume byte on a release" + at;
        if (event.type == 1 && event.hasVolume && event.volume == 0) return "a note at volume 0" + at;
        if (event.written && firstWritten && event.time != 0) return "the first written event after time 0";
        if (event.written) firstWritten = false;
        if (event.type == scoreEndType) ++scoreEnds;
    }
    if (scoreEnds != 1) return std::to_string(scoreEnds) + " score ends";
    if (read.events.back().type != scoreEndType) return "the score does not end with its score end";
    return "";
}

// ---- The round trip ---------------------------------------------------------------

// Where a.mid and c.mid first differ, "" when they are the same; or the run
// that failed. The three runs are whole runs of the program, in this process.
std::string roundTripFault(const Bytes& file) {
    fixtures::TempDir dir;
    fixtures::writeBytes(dir.path("s.mus"), file);
    fixtures::InProcessOptions options;
    options.console = fixtures::Console::Discarded;
    const std::vector<std::vector<std::string>> runs = {{"-T160", dir.path("s.mus"), dir.path("a.mid")},
                                                        {"-M", dir.path("a.mid"), dir.path("b.mus")},
                                                        {"-T160", dir.path("b.mus"), dir.path("c.mid")}};
    for (const std::vector<std::string>& run : runs) {
        int status = fixtures::runInProcess(run, options).status;
        if (status != 0) return "scorvert " + run[0] + " ... " + run[2] + ": status " + std::to_string(status);
    }
    Bytes a = fixtures::readBytes(dir.path("a.mid")), c = fixtures::readBytes(dir.path("c.mid"));
    auto [inA, inC] = std::mismatch(a.begin(), a.end(), c.begin(), c.end());
    if (inA == a.end() && inC == c.end()) return "";
    return "a.mid (" + std::to_string(a.size()) + " bytes) and c.mid (" + std::to_string(c.size()) +
           " bytes) differ from byte " + std::to_string(inA - a.begin());
}

// The score's bytes in hex, to give a failing score whole.
std::string hexOf(const Bytes& bytes) {
    std::string text;
    char digits[4];
    for (std::uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02X ", byte);
        text += digits;
    }
    return text;
}

// ---- Scores made to meet the promise --------------------------------------------

// The score cut after its first score end.
Bytes cutAfterFirstScoreEnd(const Bytes& file) {
    Bytes score = scoreOf(file);
    for (const MusEvent& event : eventsOf(score).events) {
        if (event.type == scoreEndType) {
            score.resize(event.end);
            break;
        }
    }
    return withScore(file, score);
}

// The score as it is read, a score end after it.
Bytes scoreEndAppended(const Bytes& file) {
    Bytes score = scoreOf(file);
    score.push_back(0x60);
    return withScore(file, score);
}

// The score's whole events up to the first whose delay reaches 200000
// ticks, a score end after them.
Bytes cutAtTheTickLimit(const Bytes& file) {
    Bytes score = scoreOf(file);
    std::size_t end = 0;
    for (const MusEvent& event : eventsOf(score).events) {
        if (event.timeAfter >= tickLimit) break;
        end = event.end;
    }
    score.resize(end);
    score.push_back(0x60);
    return withScore(file, score);
}

// ---- The fuzz seeds ---------------------------------------------------------------

enum class Taken { asItIs, cutAfterFirstScoreEnd, scoreEndAppended, cutAtTheTickLimit, leftOut };

struct Seed {
    const char* name;
    Taken taken;
};

// Every seed of the corpus, and how the round trip takes it.
const Seed seeds[] = {
    {"clamps.mus", Taken::asItIs},
    {"patches.mus", Taken::asItIs},
    {"sample.mus", Taken::asItIs},
    {"score_end.mus", Taken::asItIs},
    {"song.mus", Taken::asItIs},  // the benchmarks' song, as make_scores writes it
    // A second score end follows the first: on channel 5, then 0x60.
    {"every_event.mus", Taken::cutAfterFirstScoreEnd},
    // Undefined events, then 0xE0, a score end with its Last bit, then 0x60.
    {"odd_events.mus", Taken::cutAfterFirstScoreEnd},
    {"no_score_end.mus", Taken::scoreEndAppended},
    // The 996 bytes missing from the file read as zeros: releases of key 0
    // at time 0, which the score end follows.
    {"truncated.mus", Taken::scoreEndAppended},
    // The benchmarks' dense score: 65535 bytes of events with no score end,
    // past 540000 ticks.
    {"dense.mus", Taken::cutAtTheTickLimit},
    // Notes a tick apart up to about 21000 ticks, then rests of 2^28 ticks.
    {"delays.mus", Taken::cutAtTheTickLimit},
    // No score to take: no MUS id, or no header.
    {"bad_id.mus", Taken::leftOut},
    {"empty.mus", Taken::leftOut},
    {"short.mus", Taken::leftOut},
    // Its header is cut in its size field: the offset reads as 0, and the
    // score is the file's own first bytes, the id among them.
    {"cut_header.mus", Taken::leftOut},
    // The score starts inside the header, in the bytes its own size is
    // written in: a score of another size is another score.
    {"offset_below_16.mus", Taken::leftOut},
    // The score lies past the file's end: there is nothing to cut or end.
    {"offset_past_end.mus", Taken::leftOut},
    // Its first rest is 2^32 ticks and more: its first note would be all
    // that is left of it.
    {"long_delay.mus", Taken::leftOut},
};

Bytes taken(const Seed& seed, const Bytes& file) {
    switch (seed.taken) {
        case Taken::cutAfterFirstScoreEnd:
            return cutAfterFirstScoreEnd(file);
        case Taken::scoreEndAppended:
            return scoreEndAppended(file);
        case Taken::cutAtTheTickLimit:
            return cutAtTheTickLimit(file);
        default:
            return file;
    }
}

// Every seed the round trip can take is a fixed point; a seed added to the
// corpus must say how it is taken.
TEST(RoundTripScores, EverySeedThatMeetsThePromiseIsAFixedPoint) {
    unsigned seen = 0, qualifying = 0;
    for (const auto& entry : std::filesystem::directory_iterator(SCORVERT_SOURCE_DIR "/tests/fuzz/corpus")) {
        std::string name = entry.path().filename().string();
        const Seed* seed =
            std::find_if(std::begin(seeds), std::end(seeds), [&name](const Seed& each) { return name == each.name; });
        if (seed == std::end(seeds)) {
            ADD_FAILURE() << name << ": a seed the round trip does not know how to take";
            continue;
        }
        ++seen;
        if (seed->taken == Taken::leftOut) continue;
        Bytes file = taken(*seed, fixtures::readBytes(entry.path().string()));
        std::string outside = outsideThePromise(file);
        if (!outside.empty()) {
            ADD_FAILURE() << name << ": " << outside;
            continue;
        }
        EXPECT_EQ(roundTripFault(file), "") << name;
        ++qualifying;
    }
    EXPECT_EQ(seen, std::size(seeds));
    EXPECT_EQ(qualifying, 11u);
}

// ---- The benchmarks' scores ---------------------------------------------------------

struct BenchScore {
    const char* name;
    Bytes file;
};

// The two scores the benchmarks time, in the process and in whole runs.
TEST(RoundTripScores, TheBenchmarkScoresAreFixedPoints) {
    const BenchScore benchScores[] = {
        // 65535 bytes of events on every channel without a score end,
        // past 540000 ticks: made to meet the promise.
        {"the dense score, cut at the tick limit", cutAtTheTickLimit(scores::denseScore())},
        {"the large song", scores::largeSong()},
    };
    for (const BenchScore& score : benchScores) {
        EXPECT_EQ(outsideThePromise(score.file), "") << score.name;
        EXPECT_EQ(roundTripFault(score.file), "") << score.name;
    }
    EXPECT_GT(scoreOf(benchScores[0].file).size(), 20000u) << "the dense score's cut left little of it";
}

// ---- Scores made at random --------------------------------------------------------

struct XorShift {
    std::uint32_t state;
    std::uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    unsigned below(unsigned limit) { return next() % limit; }
    bool oneIn(unsigned count) { return below(count) == 0; }
    std::uint8_t byteBelow(unsigned limit) { return static_cast<std::uint8_t>(below(limit)); }
};

// The event types drawn, as often as they are here; 5 stands for both
// undefined types. The plays, bends and controllers come first.
constexpr std::uint8_t eventTypes[] = {1, 1, 1, 1, 1, 1, 2, 2, 4, 4, 4, 4, 0, 0, 0, 0, 0, 3, 3, 5};
constexpr unsigned writtenFirst = 12;

// A score that meets the promise by its making: every event type on any
// channel, percussion often; keys of the whole range, volumes 1 to 127
// or none, notes released or left sounding and keys released that never
// sounded; controllers and system events in range and past it, which make
// no MIDI message; runs of events at one time, delays of 0 written out,
// short and long ones up to the tick limit; one score end, on any channel.
Bytes randomScore(XorShift& random) {
    unsigned eventCount = random.oneIn(10) ? 1 + random.below(3000) : 1 + random.below(200);
    std::uint64_t time = 0;
    std::vector<std::uint8_t> sounding[16];
    Bytes score;
    for (unsigned i = 0; i < eventCount; ++i) {
        std::uint8_t channel = random.oneIn(4) ? 15 : random.byteBelow(16);
        // The first event is written: a note, a bend or a controller.
        unsigned type = eventTypes[random.below(i == 0 ? writtenFirst : static_cast<unsigned>(std::size(eventTypes)))];
        if (type == 5 && random.oneIn(2)) type = 7;
        bool lastBit = !random.oneIn(3);
        score.push_back(static_cast<std::uint8_t>((lastBit ? 0x80 : 0) | type << 4 | channel));
        switch (type) {
            case 0: {
                std::vector<std::uint8_t>& keys = sounding[channel];
                std::uint8_t key = random.byteBelow(128);
                if (!keys.empty() && !random.oneIn(4)) {
                    std::size_t which = random.below(static_cast<unsigned>(keys.size()));
                    key = keys[which];
                    keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(which));
                }
                score.push_back(key);
                break;
            }
            case 1: {
                std::uint8_t key = random.byteBelow(128);
                sounding[channel].push_back(key);
                if (random.oneIn(2)) {
                    score.insert(score.end(), {static_cast<std::uint8_t>(key | 0x80),
                                               static_cast<std::uint8_t>(1 + random.below(127))});
                } else {
                    score.push_back(key);
                }
                break;
            }
            case 2:
                score.push_back(random.byteBelow(256));
                break;
            case 3:
                score.push_back(random.oneIn(6) ? random.byteBelow(256)
                                                : static_cast<std::uint8_t>(10 + random.below(5)));
                break;
            case 4:
                score.push_back(i > 0 && random.oneIn(8) ? random.byteBelow(256) : random.byteBelow(10));
                score.push_back(random.oneIn(8) ? random.byteBelow(256) : random.byteBelow(128));
                break;
            default:  // 5 and 7, undefined: nothing follows, not even a delay
                break;
        }
        if (!lastBit || type >= 5) continue;
        static const unsigned delayRanges[] = {1, 2, 10, 128, 1000, 16384, 60000};
        std::uint64_t delay = random.below(delayRanges[random.below(7)]);
        if (time + delay >= tickLimit) delay = random.oneIn(2) ? tickLimit - 1 - time : 0;
        time += delay;
        appendMusDelay(score, static_cast<std::uint32_t>(delay));
    }
    score.push_back(static_cast<std::uint8_t>((random.oneIn(4) ? 0xE0 : 0x60) | random.below(16)));
    return fixtures::musFile(score);
}

// The scores hold every event type, and times up to the last tick below
// the limit, where the rounding of a time has the least room.
TEST(RoundTripScores, RandomScoresAreFixedPoints) {
    XorShift random{0x5C0FEu};
    unsigned typesSeen[8] = {};
    std::uint64_t latest = 0;
    for (unsigned round = 0; round < 300; ++round) {
        Bytes file = randomScore(random);
        std::string outside = outsideThePromise(file);
        std::string fault = outside.empty() ? roundTripFault(file) : outside;
        EXPECT_EQ(fault, "") << "score " << round << ": " << hexOf(scoreOf(file));
        if (!fault.empty()) break;
        for (const MusEvent& event : eventsOf(scoreOf(file)).events) {
            ++typesSeen[event.type];
            latest = std::max(latest, event.time);
        }
    }
    for (unsigned type = 0; type < 8; ++type) {
        EXPECT_GT(typesSeen[type], 0u) << "event type " << type;
    }
    EXPECT_EQ(latest, tickLimit - 1);
}

}  // namespace
