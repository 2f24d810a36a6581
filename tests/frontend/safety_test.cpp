// Files are never damaged by the names the program is given: a MIDI name
// that is the score, another score, the console's own file or pipe, a name
// swapped while the run opens it, a file another run is writing; and tight
// memory limits.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "platform/platform.h"
#include "platform/testing.h"
#include "support/fixtures.h"

using fixtures::bannerText;
using fixtures::Bytes;

namespace {

struct GuardCase {
    const char* name;
    std::string midiName;
    std::string consoleFile;  // standard output goes here
    const char* message;      // nullptr: the run converts
    // Standard output is a file the run would write: refused before the
    // banner, with nothing on standard output and the message on standard error.
    bool beforeTheBanner = false;
};

void PrintTo(const GuardCase& c, std::ostream* out) { *out << c.name; }

// The score a run reads, a.mus, and another one beside it, b.mus.
const Bytes score = fixtures::musFile({0x10, 0x3C, 0x60});
const Bytes otherScore = fixtures::musFile({0x11, 0x40, 0x60});

void writeTwoScores(const fixtures::TempDir& dir) {
    fixtures::writeBytes(dir.path("a.mus"), score);
    fixtures::writeBytes(dir.path("b.mus"), otherScore);
}

class MidiNameGuard : public ::testing::TestWithParam<GuardCase> {
protected:
    fixtures::TempDir dir;
};

TEST_P(MidiNameGuard, RefusesOrConverts) {
    const GuardCase& c = GetParam();
    writeTwoScores(dir);
    fixtures::writeBytes(dir.path("almost.mid"), {'M', 'U', 'S', 0x1B, 1, 2, 3});
    fixtures::writeBytes(dir.path("short.mid"), {'M', 'U', 'S'});
    const Bytes game = {'P', 'W', 'A', 'D', 0, 0, 0, 0, 12, 0, 0, 0};
    fixtures::writeBytes(dir.path("game.wad"), game);
    fixtures::RunOptions options;
    options.workingDirectory = dir.root;
    if (!c.consoleFile.empty()) options.outputPath = c.consoleFile[0] == '/' ? c.consoleFile : dir.path(c.consoleFile);
    fixtures::RunResult run = fixtures::runScorvert({"a.mus", c.midiName}, options);
    EXPECT_EQ(fixtures::readBytes(dir.path("b.mus")), otherScore) << "the second score was touched";
    EXPECT_EQ(fixtures::readBytes(dir.path("a.mus")), score);
    EXPECT_EQ(fixtures::readBytes(dir.path("game.wad")), game) << "the WAD file was touched";
    if (c.message == nullptr) {
        EXPECT_EQ(run.status, 0) << run.output;
        if (c.midiName != "/dev/null") {
            Bytes midi = fixtures::readBytes(dir.path(c.midiName));
            ASSERT_GE(midi.size(), 14u);
            EXPECT_EQ(Bytes(midi.begin(), midi.begin() + 4), (Bytes{'M', 'T', 'h', 'd'}));
        }
        return;
    }
    EXPECT_EQ(run.status, 1);
    std::string message = "Error : Open File [" + c.midiName + "] Failed [" + c.message + "].\n";
    if (c.beforeTheBanner) {
        EXPECT_EQ(run.output, "") << "the console file was written";
        EXPECT_EQ(run.errors, message);
        return;
    }
    EXPECT_EQ(run.output, std::string(bannerText) + message)
        << "the console file holds the console text and nothing else";
}

INSTANTIATE_TEST_SUITE_P(
    Names, MidiNameGuard,
    ::testing::Values(GuardCase{"AnotherScore", "b.mus", "", "Would overwrite a MUS file"},
                      GuardCase{"AWadFile", "game.wad", "", "Would overwrite a WAD file"},
                      GuardCase{"StartsLikeAScoreOnly", "almost.mid", "", nullptr},
                      GuardCase{"ShorterThanTheId", "short.mid", "", nullptr},
                      GuardCase{"DevStdoutIntoAFile", "/dev/stdout", "out.mid", "Same file as the console output",
                                true},
                      GuardCase{"ConsoleFileByName", "out.mid", "out.mid", "Same file as the console output", true},
                      GuardCase{"DevNullForBoth", "/dev/null", "/dev/null", nullptr},
                      GuardCase{"DevStdoutIntoAPipe", "/dev/stdout", "", "Same file as the console output"}),
    [](const ::testing::TestParamInfo<GuardCase>& test) { return std::string(test.param.name); });

// At a terminal, /dev/tty is the console's terminal under another name: no
// MIDI byte may reach the screen.
TEST(ConsoleTerminal, DevTtyIsRefusedAsTheMidiFile) {
    fixtures::TempDir dir;
    writeTwoScores(dir);
    fixtures::RunResult run = fixtures::runOnTerminal({"a.mus", "/dev/tty"}, dir.root);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("Error : Open File [/dev/tty] Failed [Same file as the console output]."),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("MThd"), std::string::npos) << "MIDI bytes went to the terminal";
}

