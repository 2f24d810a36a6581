// The fuzz check in the ordinary test run: its seed corpus replayed, and the
// well-formedness check shown to catch the faults it looks for.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "fuzz/fuzz_convert.h"
#include "fuzz/fuzz_midi.h"
#include "fuzz/fuzz_wad.h"
#include "support/fixtures.h"
#include "support/midi_bytes.h"

using fixtures::Bytes;

namespace {

// Each seed passes the fuzz check, and ends as its name says: the seeds
// named bad_ and empty are refused, every other one converts.
TEST(FuzzCorpus, EverySeedPassesTheCheck) {
    int seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(SCORVERT_SOURCE_DIR "/tests/fuzz/corpus")) {
        std::string name = entry.path().filename().string();
        Bytes input = fixtures::readBytes(entry.path().string());
        fuzzing::InputCheck check = fuzzing::checkInput(input.data(), input.size());
        EXPECT_EQ(check.fault, "") << name;
        bool refused = name.rfind("bad_", 0) == 0 || name.rfind("empty", 0) == 0;
        EXPECT_EQ(check.normalStatus, refused ? 255 : 0) << name;
        EXPECT_EQ(check.verboseStatus, check.normalStatus) << name;
        ++seeds;
    }
    EXPECT_GE(seeds, 10);
}

// Each WAD seed passes the WAD check, and holds songs to take.
TEST(FuzzCorpus, EveryWadSeedPassesTheCheck) {
    int seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(SCORVERT_SOURCE_DIR "/tests/fuzz/wad_corpus")) {
        Bytes input = fixtures::readBytes(entry.path().string());
        fuzzing::WadCheck check = fuzzing::checkWadInput(input.data(), input.size());
        EXPECT_EQ(check.fault, "") << entry.path().filename();
        EXPECT_FALSE(check.damaged) << entry.path().filename();
        EXPECT_GT(check.songs, 0u) << entry.path().filename();
        ++seeds;
    }
    EXPECT_GE(seeds, 3);
}

// Each MIDI seed converts and passes the -M check.
TEST(FuzzCorpus, EveryMidiSeedPassesTheCheck) {
    int seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(SCORVERT_SOURCE_DIR "/tests/fuzz/midi_corpus")) {
        Bytes input = fixtures::readBytes(entry.path().string());
        fuzzing::MidiCheck check = fuzzing::checkMidiInput(input.data(), input.size());
        EXPECT_EQ(check.fault, "") << entry.path().filename();
        EXPECT_TRUE(check.converted) << entry.path().filename();
        ++seeds;
    }
    EXPECT_GE(seeds, 4);
}

// The WAD check finds a damaged directory and a WAD without songs, and
// passes both.
TEST(FuzzCorpus, TheWadCheckTakesDamagedAndSonglessWads) {
    const Bytes damaged = {9, 0, 0, 0, 12, 0, 0, 0};  // nine entries, none there
    fuzzing::WadCheck check = fuzzing::checkWadInput(damaged.data(), damaged.size());
    EXPECT_TRUE(check.damaged);
    EXPECT_EQ(check.fault, "");
    const Bytes songless = {1, 0, 0, 0, 16, 0, 0,   0,   't', 'e', 'x', 't', 12, 0,
                            0, 0, 4, 0, 0,  0, 'T', 'E', 'X', 'T', 0,   0,   0,  0};
    check = fuzzing::checkWadInput(songless.data(), songless.size());
    EXPECT_FALSE(check.damaged);
    EXPECT_EQ(check.songs, 0u);
    EXPECT_EQ(check.fault, "");
}

TEST(FuzzCorpus, LargeSeedsComeFromTheGenerator) {
    fixtures::TempDir dir;
    for (const char* kind : {"dense", "song", "delays"}) {
        std::string made = dir.path(std::string(kind) + ".mus");
        ASSERT_EQ(std::system((std::string(MAKE_SCORES_BINARY) + " " + kind + " " + made).c_str()), 0);
        EXPECT_EQ(fixtures::readBytes(made),
                  fixtures::readBytes(std::string(SCORVERT_SOURCE_DIR "/tests/fuzz/corpus/") + kind + ".mus"))
            << kind;
    }
}

Bytes fileWith(std::initializer_list<Bytes> tracks, std::uint16_t count) {
    return fixtures::join({fixtures::midiHeader(count, 96), fixtures::joinChunks(tracks)});
}

TEST(MidiFileCheck, FindsEachFault) {
    const Bytes good = {0x00, 0x90, 0x3C, 0x7F, 0x81, 0x00, 0xFF, 0x2F, 0x00};
    EXPECT_EQ(fixtures::midiFileFault(fileWith({good, good}, 2)), "");
    struct FaultCase {
        Bytes file;
        const char* fault;
    };
    Bytes cutShort = fileWith({good}, 1);
    cutShort.pop_back();
    const FaultCase cases[] = {
        {fileWith({good}, 2), "header counts 2 tracks, file has 1"},
        {fileWith({{0x00, 0x90, 0x3C, 0x7F}}, 1), "track 0: track without an end-of-track event"},
        {fileWith({{0x00, 0xFF, 0x2F, 0x00, 0x00, 0xFF, 0x2F, 0x00}}, 1), "track 0: data after the end-of-track event"},
        {fileWith({{0x00, 0x90, 0x3C, 0xC8, 0x00, 0xFF, 0x2F, 0x00}}, 1), "track 0: data byte above 127"},
        {fileWith({{0x81, 0x81, 0x81, 0x81, 0x00, 0xFF, 0x2F, 0x00}}, 1),
         "track 0: delta time longer than four bytes or cut off"},
        {fileWith({{0x00, 0x3C, 0x7F, 0x00, 0xFF, 0x2F, 0x00}}, 1), "track 0: not a channel status byte"},
        {cutShort, "track length past the end of the file"},
        {Bytes{'M', 'T', 'h', 'd'}, "no header chunk"},
    };
    for (const FaultCase& c : cases) EXPECT_EQ(fixtures::midiFileFault(c.file), c.fault);
}

}  // namespace
