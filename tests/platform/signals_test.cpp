// The signals that end a run: the terminal given back, the unfinished MIDI
// file removed and nothing else, the run ended by the same signal; and the
// standard descriptors a run may start without.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.h"

using fixtures::Bytes;

namespace {

class Interrupted : public ::testing::Test {
protected:
    void SetUp() override { fixtures::writeBytes(dir.path("long.mus"), fixtures::musFile(fixtures::longScore())); }
    fixtures::TempDir dir;
};

TEST_F(Interrupted, EachSignalLeavesNoMidiFileAndEndsTheRunByItself) {
    for (int signalNumber :
         {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF}) {
        fixtures::BlockedRun run = fixtures::startBlockedRun(dir, {"-v", "long.mus", "out.mid"}, false);
        fixtures::waitUntilBlocked(run);
        ASSERT_NE(fixtures::unfinishedFileOf(dir.path("out.mid")), "") << "the run had begun its MIDI file";
        EXPECT_EQ(fixtures::interruptBlockedRun(run, signalNumber), signalNumber)
            << "a shell loop stops on the same signal";
        EXPECT_NE(access(dir.path("out.mid").c_str(), F_OK), 0) << "a MIDI file was left by " << signalNumber;
        EXPECT_EQ(fixtures::unfinishedFilesIn(dir.root), std::vector<std::string>{}) << signalNumber;
    }
}

// A link at the MIDI name is only ever replaced by a finished file: an
// interrupted run leaves the link and what it names as they were.
TEST_F(Interrupted, OnlyTheRegularFileTheRunCreatedIsRemoved) {
    fixtures::writeBytes(dir.path("target.mid"), {1, 2, 3});
    ASSERT_EQ(symlink("target.mid", dir.path("link.mid").c_str()), 0);
    for (const std::string& name : {std::string("/dev/null"), std::string("link.mid")}) {
        fixtures::BlockedRun run = fixtures::startBlockedRun(dir, {"-v", "long.mus", name}, false);
        fixtures::waitUntilBlocked(run);
        EXPECT_EQ(fixtures::interruptBlockedRun(run, SIGINT), SIGINT);
        struct stat status {};
        EXPECT_EQ(lstat((name[0] == '/' ? name : dir.path(name)).c_str(), &status), 0) << name << " was removed";
    }
    struct stat link {};
    ASSERT_EQ(lstat(dir.path("link.mid").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(fixtures::readBytes(dir.path("target.mid")), (Bytes{1, 2, 3}));
    struct stat device {};
    ASSERT_EQ(stat("/dev/null", &device), 0);
    EXPECT_TRUE(S_ISCHR(device.st_mode));
}

// The handler removes the file the run made, by its inode: a file moved
// onto the run's hidden name meanwhile stays, as does one moved onto the
// MIDI name.
TEST_F(Interrupted, FilesMovedOntoTheNamesStay) {
    const Bytes other = {1, 2, 3}, another = {4, 5, 6};
    fixtures::writeBytes(dir.path("other.mid"), other);
    fixtures::writeBytes(dir.path("another.mid"), another);
    fixtures::BlockedRun run = fixtures::startBlockedRun(dir, {"-v", "long.mus", "out.mid"}, false);
    fixtures::waitUntilBlocked(run);
    std::string hidden = fixtures::unfinishedFileOf(dir.path("out.mid"));
    ASSERT_NE(hidden, "") << "the run had begun its MIDI file";
    ASSERT_EQ(rename(dir.path("other.mid").c_str(), dir.path("out.mid").c_str()), 0);
    ASSERT_EQ(rename(dir.path("another.mid").c_str(), hidden.c_str()), 0);
    EXPECT_EQ(fixtures::interruptBlockedRun(run, SIGINT), SIGINT);
    EXPECT_EQ(fixtures::readBytes(dir.path("out.mid")), other) << "the file that took the name was removed";
    EXPECT_EQ(fixtures::readBytes(hidden), another) << "the file that took the hidden name was removed";
}

TEST_F(Interrupted, AFifoGivenAsTheMidiNameStays) {
    // The FIFO cannot be positioned: the run fails and waits to say so.
    ASSERT_EQ(mkfifo(dir.path("out.mid").c_str(), 0644), 0);
    fixtures::BlockedRun run = fixtures::startBlockedRun(dir, {"long.mus", "out.mid"}, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(fixtures::interruptBlockedRun(run, SIGINT), SIGINT);
    struct stat status {};
    ASSERT_EQ(lstat(dir.path("out.mid").c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

// nohup, or a script's background job: a signal ignored at the start stays
// ignored, and the run finishes its file.
TEST_F(Interrupted, SignalsIgnoredAtTheStartStayIgnored) {
    ASSERT_EQ(fixtures::runScorvert({"long.mus", "plain.mid"}, dir.root).status, 0);
    for (const std::vector<int>& ignored : {std::vector<int>{SIGHUP}, std::vector<int>{SIGINT, SIGQUIT}}) {
        fixtures::BlockedRun run = fixtures::startBlockedRun(dir, {"-v", "long.mus", "out.mid"}, false, ignored);
        fixtures::waitUntilBlocked(run);
        ASSERT_GT(run.pid, 0);
        for (int signalNumber : ignored) kill(run.pid, signalNumber);
        EXPECT_EQ(fixtures::finishBlockedRun(run), 0) << ignored[0];
        EXPECT_EQ(fixtures::readBytes(dir.path("out.mid")), fixtures::readBytes(dir.path("plain.mid"))) << ignored[0];
    }
}

TEST(StartUp, ClosedStandardDescriptorsChangeNoMidiByte) {
    fixtures::TempDir dir;
    fixtures::writeBytes(dir.path("in.mus"), fixtures::musFile({0x10, 0x3C, 0x81, 0x3C, 0x20, 0x60}));
    ASSERT_EQ(fixtures::runScorvert({"in.mus", "plain.mid"}, dir.root).status, 0);
    Bytes plain = fixtures::readBytes(dir.path("plain.mid"));
    for (const std::vector<int>& closed : {std::vector<int>{0, 1}, std::vector<int>{0, 1, 2}, std::vector<int>{1}}) {
        fixtures::RunOptions options;
        options.workingDirectory = dir.root;
        options.closedDescriptors = closed;
        fixtures::RunResult run = fixtures::runScorvert({"in.mus", "out.mid"}, options);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(fixtures::readBytes(dir.path("out.mid")), plain) << closed.size() << " closed";
    }
}

// In a root without /dev/null, closed standard descriptors are filled with
// a pipe's dead end: no file of the run takes their numbers, and the console
// text, with nowhere to go, never reaches the MIDI file.
TEST(StartUp, WithoutDevNullClosedDescriptorsTakeNoFile) {
    if (std::system("unshare -rm true 2>/dev/null") != 0) GTEST_SKIP() << "no mount namespace to hide /dev/null in";
    fixtures::TempDir dir;
    fixtures::writeBytes(dir.path("in.mus"), fixtures::musFile({0x10, 0x3C, 0x81, 0x3C, 0x20, 0x60}));
    ASSERT_EQ(fixtures::runScorvert({"in.mus", "plain.mid"}, dir.root).status, 0);
    std::string script = "cd '" + dir.root +
                         "' && unshare -rm sh -c 'mount -t tmpfs none /dev && exec " SCORVERT_BINARY
                         " in.mus out.mid <&- >&-'; echo $? > status";
    ASSERT_NE(std::system(script.c_str()), -1);
    EXPECT_EQ(fixtures::readText(dir.path("status")), "0\n");
    EXPECT_EQ(fixtures::readBytes(dir.path("out.mid")), fixtures::readBytes(dir.path("plain.mid")));
    EXPECT_EQ(fixtures::readBytes(dir.path("in.mus")), fixtures::musFile({0x10, 0x3C, 0x81, 0x3C, 0x20, 0x60}));
}

}  // namespace