TEST(MemoryLimits, ALongNameUnderATightLimitGetsItsMessage) {
    if (fixtures::sanitizerBuild) GTEST_SKIP() << "no address space limit leaves room for the sanitizer";
    fixtures::TempDir dir;
    std::string name(100000, 'n');
    name += ".mus";
    const std::string expected =
        std::string(bannerText) + "Error : Open File [" + name + "] Failed [<<Unknown Error # 36>>].\n";
    int started = 0;
    // From too little to start at all, in steps finer than any one allocation would need.
    for (std::uint64_t kibibytes = 2048; kibibytes <= 8192; kibibytes += 128) {
        fixtures::RunOptions options;
        options.workingDirectory = dir.root;
        options.addressSpaceLimit = kibibytes << 10;
        fixtures::RunResult run = fixtures::runScorvert({name, "out.mid"}, options);
        if (run.output.empty()) continue;  // the limit left no room for the program to start
        ++started;
        EXPECT_EQ(run.status, 1) << kibibytes << " KiB";
        EXPECT_EQ(run.output, expected) << kibibytes << " KiB";
        EXPECT_EQ(run.errors, "") << kibibytes << " KiB";
    }
    EXPECT_GT(started, 0);
}

// scorvert a.mus fifo > fifo: the console's FIFO is refused, and its reader
// sees the console text alone.
TEST(ConsoleGuard, TheConsolesFifoIsRefused) {
    fixtures::TempDir dir;
    fixtures::writeBytes(dir.path("a.mus"), fixtures::musFile({0x10, 0x3C, 0x60}));
    ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0644), 0);
    std::string script = "cd '" + dir.root +
                         "' && { cat fifo > console.txt & " SCORVERT_BINARY
                         " a.mus fifo > fifo </dev/null; echo $? > status; wait; }";
    ASSERT_EQ(std::system(script.c_str()), 0);
    EXPECT_EQ(fixtures::readText(dir.path("status")), "1\n");
    EXPECT_EQ(
        fixtures::readText(dir.path("console.txt")),
        std::string(fixtures::bannerText) + "Error : Open File [fifo] Failed [Same file as the console output].\n");
}

// ---- A name swapped while the run opens it ----------------------------------

std::string swapFolder;

void linkTheScoreOntoTheName(const char*, bool opened) {
    if (opened) return;
    ASSERT_EQ(link((swapFolder + "/a.mus").c_str(), (swapFolder + "/out.mid").c_str()), 0);
}

void moveAnotherScoreOntoTheName(const char*, bool opened) {
    if (opened) return;
    ASSERT_EQ(rename((swapFolder + "/b.mus").c_str(), (swapFolder + "/out.mid").c_str()), 0);
}

struct SwapCase {
    const char* name;
    void (*swap)(const char* path, bool opened);
    const char* message;
};

void PrintTo(const SwapCase& c, std::ostream* out) { *out << c.name; }

class SwappedName : public ::testing::TestWithParam<SwapCase> {
protected:
    void SetUp() override { swapFolder = dir.root; }
    void TearDown() override { platform::pauseAroundOpeningForWriting(nullptr); }
    fixtures::TempDir dir;
};

