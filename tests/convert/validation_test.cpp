// Generated scores, from a few events to nearly the largest a MUS file can
// hold, converted by the binary and read back by two MIDI readers written
// elsewhere (mido and libsmf's smfsh): both must find exactly the notes the
// score holds, on the right MIDI channels at the right times.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixtures.h"

using fixtures::Bytes;

#include "mus_delay.h"

namespace {

// One note event as a reader reports it: track, time in ticks, on or off,
// MIDI channel, note, velocity.
struct Note {
    // Counted from 0, where 0 is the information track, so the first channel track is 1.
    unsigned track;
    std::uint64_t tick;
    bool on;
    unsigned channel;
    unsigned note;
    unsigned velocity;
    bool operator==(const Note&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Note& n) {
    return out << "track " << n.track << " tick " << n.tick << (n.on ? " on" : " off") << " ch " << n.channel
               << " note " << n.note << " vel " << n.velocity;
}

struct ScoreEvent {
    unsigned channel;
    // In MUS ticks from the start of the score, before the event's own delay.
    std::uint32_t time;
    bool isNote;
    bool on;
    unsigned note;
    int volume;  // -1: no volume byte
    // True when the event has a MIDI form. Such an event makes its channel's track exist and is
    // the point from which the next delta time is counted.
    bool opensTrack;
};

struct GeneratedScore {
    Bytes score;
    std::vector<ScoreEvent> events;
};

// The recipe of one score: size is an upper limit in bytes, and longDelayPercent is the share of
// delay rolls that give a long delay.
struct Shape {
    const char* name;
    std::uint32_t seed;
    std::size_t size;
    unsigned longDelayPercent;
};

void PrintTo(const Shape& shape, std::ostream* out) { *out << shape.name; }

// In MUS ticks: 1,200,000,000 * 5 / 3 = 2,000,000,000 MIDI ticks, under the 2,147,483,647 a signed
// int can hold.
constexpr std::uint64_t maximumScoreTime = 1'200'000'000;

// Builds the score's bytes and the matching event list side by side, so both must change together.
// The standard fixes what mt19937 yields for a seed, and the plain remainder avoids the library's
// distributions, whose results differ between implementations: a shape gives the same score
// everywhere.
GeneratedScore generate(const Shape& shape) {
    std::mt19937 random(shape.seed);
    auto below = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
    GeneratedScore made;
    std::uint32_t time = 0;
    // The slack of 12 bytes holds one more event of up to three bytes, its delay and the end byte,
    // so the finished score stays within size.
    while (made.score.size() + 12 < shape.size) {
        unsigned channel = below(16);
        unsigned kind = below(100);
        Bytes bytes;
        ScoreEvent event{channel, time, false, false, 0, -1, true};
        if (kind < 60) {  // play or release note, with a volume byte now and then
            event.isNote = true;
            event.on = kind < 35;
            event.note = below(128);
            bool withVolume = below(3) == 0;
            bytes.push_back(static_cast<std::uint8_t>((event.on ? 0x10 : 0x00) | channel));
            // Note numbers stay below 128, which leaves the top bit free to say that a volume byte
            // follows.
            bytes.push_back(static_cast<std::uint8_t>(event.note | (withVolume ? 0x80 : 0)));
            if (withVolume) {
                // One volume in eight lies from 128 to 255, so that the clamp to 127 is exercised.
                event.volume = static_cast<int>(below(8) == 0 ? 128 + below(128) : below(128));
                bytes.push_back(static_cast<std::uint8_t>(event.volume));
            }
        } else if (kind < 70) {
            bytes = {static_cast<std::uint8_t>(0x20 | channel), static_cast<std::uint8_t>(below(256))};
        } else if (kind < 82) {
            unsigned number = below(12);  // 10 and 11 have no MIDI form
            event.opensTrack = number <= 9;
            bytes = {static_cast<std::uint8_t>(0x40 | channel), static_cast<std::uint8_t>(number),
                     static_cast<std::uint8_t>(below(256))};
        } else if (kind < 94) {
            unsigned value = 8 + below(8);  // only 10 to 14 have a MIDI form
            event.opensTrack = value >= 10 && value <= 14;
            bytes = {static_cast<std::uint8_t>(0x30 | channel), static_cast<std::uint8_t>(value)};
        } else {
            event.opensTrack = false;  // undefined event types carry nothing
            bytes = {static_cast<std::uint8_t>((below(2) == 0 ? 0x50 : 0x70) | channel)};
        }
        std::uint32_t delay = 0;
        // An event without a MIDI form gets no delay, so the next event shares its time.
        if (event.opensTrack || event.isNote) {
            unsigned roll = below(100);
            if (roll < shape.longDelayPercent) {
                // In seven-bit groups these delays take three bytes (0x4000 to 0x1FFFFF) or, one
                // time in four, four bytes (0x200000 to 0x41FFFFF).
                delay = below(4) == 0 ? 0x200000 + below(0x4000000) : 0x4000 + below(0x1FC000);
            } else if (roll < 45) {
                delay = 1 + below(300);
            }
        }
        // libsmf counts ticks in a signed int: stay below 2^31 MIDI ticks.
        if (delay > 0 && time + static_cast<std::uint64_t>(delay) > maximumScoreTime) delay = 1;
        // The top bit of the event byte announces a delay, so it has to be set before the bytes
        // are copied into the score.
        if (delay > 0) bytes[0] |= 0x80;
        made.score.insert(made.score.end(), bytes.begin(), bytes.end());
        if (delay > 0) appendMusDelay(made.score, delay);
        made.events.push_back(event);
        time += delay;
    }
    made.score.push_back(0x60);
    return made;
}

// Swaps 9 and 15, because MUS percussion is on channel 15 and MIDI percussion on channel 9, both
// counted from 0.
unsigned midiChannelOf(unsigned channel) { return channel == 15 ? 9 : channel == 9 ? 15 : channel; }

// The notes the file must hold. A channel's velocity starts at 127 in the
// first pass and, being kept from pass to pass, at the channel's last
// volume of the score in every later one. A gap longer than the largest
// delta time a MIDI file can hold is written as that largest delta.
std::vector<Note> expectedNotes(const GeneratedScore& made) {
    constexpr std::uint64_t largestDelta = 0x0FFFFFFF;
    unsigned lastVolume[16];
    for (unsigned& v : lastVolume) v = 127;
    for (const ScoreEvent& e : made.events) {
        if (e.volume >= 0) lastVolume[e.channel] = static_cast<unsigned>(e.volume);
    }
    std::vector<Note> notes;
    unsigned track = 0;
    // One pass per channel, in channel order: a track gets its number when its channel's first
    // event with a MIDI form turns up, so silent channels use up no number.
    for (unsigned channel = 0; channel < 16; ++channel) {
        // If channel 3 ends the score at volume 90, its notes ahead of its first volume byte sound
        // at 90 and not at 127.
        unsigned velocity = channel == 0 ? 127 : lastVolume[channel];
        bool hasTrack = false;
        std::uint64_t written = 0, lastTime = 0;
        for (const ScoreEvent& e : made.events) {
            if (e.channel != channel) continue;
            if (e.volume >= 0) velocity = static_cast<unsigned>(e.volume);
            if (!e.opensTrack) continue;
            if (!hasTrack) {
                hasTrack = true;
                ++track;
            }
            // Scaling the total time rather than each delay keeps rounding from adding up: events
            // at 1 and 2 MUS ticks fall on 1 and 3.
            std::uint64_t time = static_cast<std::uint64_t>(e.time) * 5 / 3;
            // lastTime keeps the true time while written adds the shortened gap, so a cut moves
            // all later notes of the track. A gap of 300,000,000 ticks is written as 268,435,455
            // and they come 31,564,545 ticks early.
            written += std::min(time - lastTime, largestDelta);
            lastTime = time;
            if (!e.isNote) continue;
            notes.push_back({track, written, e.on, midiChannelOf(channel), e.note, velocity > 127 ? 127 : velocity});
        }
    }
    return notes;
}

std::vector<Note> notesFromMido(const std::string& listing) {
    std::vector<Note> notes;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        unsigned track, channel, note, velocity;
        unsigned long long tick;
        char type[16];
        // Lines of other events stop matching early and are skipped: a program_change line fills
        // four fields and fails at "note=". The width 15 leaves room for the closing null in type.
        if (std::sscanf(line.c_str(), "%u %llu %15s %u note=%u velocity=%u", &track, &tick, type, &channel, &note,
                        &velocity) != 6) {
            continue;
        }
        notes.push_back({track, tick, std::string(type) == "note_on", channel, note, velocity});
    }
    return notes;
}

// Octave -1 starts at note 0, so "F#3" is (3 + 1) * 12 + 6 = 54. An unknown letter gives 999,
// which no expected note equals. The name must include its octave.
unsigned noteNumber(const std::string& name) {
    static const char* const names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    std::size_t digits = name.find_first_of("-0123456789");
    std::string letter = name.substr(0, digits);
    int octave = std::stoi(name.substr(digits));
    for (unsigned i = 0; i < 12; ++i) {
        if (letter == names[i]) return static_cast<unsigned>((octave + 1) * 12) + i;
    }
    return 999;
}

// Returns what the command prints, or an empty string if it can't be started. The exit status is
// dropped, so callers judge by the text.
std::string run(const std::string& command) {
    std::string text;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return text;
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, got);
    pclose(pipe);
    return text;
}

