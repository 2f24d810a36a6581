// The program against the plain reference converter, on many scores: the
// MIDI file of a normal run and of a verbose run are the same, and both are
// what the reference writes; the console text of the passes is the
// reference's, line for line, in both modes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mus_delay.h"
#include "support/fixtures.h"
#include "support/midi_bytes.h"
#include "support/reference.h"

using fixtures::Bytes;

namespace {

struct Random {
    std::uint32_t state;
    std::uint32_t next() { return state = state * 1664525u + 1013904223u; }
    std::uint8_t byte() { return static_cast<std::uint8_t>(next() >> 24); }
    unsigned below(unsigned limit) { return (next() >> 8) % limit; }
};

// Events of every kind, with delays of every size (times that cross every
// width of the listing, and that wrap past 32 bits), volumes above 127,
// controllers and system values out of range, score ends on any channel.
Bytes eventScore(Random& random, std::size_t events) {
    static const std::uint32_t delays[] = {0, 1, 9, 10, 99, 100, 127, 128, 9999, 10000, 99999, 100000, 0x0FFFFFFF};
    Bytes score;
    for (std::size_t i = 0; i < events; ++i) {
        unsigned type = random.below(8), channel = random.below(16);
        bool delayed = random.below(3) == 0;
        score.push_back(static_cast<std::uint8_t>((delayed ? 0x80 : 0) | type << 4 | channel));
        if (type == 0 || type == 1) {
            std::uint8_t note = random.byte();
            score.push_back(note);
            if (note & 0x80) score.push_back(random.byte());
        } else if (type == 2 || type == 3) {
            score.push_back(type == 3 && random.below(2) ? static_cast<std::uint8_t>(10 + random.below(5))
                                                         : random.byte());
        } else if (type == 4) {
            score.push_back(static_cast<std::uint8_t>(random.below(2) ? random.below(10) : random.byte()));
            score.push_back(random.byte());
        }
        bool hasDelay = delayed && type != 5 && type != 6 && type != 7;
        if (hasDelay)
            appendMusDelay(score, random.below(4) ? delays[random.below(13)] : random.next() >> random.below(32));
    }
    return score;
}

Bytes musWithScore(const Bytes& score) { return fixtures::musFile(score); }

// The text from where the channel passes start.
std::string passText(const std::string& output, bool verbose) {
    std::size_t start = output.find(verbose ? "-=- Track Scan #1 of 16 -=-\n" : " Extracting MIDI Track Status [");
    return start == std::string::npos ? "" : output.substr(start);
}

// A normal run with a keyboard that is present but never pressed takes the
// way through the passes that visits every event: it must print and write
// what the run without a keyboard did.
void expectSameWithAKeyboard(const fixtures::TempDir& dir, const fixtures::RunResult& withoutKeyboard,
                             const Bytes& midiWithoutKeyboard, const std::string& what) {
    fixtures::InProcessOptions options;
    options.keyboard = &fixtures::idleKeyboard;
    fixtures::RunResult run = fixtures::runInProcess({"-T160", dir.path("in.mus"), dir.path("keyboard.mid")}, options);
    EXPECT_EQ(run.status, 0) << what << " (keyboard)";
    EXPECT_EQ(run.output, withoutKeyboard.output) << what << " (keyboard)";
    EXPECT_EQ(fixtures::readBytes(dir.path("keyboard.mid")), midiWithoutKeyboard) << what << " (keyboard)";
}

void expectAgreement(const Bytes& mus, const std::string& what) {
    fixtures::TempDir dir;
    fixtures::writeBytes(dir.path("in.mus"), mus);
    Bytes files[2];
    for (bool verbose : {false, true}) {
        std::vector<std::string> arguments = {"-T160", "in.mus", "out.mid"};
        if (verbose) arguments.insert(arguments.begin(), "-v");
        fixtures::RunResult run = fixtures::runScorvert(arguments, dir.root);
        ASSERT_EQ(run.status, 0) << what;
        files[verbose] = fixtures::readBytes(dir.path("out.mid"));
        fixtures::ReferenceRun reference =
            fixtures::referenceConversion(mus, verbose, 160, fixtures::infoTrackChunk(files[verbose]));
        EXPECT_EQ(files[verbose], reference.midiFile) << what << (verbose ? " (verbose)" : "");
        EXPECT_EQ(passText(run.output, verbose), reference.passText) << what << (verbose ? " (verbose)" : "");
        EXPECT_EQ(fixtures::midiFileFault(files[verbose]), "") << what;
        if (!verbose) expectSameWithAKeyboard(dir, run, files[verbose], what);
    }
    EXPECT_EQ(files[0], files[1]) << what << ": normal and verbose runs wrote different MIDI files";
}

TEST(AgainstReference, RandomEventScores) {
    Random random{20261218};
    for (int round = 0; round < 40; ++round) {
        std::size_t events = 1 + random.below(round < 30 ? 200 : 5000);
        expectAgreement(musWithScore(eventScore(random, events)), "round " + std::to_string(round));
    }
}

TEST(AgainstReference, RandomBytes) {
    Random random{7};
    for (int round = 0; round < 30; ++round) {
        Bytes score(1 + random.below(round < 25 ? 300 : 20000));
        for (std::uint8_t& b : score) b = random.byte();
        expectAgreement(musWithScore(score), "round " + std::to_string(round));
    }
}

TEST(AgainstReference, LargestScores) {
    Random random{99};
    Bytes events = eventScore(random, 30000);
    events.resize(65535, 0x60);
    expectAgreement(musWithScore(events), "65535 bytes of events");
    Bytes ends(65535);
    for (std::uint8_t& b : ends) b = static_cast<std::uint8_t>(0x60 | random.below(16) | (random.below(2) << 7));
    expectAgreement(musWithScore(ends), "65535 score ends");
    // As many MIDI bytes a score byte as a score can make: fifteen notes of
    // two bytes, each with a four-byte delta time once a long delay follows
    // them. The tracks held in the first pass outgrow the score by far.
    Bytes spread;
    while (spread.size() < 65535 - 40) {
        for (std::uint8_t channel = 1; channel < 16; ++channel)
            spread.insert(spread.end(), {std::uint8_t(0x10 | channel), 60});
        spread.insert(spread.end(), {0x90, 60});
        appendMusDelay(spread, 1300000);
    }
    spread.resize(65535, 0x60);
    expectAgreement(musWithScore(spread), "65535 bytes of the longest tracks");
    // A delay of more bytes than the window a normal run reads the score
    // through, between events on every channel.
    Bytes longDelay = eventScore(random, 3000);
    longDelay.insert(longDelay.end(), {0x93, 60});
    longDelay.insert(longDelay.end(), 9000, 0xFF);
    longDelay.push_back(0x10);
    Bytes after = eventScore(random, 3000);
    longDelay.insert(longDelay.end(), after.begin(), after.end());
    expectAgreement(musWithScore(longDelay), "a delay longer than a window");
}

TEST(AgainstReference, HeadersThatBendTheRules) {
    Random random{3};
    Bytes score = eventScore(random, 300);
    Bytes truncated = musWithScore(score);
    truncated.resize(truncated.size() / 2);  // the rest reads as zeros
    expectAgreement(truncated, "truncated");
    Bytes inside = fixtures::musHeader(static_cast<std::uint16_t>(score.size()), 4);  // the score starts in the header
    inside.insert(inside.end(), score.begin(), score.end());
    expectAgreement(inside, "offset 4");
}

}  // namespace