// Each check is made on the file the run opened, never on the name before:
// what took the name meanwhile is refused, and kept as it was.
TEST_P(SwappedName, IsCheckedOnTheOpenFile) {
    const SwapCase& c = GetParam();
    writeTwoScores(dir);
    platform::pauseAroundOpeningForWriting(c.swap);
    fixtures::RunResult run = fixtures::runInProcess({dir.path("a.mus"), dir.path("out.mid")});
    platform::pauseAroundOpeningForWriting(nullptr);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, std::string(bannerText) + "Error : Open File [" + dir.path("out.mid") + "] Failed [" +
                              c.message + "].\n");
    EXPECT_EQ(fixtures::readBytes(dir.path("a.mus")), score) << "the score was emptied";
    sigset_t mask;
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    EXPECT_FALSE(sigismember(&mask, SIGINT)) << "the signals held over the open stay held after the refusal";
    if (c.swap == moveAnotherScoreOntoTheName) {
        EXPECT_EQ(fixtures::readBytes(dir.path("out.mid")), otherScore) << "the score moved onto the name was emptied";
    }
}

INSTANTIATE_TEST_SUITE_P(Guards, SwappedName,
                         ::testing::Values(SwapCase{"HardLinkToTheScore", linkTheScoreOntoTheName,
                                                    "Same file as the MUS file"},
                                           SwapCase{"AnotherScoreMovedOntoTheName", moveAnotherScoreOntoTheName,
                                                    "Would overwrite a MUS file"}),
                         [](const ::testing::TestParamInfo<SwapCase>& test) { return std::string(test.param.name); });

// A whole run in a child process as the program's entry makes it, with
// hook set after the host has started: its status is the process's.
fixtures::RunResult runHosted(std::vector<std::string> arguments, void (*hook)()) {
    return fixtures::runInChild([&] {
        platform::startHost();
        hook();
        std::vector<char*> argv = fixtures::argumentVector("scorvert", arguments);
        platform::endProcess(frontend::runScorvert(static_cast<int>(argv.size() - 1), argv.data()));
    });
}

void interruptOnceOpened(const char*, bool opened) {
    if (opened) kill(getpid(), SIGINT);
}

// A signal that lands between creating the MIDI file and watching it waits
// until the file is watched, and then removes it like any other.
TEST(CreatedFile, ASignalRightAfterTheCreateLeavesNoFile) {
    fixtures::TempDir dir;
    fixtures::writeBytes(dir.path("a.mus"), fixtures::musFile({0x10, 0x3C, 0x60}));
    std::string mus = dir.path("a.mus"), midi = dir.path("out.mid");
    fixtures::RunResult run =
        runHosted({mus, midi}, [] { platform::pauseAroundOpeningForWriting(interruptOnceOpened); });
    EXPECT_EQ(run.status, 128 + SIGINT);
    EXPECT_NE(access(midi.c_str(), F_OK), 0) << "an empty MIDI file was left";
}

void terminateOnceRenamed(bool renamed) {
    if (renamed) kill(getpid(), SIGTERM);
}

// An ending signal from the rename on ends nothing: the run that has put
// its file at the name finishes as it would have, with status 0.
TEST(RenamedFile, ASignalRightAfterTheRenameEndsNothing) {
    fixtures::TempDir dir;
    fixtures::writeBytes(dir.path("a.mus"), fixtures::musFile({0x10, 0x3C, 0x60}));
    ASSERT_EQ(fixtures::runScorvert({"a.mus", "plain.mid"}, dir.root).status, 0);
    fixtures::writeBytes(dir.path("out.mid"), {'o', 'l', 'd'});
    std::string mus = dir.path("a.mus"), midi = dir.path("out.mid");
    fixtures::RunResult run = runHosted({mus, midi}, [] { platform::runAfterRenaming(terminateOnceRenamed); });
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.output.find("all done!"), std::string::npos) << run.output;
    EXPECT_EQ(fixtures::readBytes(midi), fixtures::readBytes(dir.path("plain.mid")));
}

