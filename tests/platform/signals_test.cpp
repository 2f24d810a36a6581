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
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.h"

using fixtures::Bytes;

namespace {

// A run whose standard output is a pipe nobody reads: it waits there.
struct BlockedRun {
    pid_t pid = -1;
    int listing = -1;
};

BlockedRun startBlockedRun(const fixtures::TempDir& dir, std::vector<std::string> arguments, bool fillPipeFirst) {
    BlockedRun run;
    int ends[2];
    if (pipe(ends) != 0) return run;
    if (fillPipeFirst) {  // the run's very first write waits
        fcntl(ends[1], F_SETFL, O_NONBLOCK);
        char block[4096] = {};
        while (write(ends[1], block, sizeof block) > 0) {
        }
        fcntl(ends[1], F_SETFL, 0);
    }
    std::vector<char*> argv = fixtures::argumentVector(SCORVERT_BINARY, arguments);
    run.pid = fork();
    if (run.pid == 0) {
        int input = open("/dev/null", O_RDONLY);
        dup2(input, 0);
        dup2(ends[1], 1);
        close(ends[0]);
        if (chdir(dir.root.c_str()) != 0) _exit(120);
        execv(argv[0], argv.data());
        _exit(121);
    }
    close(ends[1]);
    run.listing = ends[0];
    return run;
}

// Waits until the pipe is full and the run has had time to block on it.
void waitUntilBlocked(const BlockedRun& run) {
    for (int i = 0; i < 1000; ++i) {
        int waiting = 0;
        ioctl(run.listing, FIONREAD, &waiting);
        if (waiting >= 60000) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

int interrupt(BlockedRun& run, int signalNumber) {
    kill(run.pid, signalNumber);
    int status = 0;
    waitpid(run.pid, &status, 0);
    close(run.listing);
    return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

class Interrupted : public ::testing::Test {
protected:
    void SetUp() override { fixtures::writeBytes(dir.path("long.mus"), fixtures::musFile(fixtures::longScore())); }
    fixtures::TempDir dir;
};

TEST_F(Interrupted, EachSignalLeavesNoMidiFileAndEndsTheRunByItself) {
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        BlockedRun run = startBlockedRun(dir, {"-v", "long.mus", "out.mid"}, false);
        waitUntilBlocked(run);
        ASSERT_EQ(access(dir.path("out.mid").c_str(), F_OK), 0) << "the run had created its MIDI file";
        EXPECT_EQ(interrupt(run, signalNumber), signalNumber) << "a shell loop stops on the same signal";
        EXPECT_NE(access(dir.path("out.mid").c_str(), F_OK), 0) << "a broken MIDI file was left by " << signalNumber;
    }
}

TEST_F(Interrupted, OnlyTheRegularFileTheRunCreatedIsRemoved) {
    fixtures::writeBytes(dir.path("target.mid"), {1, 2, 3});
    ASSERT_EQ(symlink("target.mid", dir.path("link.mid").c_str()), 0);
    for (const std::string& name : {std::string("/dev/null"), std::string("link.mid")}) {
        BlockedRun run = startBlockedRun(dir, {"-v", "long.mus", name}, false);
        waitUntilBlocked(run);
        EXPECT_EQ(interrupt(run, SIGINT), SIGINT);
        struct stat status {};
        EXPECT_EQ(lstat((name[0] == '/' ? name : dir.path(name)).c_str(), &status), 0) << name << " was removed";
    }
    struct stat device {};
    ASSERT_EQ(stat("/dev/null", &device), 0);
    EXPECT_TRUE(S_ISCHR(device.st_mode));
}

TEST_F(Interrupted, AFileMovedOntoTheMidiNameStays) {
    const Bytes other = {1, 2, 3};
    fixtures::writeBytes(dir.path("other.mid"), other);
    BlockedRun run = startBlockedRun(dir, {"-v", "long.mus", "out.mid"}, false);
    waitUntilBlocked(run);
    ASSERT_EQ(access(dir.path("out.mid").c_str(), F_OK), 0) << "the run had created its MIDI file";
    ASSERT_EQ(rename(dir.path("other.mid").c_str(), dir.path("out.mid").c_str()), 0);
    EXPECT_EQ(interrupt(run, SIGINT), SIGINT);
    EXPECT_EQ(fixtures::readBytes(dir.path("out.mid")), other) << "the file that took the name was removed";
}

TEST_F(Interrupted, AFifoGivenAsTheMidiNameStays) {
    // The FIFO cannot be positioned: the run fails and waits to say so.
    ASSERT_EQ(mkfifo(dir.path("out.mid").c_str(), 0644), 0);
    BlockedRun run = startBlockedRun(dir, {"long.mus", "out.mid"}, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(interrupt(run, SIGINT), SIGINT);
    struct stat status {};
    ASSERT_EQ(lstat(dir.path("out.mid").c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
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

}  // namespace