std::vector<Note> notesFromSmfsh(const fixtures::TempDir& dir, const std::string& midi, unsigned tracks,
                                 std::string& output) {
    std::string script = "open " + midi + "\n";
    // smfsh counts tracks from 1 and its track 1 is the information track, so the listing starts
    // at 2.
    for (unsigned track = 2; track <= tracks; ++track) script += "track " + std::to_string(track) + "\nevents\n";
    std::string scriptPath = dir.path("smfsh.txt");
    fixtures::writeBytes(scriptPath, Bytes(script.begin(), script.end()));
    output = run("smfsh < '" + scriptPath + "' 2>&1");
    std::istringstream lines(output);
    std::vector<Note> notes;
    std::string line;
    unsigned track = 0;
    while (std::getline(lines, line)) {
        unsigned selected;
        // The reply may follow the shell's prompt on the same line, so both forms are tried.
        if (std::sscanf(line.c_str(), "smfsh> Track number %u selected", &selected) == 1 ||
            std::sscanf(line.c_str(), "Track number %u selected", &selected) == 1) {
            track = selected - 1;
            continue;
        }
        unsigned index, channel, velocity;
        unsigned long long pulses;
        char kind[4], name[8];
        double seconds;
        // The set [Onf] accepts "On" and "Off". Channels are counted from 1 here, hence the
        // subtraction below.
        if (std::sscanf(line.c_str(),
                        "%u: Event: Note %3[Onf], channel %u, note %7[^,], velocity %u, %lf seconds, %llu pulses",
                        &index, kind, &channel, name, &velocity, &seconds, &pulses) != 7) {
            continue;
        }
        notes.push_back({track, pulses, std::string(kind) == "On", channel - 1, noteNumber(name), velocity});
    }
    return notes;
}