// In a run of many songs the signal ends the run before the next song:
// the file in place stays whole, the next one is not begun.
TEST(RenamedFile, ASignalAfterASongsRenameEndsTheRunBeforeTheNext) {
    fixtures::TempDir dir;
    fixtures::writeBytes(dir.path("a.mus"), fixtures::musFile({0x10, 0x3C, 0x60}));
    fixtures::writeBytes(dir.path("b.mus"), fixtures::musFile({0x11, 0x40, 0x60}));
    ASSERT_EQ(fixtures::runScorvert({"a.mus", "plain.mid"}, dir.root).status, 0);
    std::string a = dir.path("a.mus"), b = dir.path("b.mus"), music = dir.path("music/");
    fixtures::RunResult run = runHosted({a, b, music}, [] { platform::runAfterRenaming(terminateOnceRenamed); });
    EXPECT_EQ(run.status, 128 + SIGTERM);
    EXPECT_EQ(fixtures::readBytes(dir.path("music/a.mid")), fixtures::readBytes(dir.path("plain.mid")));
    EXPECT_NE(access(dir.path("music/b.mid").c_str(), F_OK), 0) << "the next song was begun";
    EXPECT_EQ(fixtures::unfinishedFilesIn(dir.path("music")), std::vector<std::string>{});
}

// ---- One run per MIDI file ----------------------------------------------------

class OneRunPerMidiFile : public ::testing::Test {
protected:
    void SetUp() override { fixtures::writeBytes(dir.path("long.mus"), fixtures::musFile(fixtures::longScore())); }
    fixtures::TempDir dir;
};

// The run locks the file it will replace: a second run on the name is refused.
TEST_F(OneRunPerMidiFile, ASecondRunIsRefusedAndTheFirstFinishes) {
    ASSERT_EQ(fixtures::runScorvert({"long.mus", "plain.mid"}, dir.root).status, 0);
    fixtures::writeBytes(dir.path("out.mid"), {'M', 'T', 'h', 'd'});
    fixtures::BlockedRun first = fixtures::startBlockedRun(dir, {"-v", "long.mus", "out.mid"});
    fixtures::waitUntilBlocked(first);
    fixtures::RunResult second = fixtures::runScorvert({"long.mus", "out.mid"}, dir.root);
    EXPECT_EQ(second.output, std::string(bannerText) + "Error : Open File [out.mid] Failed [In use by another run].\n");
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(fixtures::finishBlockedRun(first), 0);
    EXPECT_EQ(fixtures::readBytes(dir.path("out.mid")), fixtures::readBytes(dir.path("plain.mid")));
}

// A new name has no file to lock: each run writes its own hidden file, and
// the name ends with the whole file of one of them.
TEST_F(OneRunPerMidiFile, RunsOnANewNameNeverMixTheirBytes) {
    fixtures::writeBytes(dir.path("short.mus"), fixtures::musFile({0x10, 0x3C, 0x60}));
    ASSERT_EQ(fixtures::runScorvert({"long.mus", "long.mid"}, dir.root).status, 0);
    ASSERT_EQ(fixtures::runScorvert({"short.mus", "short.mid"}, dir.root).status, 0);
    fixtures::BlockedRun first = fixtures::startBlockedRun(dir, {"-v", "long.mus", "out.mid"});
    fixtures::waitUntilBlocked(first);
    EXPECT_EQ(fixtures::runScorvert({"short.mus", "out.mid"}, dir.root).status, 0);
    EXPECT_EQ(fixtures::readBytes(dir.path("out.mid")), fixtures::readBytes(dir.path("short.mid")));
    EXPECT_EQ(fixtures::finishBlockedRun(first), 0);
    EXPECT_EQ(fixtures::readBytes(dir.path("out.mid")), fixtures::readBytes(dir.path("long.mid")));
    EXPECT_EQ(fixtures::unfinishedFilesIn(dir.root), std::vector<std::string>{});
}

TEST_F(OneRunPerMidiFile, RunsIntoDevNullGoOnTogether) {
    fixtures::BlockedRun first = fixtures::startBlockedRun(dir, {"-v", "long.mus", "/dev/null"});
    fixtures::waitUntilBlocked(first);
    EXPECT_EQ(fixtures::runScorvert({"long.mus", "/dev/null"}, dir.root).status, 0);
    EXPECT_EQ(fixtures::finishBlockedRun(first), 0);
}

}  // namespace
