// The program on a pseudo-terminal as a shell runs it: a job of its own
// process group, stopped with Ctrl-Z, continued with fg or bg, its keyboard
// sharing the terminal with other programs. Standard output is the terminal
// itself, and the test reads it only when it wants the run to go on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.h"
#include "support/midi_bytes.h"

using fixtures::Bytes;

namespace {

using Clock = std::chrono::steady_clock;

bool inKeyboardMode(const termios& settings) { return (settings.c_lflag & (ICANON | ECHO)) == 0; }

// A small job-control shell on a fresh pseudo-terminal. It leads the
// terminal's session and runs scorvert as a foreground job of its own
// process group; the test drives it with one-letter commands:
// 'z' Ctrl-Z, 'f' fg, 'b' bg, and 'g' fg of a job running in the
// background, which hands it the terminal and sends it no signal, as a
// shell does. It reports 'S' when the job stops and 'X'
// with the exit status when it ends.
enum class Output { Terminal, Pipe };

class Session {
public:
    // With Output::Pipe the job's standard output is a pipe that the test
    // reads, as a pager would.
    Session(const std::string& folder, std::vector<std::string> arguments, Output output = Output::Terminal) {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
        tcgetattr(slave_, &before_);
        int commands[2], reports[2], listing[2] = {-1, -1};
        if (pipe(commands) != 0 || pipe(reports) != 0) return;
        if (output == Output::Pipe && pipe(listing) != 0) return;
        jobOutput_ = listing[1];
        std::vector<char*> argv = fixtures::argumentVector(SCORVERT_BINARY, arguments);
        shell_ = fork();
        if (shell_ < 0) return;
        if (shell_ == 0) {
            close(master_);
            close(commands[1]);
            close(reports[0]);
            if (chdir(folder.c_str()) != 0) _exit(120);
            runShell(argv, commands[0], reports[1]);
        }
        close(commands[0]);
        close(reports[1]);
        if (listing[1] >= 0) close(listing[1]);
        commands_ = commands[1];
        reports_ = reports[0];
        outputEnd_ = listing[0] >= 0 ? listing[0] : master_;
        ready_ = true;
    }
    ~Session() {
        if (shell_ > 0) {
            kill(shell_, SIGKILL);
            waitpid(shell_, nullptr, 0);
        }
        if (outputEnd_ != master_ && outputEnd_ >= 0) close(outputEnd_);
        for (int descriptor : {master_, slave_, commands_, reports_})
            if (descriptor >= 0) close(descriptor);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool ready() const { return ready_; }
    const termios& before() const { return before_; }
    termios settings() const {
        termios now{};
        tcgetattr(slave_, &now);
        return now;
    }
    // From this process, a second one on the terminal, as a pager would.
    bool setSettings(const termios& settings) { return tcsetattr(slave_, TCSANOW, &settings) == 0; }
    void command(char letter) { ASSERT_EQ(write(commands_, &letter, 1), 1); }
    void type(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), (ssize_t)keys.size()); }
    // Bytes typed that nobody has read yet.
    int unreadInput() const {
        int count = 0;
        ioctl(slave_, FIONREAD, &count);
        return count;
    }
    // Waits for the run's keyboard mode (or for it to go), reading no output.
    bool waitForKeyboardMode(bool wanted) {
        for (auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end;) {
            if (inKeyboardMode(settings()) == wanted) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Reads the run's output until text has appeared (or at least count
    // bytes more), so that the run goes on that far.
    bool readUntil(const std::string& text) {
        for (auto end = Clock::now() + std::chrono::seconds(20); Clock::now() < end;) {
            if (output_.find(text) != std::string::npos) return true;
            readSome(100);
        }
        return false;
    }
    void readBytes(std::size_t count) {
        std::size_t target = output_.size() + count;
        for (auto end = Clock::now() + std::chrono::seconds(20); Clock::now() < end && output_.size() < target;)
            readSome(100);
    }
    char nextReport() {
        pollfd ready{reports_, POLLIN, 0};
        char report = 0;
        if (poll(&ready, 1, 10000) == 1 && read(reports_, &report, 1) == 1) return report;
        return 0;
    }
    // Reads all output until the job ends; its exit status.
    int finish() {
        for (auto end = Clock::now() + std::chrono::seconds(30); Clock::now() < end;) {
            readSome(10);
            pollfd ready{reports_, POLLIN, 0};
            if (poll(&ready, 1, 0) != 1) continue;
            char report = 0;
            unsigned char status = 0;
            if (read(reports_, &report, 1) != 1) return -1;
            if (report != 'X') continue;
            if (read(reports_, &status, 1) != 1) return -1;
            // A terminal hands its output over in pieces: all of what the
            // job wrote before it ended, its last line too, is read.
            while (readSome(50)) {
            }
            return status;
        }
        return -1;
    }
    const std::string& output() const { return output_; }

private:
    // Whether anything came within the time.
    bool readSome(int milliseconds) {
        pollfd ready{outputEnd_, POLLIN, 0};
        if (poll(&ready, 1, milliseconds) != 1) return false;
        char chunk[65536];
        ssize_t got = read(outputEnd_, chunk, sizeof chunk);
        if (got > 0) output_.append(chunk, static_cast<std::size_t>(got));
        return got > 0;
    }

    [[noreturn]] void runShell(std::vector<char*>& argv, int commands, int reports) {
        setsid();
        ioctl(slave_, TIOCSCTTY, 0);
        signal(SIGTTOU, SIG_IGN);
        pid_t job = fork();
        if (job == 0) {
            setpgid(0, 0);
            signal(SIGTTOU, SIG_DFL);
            dup2(slave_, 0);
            dup2(jobOutput_ >= 0 ? jobOutput_ : slave_, 1);
            dup2(slave_, 2);
            close(slave_);
            execv(argv[0], argv.data());
            _exit(121);
        }
        if (job < 0) _exit(122);  // kill(-job) of no job would reach init
        setpgid(job, job);
        tcsetpgrp(slave_, job);
        fcntl(commands, F_SETFL, O_NONBLOCK);
        for (;;) {
            int status = 0;
            pid_t changed = waitpid(job, &status, WUNTRACED | WNOHANG);
            if (changed == job && WIFSTOPPED(status)) {
                tcsetpgrp(slave_, getpgrp());  // as a shell takes its terminal back
                ssize_t ignored = write(reports, "S", 1);
                (void)ignored;
            } else if (changed == job) {
                unsigned char code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                char report[2] = {'X', static_cast<char>(code)};
                ssize_t ignored = write(reports, report, 2);
                (void)ignored;
                _exit(0);
            }
            char letter = 0;
            if (read(commands, &letter, 1) == 1) {
                if (letter == 'z') kill(-job, SIGTSTP);
                if (letter == 'f' || letter == 'g') tcsetpgrp(slave_, job);
                if (letter == 'b') tcsetpgrp(slave_, getpgrp());
                if (letter == 'f' || letter == 'b') kill(-job, SIGCONT);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    int master_ = -1, slave_ = -1, commands_ = -1, reports_ = -1;
    int jobOutput_ = -1, outputEnd_ = -1;
    pid_t shell_ = -1;
    termios before_{};
    std::string output_;
    bool ready_ = false;
};

const std::string haltLine = "[USER instigated Program HALT]";

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class JobControl : public ::testing::Test {
protected:
    void SetUp() override { fixtures::writeBytes(dir.path("long.mus"), fixtures::musFile(fixtures::longScore())); }
    fixtures::TempDir dir;
    const std::vector<std::string> verboseRun = {"-v", "long.mus", "out.mid"};
};

TEST_F(JobControl, EscapeTypedDuringTheRunHalts) {
    Session session(dir.root, verboseRun);
    ASSERT_TRUE(session.ready());
    ASSERT_TRUE(session.waitForKeyboardMode(true));
    ASSERT_TRUE(session.readUntil("-=- Track Scan #1 of 16"));
    session.type("\x1b");
    EXPECT_EQ(session.finish(), 0);
    EXPECT_EQ(occurrences(session.output(), haltLine), 1u);
    EXPECT_EQ(session.output().find("-=- Track Scan #16 of 16"), std::string::npos) << "halted long before the end";
    Bytes midi = fixtures::readBytes(dir.path("out.mid"));
    ASSERT_GE(midi.size(), 14u);
    EXPECT_LT(midi[11], 17);
    EXPECT_EQ(fixtures::midiFileFault(midi), "");
    EXPECT_TRUE(fixtures::sameSettings(session.settings(), session.before()));
}

TEST_F(JobControl, EscapeSequencesAreKeysNotEscape) {
    Session session(dir.root, verboseRun);
    ASSERT_TRUE(session.ready());
    ASSERT_TRUE(session.waitForKeyboardMode(true));
    ASSERT_TRUE(session.readUntil("-=- Track Scan #1 of 16"));
    session.type("\x1b[A");  // the up arrow
    session.readBytes(1 << 20);
    EXPECT_EQ(session.unreadInput(), 0) << "the whole sequence was read";
    EXPECT_EQ(session.output().find(haltLine), std::string::npos) << "an arrow key halted the run";
    session.type("\x1b");
    EXPECT_EQ(session.finish(), 0);
    EXPECT_EQ(occurrences(session.output(), haltLine), 1u) << "a lone Esc halts";
}

TEST_F(JobControl, AnEscReadWithTheKeysBeforeItStillHalts) {
    // Typed in one go, as keys arrive when the run could not read for a
    // while: another Esc, an arrow or a letter before the Esc.
    for (const char* typed : {"\x1b\x1b", "\x1b[A\x1b", "\x1bOP\x1b", "\x1b[15~\x1b", "x\x1b"}) {
        Session session(dir.root, verboseRun);
        ASSERT_TRUE(session.ready());
        ASSERT_TRUE(session.waitForKeyboardMode(true));
        ASSERT_TRUE(session.readUntil("-=- Track Scan #1 of 16"));
        session.type(typed);
        EXPECT_EQ(session.finish(), 0);
        EXPECT_EQ(occurrences(session.output(), haltLine), 1u) << "no halt after " << ::testing::PrintToString(typed);
        EXPECT_EQ(fixtures::midiFileFault(fixtures::readBytes(dir.path("out.mid"))), "");
    }
}

TEST_F(JobControl, SettingsAnotherProgramMadeAreKept) {
    Session session(dir.root, verboseRun);
    ASSERT_TRUE(session.ready());
    ASSERT_TRUE(session.waitForKeyboardMode(true));
    // While the run waits on its output, another program sets its own mode.
    termios pager = session.before();
    pager.c_lflag &= static_cast<tcflag_t>(~ICANON);
    pager.c_cc[VMIN] = 1;
    ASSERT_TRUE(session.setSettings(pager));
    termios set = session.settings();
    EXPECT_EQ(session.finish(), 0);
    EXPECT_TRUE(fixtures::sameSettings(session.settings(), set))
        << "the run wrote its start-up settings over the pager's";
}

TEST_F(JobControl, StopGivesTheSettingsBackAndForegroundTakesTheKeyboardAgain) {
    Session session(dir.root, verboseRun);
    ASSERT_TRUE(session.ready());
    ASSERT_TRUE(session.waitForKeyboardMode(true));
    session.command('z');
    ASSERT_EQ(session.nextReport(), 'S');
    EXPECT_TRUE(fixtures::sameSettings(session.settings(), session.before())) << "Ctrl-Z left the run's mode behind";
    session.command('f');
    ASSERT_TRUE(session.waitForKeyboardMode(true)) << "fg did not set the run's mode again";
    session.readBytes(1 << 16);
    session.type("\x1b");
    EXPECT_EQ(session.finish(), 0);
    EXPECT_EQ(occurrences(session.output(), haltLine), 1u) << "Esc works again after fg";
    EXPECT_TRUE(fixtures::sameSettings(session.settings(), session.before()));
}

// Ctrl-Z, bg, then fg: the job is running when it comes back, so no
// signal tells it; it sees for itself that the terminal is its own again.
TEST_F(JobControl, ForegroundAgainAfterBackgroundTakesTheKeyboardAgain) {
    Session session(dir.root, verboseRun);
    ASSERT_TRUE(session.ready());
    ASSERT_TRUE(session.waitForKeyboardMode(true));
    session.command('z');
    ASSERT_EQ(session.nextReport(), 'S');
    session.command('b');
    session.readBytes(1 << 16);
    EXPECT_TRUE(fixtures::sameSettings(session.settings(), session.before()));
    session.command('g');
    // The run looks as it goes on, so its output is read meanwhile.
    bool keyboardMode = false;
    for (int part = 0; part < 2000 && !keyboardMode; ++part) {
        session.readBytes(1 << 10);
        keyboardMode = inKeyboardMode(session.settings());
    }
    ASSERT_TRUE(keyboardMode) << "fg of the running job did not set the run's mode again";
    session.type("\x1b");
    EXPECT_EQ(session.finish(), 0);
    EXPECT_EQ(occurrences(session.output(), haltLine), 1u) << "Esc works again after bg and fg";
    EXPECT_EQ(session.unreadInput(), 0) << "the Esc was left for the shell";
    EXPECT_TRUE(fixtures::sameSettings(session.settings(), session.before()));
}

TEST_F(JobControl, BackgroundJobLeavesTerminalAndKeysAlone) {
    Session session(dir.root, verboseRun);
    ASSERT_TRUE(session.ready());
    ASSERT_TRUE(session.waitForKeyboardMode(true));
    session.command('z');
    ASSERT_EQ(session.nextReport(), 'S');
    session.command('b');
    // Typed at the shell, not for the job; a whole line, as the shell's
    // terminal hands over none before its end.
    session.type("\x1b\n");
    session.readBytes(1 << 20);
    EXPECT_TRUE(fixtures::sameSettings(session.settings(), session.before()))
        << "a background job changed the terminal";
    EXPECT_EQ(session.finish(), 0);
    EXPECT_EQ(session.output().find(haltLine), std::string::npos) << "a background job read the keyboard";
    EXPECT_EQ(session.unreadInput(), 2) << "the keys are still there for the shell";
    EXPECT_TRUE(fixtures::sameSettings(session.settings(), session.before()));
}

// scorvert -v song.mus /dev/null | less: the pager reads the same keyboard
// and sets the terminal its own way; the run must do neither.
TEST_F(JobControl, ConsoleIntoAPipeLeavesTheKeyboardToThePager) {
    Session session(dir.root, verboseRun, Output::Pipe);
    ASSERT_TRUE(session.ready());
    ASSERT_TRUE(session.readUntil("-=- Track Scan #1 of 16"));
    EXPECT_TRUE(fixtures::sameSettings(session.settings(), session.before())) << "the run took the pager's keyboard";
    session.type("q\n");
    session.readBytes(1 << 20);
    EXPECT_TRUE(fixtures::sameSettings(session.settings(), session.before()));
    EXPECT_EQ(session.finish(), 0);
    EXPECT_EQ(session.unreadInput(), 2) << "the run read keys meant for the pager";
}

// The terminal the console writes to, given as the MIDI name, is refused:
// no MIDI byte reaches the screen.
TEST_F(JobControl, TheConsolesTerminalIsRefusedAsTheMidiName) {
    Session session(dir.root, {"long.mus", "/dev/stdout"});
    ASSERT_TRUE(session.ready());
    EXPECT_EQ(session.finish(), 1);
    EXPECT_NE(session.output().find("Error : Open File [/dev/stdout] Failed [Same file as the console output]."),
              std::string::npos)
        << session.output();
    EXPECT_EQ(session.output().find("MThd"), std::string::npos);
    EXPECT_TRUE(fixtures::sameSettings(session.settings(), session.before()));
}

// On a terminal, the control bytes of a name are shown as '?': a name
// cannot retitle the window or clear the screen.
TEST_F(JobControl, ControlBytesOfNamesAreShownAsQuestionMarks) {
    Session session(dir.root, {"x\x1b]0;PWNED\x07\x1b[2J\x7f.mus", "out.mid"});
    ASSERT_TRUE(session.ready());
    EXPECT_EQ(session.finish(), 1);
    EXPECT_NE(session.output().find("Error : Open File [x?]0;PWNED??[2J?.mus] Failed [File not found]."),
              std::string::npos)
        << session.output();
    EXPECT_EQ(session.output().find('\x1b'), std::string::npos);
}

}  // namespace
