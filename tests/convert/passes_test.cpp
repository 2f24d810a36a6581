// The channel passes with the store of tracks made ahead at every size: a
// track the store cannot hold is made in its own pass, and the MIDI file and
// the console text stay what they are with room for every track.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "midi/testing.h"
#include "scores.h"
#include "support/fixtures.h"

namespace {

using fixtures::Bytes;

struct InProcessRun {
    int status = -1;
    std::string console;
    Bytes midi;
};

InProcessRun runInProcess(const fixtures::TempDir& dir, const Bytes& mus, bool verbose) {
    fixtures::writeBytes(dir.path("in.mus"), mus);
    std::vector<std::string> arguments = {"scorvert", dir.path("in.mus"), dir.path("out.mid")};
    if (verbose) arguments.insert(arguments.begin() + 1, "-v");
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    InProcessRun run;
    fixtures::captureConsole(&run.console);
    run.status = frontend::runScorvert(static_cast<int>(arguments.size()), argv.data());
    fixtures::captureConsole(nullptr);
    run.midi = fixtures::readBytes(dir.path("out.mid"));
    return run;
}

// Channels whose notes come before their first volume byte, reports, a score
// end part-way with events after it, and tracks of very different lengths.
Bytes mixedScore() {
    Bytes score;
    for (unsigned i = 0; i < 600; ++i) {
        auto channel = static_cast<std::uint8_t>((i * 7) % 16);
        if (i % 3 == 0) channel = 2;  // one long track among short ones
        auto note = static_cast<std::uint8_t>(30 + i % 60);
        if (i % 50 == 49) {
            score.insert(score.end(),
                         {std::uint8_t(0x90 | channel), std::uint8_t(note | 0x80), std::uint8_t(20 + i % 200), 0x05});
        } else if (i % 97 == 0) {
            score.push_back(0x50);  // reported in every pass
        } else {
            score.insert(score.end(), {std::uint8_t(0x90 | channel), note, std::uint8_t(i % 3)});
        }
        if (i == 400) score.push_back(0x60);
    }
    score.push_back(0x60);
    return score;
}

class HeldTracks : public ::testing::Test {
protected:
    void TearDown() override { midi::testing::limitHeldStore(0); }
    fixtures::TempDir dir;
};

TEST_F(HeldTracks, EveryStoreSizeWritesTheSameFile) {
    for (const Bytes& mus : {fixtures::musFile(mixedScore()), scores::denseScore(), scores::largeSong()}) {
        InProcessRun whole = runInProcess(dir, mus, false);
        ASSERT_EQ(whole.status, 0);
        InProcessRun verbose = runInProcess(dir, mus, true);
        EXPECT_EQ(verbose.midi, whole.midi) << "decoding every pass writes the same file";
        // From one chunk, where almost every track is made in its own pass, up.
        for (unsigned chunks : {1u, 2u, 3u, 7u, 20u, 64u, 200u}) {
            midi::testing::limitHeldStore(chunks);
            InProcessRun limited = runInProcess(dir, mus, false);
            EXPECT_EQ(limited.status, 0);
            EXPECT_EQ(limited.midi, whole.midi) << chunks << " chunks";
            EXPECT_EQ(limited.console, whole.console) << chunks << " chunks";
        }
        midi::testing::limitHeldStore(0);
    }
}

}  // namespace
