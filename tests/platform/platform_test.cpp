// The host layer: the stack heap, files, and the keyboard on a real
// pseudo-terminal (settings restored on every way out, typed-ahead keys
// discarded, background jobs left alone).
#include "platform/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing.h"
#include "support/fixtures.h"

namespace {

// The heap functions take no handle, so the tests in this process share one heap. Emptying it on
// both sides of a test keeps blocks left by a failed assertion from shifting the next test's
// figures.
class Heap : public ::testing::Test {
protected:
    void SetUp() override { platform::resetHeap(); }
    void TearDown() override { platform::resetHeap(); }
};

TEST_F(Heap, ReleasingTheTopRaisesTheFigureAndAnyOtherDoesNot) {
    std::uint32_t empty = platform::heapFree();
    void* lower = platform::heapAllocate(65551);
    std::uint32_t afterLower = platform::heapFree();
    void* upper = platform::heapAllocate(4112);
    ASSERT_NE(lower, nullptr);
    ASSERT_NE(upper, nullptr);
    // The bound is an upper one because a block may cost more than the bytes asked for, through
    // rounding or bookkeeping. An exact comparison would tie the test to one block layout.
    EXPECT_LE(afterLower, empty - 65551);
    std::uint32_t full = platform::heapFree();
    // Blocks are released here in the order they were taken, the reverse of what a stack wants.
    // The lower block's space can come back only when the upper one goes, so the second release
    // has to give back both for the figure to reach its starting value.
    platform::heapRelease(lower);
    EXPECT_EQ(platform::heapFree(), full) << "a block below the top stays counted";
    platform::heapRelease(upper);
    EXPECT_EQ(platform::heapFree(), empty) << "the stack empties once the top goes";
}

TEST_F(Heap, RequestsBeyondTheArenaAreRefused) {
    platform::setHeapLimit(1000);
    // One byte over the limit of 1000 is refused with a null pointer. The refusal must also use up
    // nothing, since the request for 992 that follows leaves just 8 bytes to spare.
    EXPECT_EQ(platform::heapAllocate(1001), nullptr);
    EXPECT_NE(platform::heapAllocate(992), nullptr);
    platform::setHeapLimit(0);
}

class HostFiles : public ::testing::Test {
protected:
    fixtures::TempDir dir;
};

TEST_F(HostFiles, DirectoriesAreRefusedAtTheOpen) {
    // Clearing errno first keeps an older EISDIR from satisfying the check after the open for
    // reading. That case needs the host layer's own refusal, because a plain POSIX open of a
    // directory for reading succeeds.
    errno = 0;
    EXPECT_EQ(platform::openForReading(dir.root.c_str()), -1);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(platform::openForWriting(dir.root.c_str()), -1);
    EXPECT_EQ(errno, EISDIR);
}

TEST_F(HostFiles, CreatedFilesFollowTheUmaskAndCloseOnExec) {
    // A fixed umask makes the expected mode independent of the environment: 0666 without the bits
    // of 022 is 0644. The umask belongs to the whole process, so it is put back before an
    // assertion can leave the test.
    mode_t previous = umask(022);
    int file = platform::openForWriting(dir.path("new.mid").c_str());
    umask(previous);
    ASSERT_GE(file, 0);
    struct stat status {};
    ASSERT_EQ(fstat(file, &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);
    EXPECT_NE(fcntl(file, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_TRUE(platform::closeFile(file));
}

TEST_F(HostFiles, SameFileComparesTheFileNotTheName) {
    // Both files hold the same single byte, so a comparison by content would wrongly match them.
    // The extra "/./" in the second open does the reverse, giving one file two spellings.
    fixtures::writeBytes(dir.path("a"), {1});
    fixtures::writeBytes(dir.path("b"), {1});
    int file = platform::openForReading(dir.path("a").c_str());
    int again = platform::openForReading((dir.root + "/./a").c_str());
    int other = platform::openForReading(dir.path("b").c_str());
    EXPECT_TRUE(platform::sameFile(file, again));
    EXPECT_FALSE(platform::sameFile(file, other));
    EXPECT_FALSE(platform::sameFile(file, -1));
    for (int descriptor : {file, again, other}) platform::closeFile(descriptor);
}

// Opening for writing empties nothing; the start is read, the lock taken
// and the file emptied only for a regular file.
TEST_F(HostFiles, OpenForWritingKeepsTheBytesUntilEmptied) {
    fixtures::writeBytes(dir.path("kept.mid"), {'M', 'U', 'S', 0x1A, 5});
    int file = platform::openForWriting(dir.path("kept.mid").c_str());
    ASSERT_GE(file, 0);
    std::uint8_t start[4] = {};
    EXPECT_EQ(platform::readFileStart(file, start, sizeof start), 4);
    EXPECT_EQ(start[3], 0x1A);
    // The position has to stay at 0 after the four bytes are read, or a later write through this
    // descriptor would begin behind them.
    EXPECT_EQ(platform::filePosition(file), 0) << "the start is read in place";
    EXPECT_TRUE(platform::lockFile(file));
    // The second descriptor comes from its own open in the same process. A classic fcntl record
    // lock belongs to the process and would not conflict here, so the lock has to belong to the
    // open file. The failed attempt must also leave the five bytes in place.
    int second = platform::openForWriting(dir.path("kept.mid").c_str());
    EXPECT_FALSE(platform::lockFile(second)) << "a second open file of it is refused the lock";
    EXPECT_EQ(fixtures::readBytes(dir.path("kept.mid")).size(), 5u);
    EXPECT_TRUE(platform::emptyFile(file));
    EXPECT_EQ(fixtures::readBytes(dir.path("kept.mid")).size(), 0u);
    platform::closeFile(second);
    platform::closeFile(file);
    int null = platform::openForWriting("/dev/null");
    int nullAgain = platform::openForWriting("/dev/null");
    // For a device the start cannot be had, which is reported as -1, yet locking and emptying
    // still report success. A caller can therefore run the same steps on /dev/null as on a regular
    // file.
    EXPECT_EQ(platform::readFileStart(null, start, sizeof start), -1);
    EXPECT_TRUE(platform::lockFile(null));
    EXPECT_TRUE(platform::lockFile(nullAgain)) << "a device is never locked";
    EXPECT_TRUE(platform::emptyFile(null));
    platform::closeFile(nullAgain);
    platform::closeFile(null);
}

TEST(Keyboard, NoKeyWithoutATerminal) {
    // The test runner's standard input is not this process's terminal when
    // redirected; a run of the binary always has /dev/null as input.
    fixtures::TempDir dir;
    fixtures::writeBytes(dir.path("in.mus"), fixtures::musFile({0x10, 0x3C, 0x60}));
    fixtures::RunResult run = fixtures::runScorvert({"in.mus", "out.mid"}, dir.root);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output.find("HALT"), std::string::npos);
}

// ---- Runs on a pseudo-terminal ----------------------------------------------

struct TerminalRun {
    // Stays -1 when the terminal, the typing or the fork fails, a value that matches no status the
    // tests expect.
    int status = -1;
    termios before{};
    termios after{};
    std::string output;
};

// Foreground and OutputClosed replace the forked child with the program itself. Background puts a
// further process between them, which keeps the terminal's foreground while the program runs in
// another group.
enum class Job { Foreground, Background, OutputClosed };

[[noreturn]] void execScorvert(const std::vector<std::string>& arguments) {
    std::vector<std::string> storage = arguments;
    std::vector<char*> argv = fixtures::argumentVector(SCORVERT_BINARY, storage);
    execv(argv[0], argv.data());
    // Reached only if execv fails. Using _exit keeps the forked copy of the test runner from
    // running its exit handlers or flushing buffers it inherited.
    _exit(121);
}

// Waits until the terminal leaves canonical mode, as the program sets it.
bool waitForKeyboardMode(int terminal) {
    // 500 rounds of 10 ms give the program about five seconds. Polling is needed because the
    // change of mode sends no notice to this process.
    for (int i = 0; i < 500; ++i) {
        termios now{};
        tcgetattr(terminal, &now);
        if ((now.c_lflag & (ICANON | ECHO)) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Runs scorvert with a pseudo-terminal as its controlling terminal and
// standard input; typed is put into the terminal before it starts, and
// signalNumber (if not 0) is sent once it has set up its keyboard.
TerminalRun runOnTerminal(const fixtures::TempDir& dir, const std::vector<std::string>& arguments,
                          const std::string& typed = "", int signalNumber = 0, Job job = Job::Foreground) {
    TerminalRun run;
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return run;
    tcgetattr(slave, &run.before);
    // Written before the fork, so the keys are already queued in the terminal when the program
    // starts.
    if (!typed.empty() && write(master, typed.data(), typed.size()) < 0) return run;
    // The console text goes to a file, not the terminal, so the run cannot block on a full
    // terminal buffer while the parent sits in waitpid without reading the master end.
    std::string outputPath = dir.path("console.txt");
    pid_t child = fork();
    if (child == 0) {
        // The order matters: only a session leader without a controlling terminal can acquire one,
        // so setsid comes before TIOCSCTTY.
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(slave, 0);
        dup2(output, 1);
        dup2(output, 2);
        int ends[2];
        if (job == Job::OutputClosed && pipe(ends) == 0) {
            // Standard output is a pipe nobody reads any more.
            close(ends[0]);
            dup2(ends[1], 1);
            // An ignored SIGPIPE would be inherited through exec. With the default action
            // restored, the program must itself cope with the signal that a write to the closed
            // pipe raises.
            signal(SIGPIPE, SIG_DFL);
        }
        close(master);
        if (chdir(dir.root.c_str()) != 0) _exit(120);
        if (job != Job::Background) execScorvert(arguments);
        // A job of its own process group, not the terminal's foreground.
        pid_t background = fork();
        if (background == 0) {
            setpgid(0, 0);
            execScorvert(arguments);
        }
        int status = 0;
        // Reading the terminal or changing its settings from a background group normally stops the
        // job. WUNTRACED makes waitpid return for a stop as well, where it would otherwise wait on
        // the stopped job for good; 99 then reports it.
        waitpid(background, &status, WUNTRACED);
        if (WIFSTOPPED(status)) {
            kill(background, SIGKILL);
            _exit(99);
        }
        // A job ended by a signal is reported as 98, which keeps it apart from a stop and from the
        // program's own exit codes.
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 98);
    }
    if (child < 0) return run;
    if (signalNumber != 0) {
        // Before the keyboard mode is set there would be nothing to restore, so the signal waits
        // for it. The cases that pass a signal run in the foreground, where child is the program
        // itself.
        if (waitForKeyboardMode(slave)) kill(child, signalNumber);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Follows the shell's convention, so SIGTERM, number 15, gives 143. A program that dies of the
    // signal and one that exits with that code look the same here.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Taken after waitpid, when the run can make no further change, through the slave end this
    // process has kept open.
    tcgetattr(slave, &run.after);
    run.output = fixtures::readText(outputPath);
    close(master);
    close(slave);
    return run;
}

class Terminal : public ::testing::Test {
protected:
    void SetUp() override { fixtures::writeBytes(dir.path("in.mus"), fixtures::musFile({0x10, 0x3C, 0x60})); }
    fixtures::TempDir dir;
};

// Every way a run on a terminal ends gives the user's settings back.
struct RestoreCase {
    const char* name;
    std::vector<std::string> arguments;
    int signalNumber;  // sent once the keyboard is set up; 0 for none
    Job job;
    // As runOnTerminal reports it: the exit code, or 128 plus the signal number.
    int status;
    const char* message;  // in the console text; nullptr for none
};

// GoogleTest finds this overload by argument type and prints the case's name in place of the raw
// bytes of the struct.
void PrintTo(const RestoreCase& c, std::ostream* out) { *out << c.name; }

class SettingsRestored : public ::testing::TestWithParam<RestoreCase> {
protected:
    void SetUp() override {
        fixtures::writeBytes(dir.path("in.mus"), fixtures::musFile({0x10, 0x3C, 0x60}));
        // Opening a FIFO for reading waits for a writer: the run stays put
        // with its keyboard set up until the signal arrives.
        ASSERT_EQ(mkfifo(dir.path("wait.mus").c_str(), 0644), 0);
    }
    fixtures::TempDir dir;
};

TEST_P(SettingsRestored, OnTheWayOut) {
    const RestoreCase& c = GetParam();
    TerminalRun run = runOnTerminal(dir, c.arguments, "", c.signalNumber, c.job);
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_TRUE(fixtures::sameSettings(run.before, run.after));
    if (c.message != nullptr) {
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
}

// No test opens the FIFO for writing, so these runs stay blocked in the open until their signal
// arrives.
const std::vector<std::string> waitingRun = {"wait.mus", "out.mid"};

// The last argument turns each case's name into part of the test name, such as
// Terminal/SettingsRestored.OnTheWayOut/Quit. Names must therefore be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(
    Terminal, SettingsRestored,
    ::testing::Values(RestoreCase{"NormalEnd", {"in.mus", "out.mid"}, 0, Job::Foreground, 0, "all done!"},
                      RestoreCase{"Failure",
                                  {"missing.mus", "out.mid"},
                                  0,
                                  Job::Foreground,
                                  1,
                                  "Error : Open File [missing.mus] Failed [File not found]."},
                      RestoreCase{"Terminated", waitingRun, SIGTERM, Job::Foreground, 128 + SIGTERM, nullptr},
                      RestoreCase{"Interrupted", waitingRun, SIGINT, Job::Foreground, 128 + SIGINT, nullptr},
                      RestoreCase{"HungUp", waitingRun, SIGHUP, Job::Foreground, 128 + SIGHUP, nullptr},
                      RestoreCase{"Quit", waitingRun, SIGQUIT, Job::Foreground, 128 + SIGQUIT, nullptr},
                      RestoreCase{"CpuTimeLimit", waitingRun, SIGXCPU, Job::Foreground, 128 + SIGXCPU, nullptr},
                      RestoreCase{"Alarm", waitingRun, SIGALRM, Job::Foreground, 128 + SIGALRM, nullptr},
                      RestoreCase{"FirstUserSignal", waitingRun, SIGUSR1, Job::Foreground, 128 + SIGUSR1, nullptr},
                      RestoreCase{"SecondUserSignal", waitingRun, SIGUSR2, Job::Foreground, 128 + SIGUSR2, nullptr},
                      RestoreCase{"VirtualAlarm", waitingRun, SIGVTALRM, Job::Foreground, 128 + SIGVTALRM, nullptr},
                      RestoreCase{"ProfilingAlarm", waitingRun, SIGPROF, Job::Foreground, 128 + SIGPROF, nullptr},
                      // The console is a side channel: the run goes on without it.
                      RestoreCase{"ReaderGoesAway", {"in.mus", "out.mid"}, 0, Job::OutputClosed, 0, nullptr}),
    [](const ::testing::TestParamInfo<RestoreCase>& test) { return std::string(test.param.name); });

TEST_F(Terminal, EscapeTypedBeforeTheStartIsDiscarded) {
    // Two Esc keys are queued, so a run that dropped just one key at its start would still halt on
    // the other.
    TerminalRun run = runOnTerminal(dir, {"in.mus", "out.mid"}, "\x1b\x1b");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output.find("HALT"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("all done!"), std::string::npos);
    // Byte 11 is the low byte of the track count in a MIDI header.
    EXPECT_EQ(fixtures::readBytes(dir.path("out.mid"))[11], 2) << "the run went through";
    EXPECT_TRUE(fixtures::sameSettings(run.before, run.after));
}

TEST_F(Terminal, BackgroundJobNeverTouchesTheTerminal) {
    // The checks complement each other: a job stopped for touching the terminal shows as status
    // 99, while one that blocks the stop signal and changes the settings anyway is caught by
    // comparing them.
    TerminalRun run = runOnTerminal(dir, {"in.mus", "out.mid"}, "\x1b", 0, Job::Background);
    EXPECT_EQ(run.status, 0) << "status 99 means the job was stopped";
    EXPECT_TRUE(fixtures::sameSettings(run.before, run.after));
    EXPECT_EQ(run.output.find("HALT"), std::string::npos);
}

}  // namespace