class IndependentReaders : public ::testing::TestWithParam<Shape> {};

TEST_P(IndependentReaders, AgreeOnEveryNote) {
    const Shape& shape = GetParam();
    GeneratedScore made = generate(shape);
    ASSERT_LE(made.score.size(), 65535u);
    std::vector<Note> expected = expectedNotes(made);
    // Tracks after the last expected note are not listed by smfsh; a stray note there would still
    // show in mido's count.
    unsigned tracks = 1 + (expected.empty() ? 0 : expected.back().track);

    fixtures::TempDir dir;
    fixtures::writeBytes(dir.path("in.mus"), fixtures::musFile(made.score));
    fixtures::RunResult result = fixtures::runScorvert({"in.mus", "out.mid"}, dir.root);
    ASSERT_EQ(result.status, 0);

    std::string listing = fixtures::midoListing(dir.path("out.mid"));
    ASSERT_EQ(listing.find("error"), std::string::npos) << listing.substr(0, 300);
    std::vector<Note> mido = notesFromMido(listing);
    std::string smfshOutput;
    std::vector<Note> smf = notesFromSmfsh(dir, dir.path("out.mid"), tracks, smfshOutput);
    // The counts are compared first so that the loop can index all three lists.
    ASSERT_EQ(mido.size(), expected.size());
    ASSERT_EQ(smf.size(), expected.size()) << smfshOutput.substr(0, 600);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(mido[i], expected[i]) << "mido, note " << i;
        ASSERT_EQ(smf[i], expected[i]) << "smfsh, note " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Scores, IndependentReaders,
                         ::testing::Values(Shape{"Small", 1, 300, 0}, Shape{"LongDelays", 2, 2000, 10},
                                           Shape{"Medium", 3, 12000, 1}, Shape{"NearlyLargest", 4, 65400, 1},
                                           Shape{"LargestWithLongDelays", 5, 65535, 3}),
                         [](const ::testing::TestParamInfo<Shape>& test) { return std::string(test.param.name); });

}  // namespace
