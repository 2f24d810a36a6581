// The terminal's settings while the run reads single keys: taken only in
// the foreground, given back on every way out, on Ctrl-Z and on the ending
// signals, and only while they are still the run's. Its two handlers,
// onStop (Ctrl-Z) and onContinue (fg, bg), touch only `terminal`; the signal
// model is stated in signals.cpp.
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host.h"
#include "platform/platform.h"

namespace platform {

// The run reads single keys, so while it runs the terminal is without echo
// and line editing. The terminal belongs to the user: the run changes it
// only while it is the terminal's foreground job, gives the settings back
// on every way out, on Ctrl-Z and on the interrupting signals, and gives them
// back only while the run's mode is still in force, so that a pager or the
// shell that changed them since keeps its own.
namespace {

struct TerminalState {
    bool attached = false;             // the run took the keyboard at the start
    bool runModeOn = false;            // the run set its mode and has not given the user's back since
    termios userSettings{};            // given back on the way out and on a stop
    termios runSettings{};             // the keyboard mode as the terminal holds it
    volatile sig_atomic_t paused = 0;  // continued in the background
};
TerminalState terminal;

bool inForeground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

bool sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

bool runSettingsInForce() {
    termios now{};
    return tcgetattr(STDIN_FILENO, &now) == 0 && sameSettings(now, terminal.runSettings);
}

// Single keys as they are typed, without echo; Ctrl-C and Ctrl-Z still work.
termios keyboardModeOf(const termios& settings) {
    termios keys = settings;
    keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    keys.c_cc[VMIN] = 0;
    keys.c_cc[VTIME] = 0;
    return keys;
}

// Takes the terminal's present settings as the user's and sets the run's
// mode over them, unless the run's mode is still in force. Foreground only.
void applyKeyboardMode() {
    termios now{};
    if (tcgetattr(STDIN_FILENO, &now) != 0) return;
    if (terminal.runModeOn && sameSettings(now, terminal.runSettings)) return;
    terminal.userSettings = now;
    termios keys = keyboardModeOf(now);
    tcsetattr(STDIN_FILENO, TCSANOW, &keys);
    // The driver may keep some settings as they were: remember what holds.
    if (tcgetattr(STDIN_FILENO, &terminal.runSettings) != 0) terminal.runSettings = keys;
    terminal.runModeOn = true;
}

// Ctrl-Z: the user's settings go back before the job stops.
void onStop(int) {
    int savedError = errno;
    restoreTerminal();
    signal(SIGTSTP, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    raise(SIGTSTP);  // the job stops here until it is continued
    installHandler(SIGTSTP, onStop);
    // An orphaned job is not stopped at all: it goes on in the foreground.
    if (inForeground()) applyKeyboardMode();
    errno = savedError;
}

// fg sets the run's mode again; bg leaves the terminal to the shell, and
// the keyboard is not read until the job is back in the foreground.
void onContinue(int) {
    int savedError = errno;
    if (inForeground()) {
        applyKeyboardMode();
        terminal.paused = 0;
    } else {
        terminal.paused = 1;
    }
    errno = savedError;
}

bool ownsForegroundTerminal() { return isatty(STDIN_FILENO) == 1 && inForeground(); }

// A console that feeds a pipe may feed a pager, which reads the same
// keyboard: then the keys belong to it, and the run reads none.
bool consoleFeedsAPipe() {
    struct stat status {};
    return fstat(STDOUT_FILENO, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
}

}  // namespace

void restoreTerminal() {
    if (!terminal.attached || !terminal.runModeOn || !inForeground()) return;
    // Settings another program made since are its own: they stay.
    if (runSettingsInForce()) tcsetattr(STDIN_FILENO, TCSANOW, &terminal.userSettings);
    terminal.runModeOn = false;
}

bool takeTerminal() {
    if (terminal.attached) return true;
    if (!ownsForegroundTerminal() || consoleFeedsAPipe()) return false;
    sigset_t previous;
    blockAllSignals(previous);
    terminal = TerminalState{};
    applyKeyboardMode();
    terminal.attached = true;
    // A read that the terminal refuses to a background job must fail, not stop it.
    signal(SIGTTIN, SIG_IGN);
    if (!ignoredAtStart(SIGTSTP)) installHandler(SIGTSTP, onStop);
    installHandler(SIGCONT, onContinue);
    unblockSignals(previous);
    return true;
}

bool terminalTaken() { return terminal.attached; }

bool terminalReadable() { return terminal.attached && terminal.paused == 0; }

void retakeTerminalInForeground() {
    if (!terminal.attached || terminal.paused == 0 || !inForeground()) return;
    sigset_t previous;
    blockAllSignals(previous);
    applyKeyboardMode();
    terminal.paused = 0;
    unblockSignals(previous);
}

void releaseTerminal() {
    restoreTerminal();
    terminal.attached = false;
}

}  // namespace platform
