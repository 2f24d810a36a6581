// The keyboard, the terminal's settings, the signals that stop or end the
// run, the unfinished MIDI file those signals remove, and the process end.
//
// Signals. Everything a handler can reach is in this file. Three handlers:
// onStop (Ctrl-Z), onContinue (fg, bg) and onInterrupt (the ending signals,
// from Ctrl-C to SIGPROF). They touch two records: `terminal` (the user's
// and the run's settings, and whether the run's mode is on) and
// `unfinished` (the MIDI file being written). The main flow writes either
// only with every signal blocked (startKeyboard, watchUnfinishedFile,
// endProcess), or by one store to a volatile word (forgetUnfinishedFile,
// clearing the path): a handler never sees a record half written. Every
// handler runs with all signals blocked, so no handler runs inside another.
// They call only async-signal-safe functions (tcgetattr, tcsetattr,
// tcgetpgrp, getpgrp, lstat, unlink, memcmp, sigaction and its kind, raise)
// and keep errno as they found it. SIGPIPE and SIGXFSZ have no handler: they
// are ignored, and the failed write says what happened.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/platform.h"
#include "platform/testing.h"

namespace platform {

// ---- Terminal --------------------------------------------------------------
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

void restoreTerminal() {
    if (!terminal.attached || !terminal.runModeOn || !inForeground()) return;
    // Settings another program made since are its own: they stay.
    if (runSettingsInForce()) tcsetattr(STDIN_FILENO, TCSANOW, &terminal.userSettings);
    terminal.runModeOn = false;
}

bool ignoredAtStart(int signalNumber) {
    struct sigaction present {};
    return sigaction(signalNumber, nullptr, &present) == 0 && present.sa_handler == SIG_IGN;
}

void installHandler(int signalNumber, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    // No handler runs inside another: each sees the terminal settings whole.
    sigfillset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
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

void blockAllSignals(sigset_t& previous) {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &previous);
}

void unblockSignals(const sigset_t& previous) { sigprocmask(SIG_SETMASK, &previous, nullptr); }

}  // namespace

// ---- Keyboard --------------------------------------------------------------
namespace {

constexpr int escapeKey = 27;
// What readKey gives for a whole escape sequence (an arrow, function or Alt
// key): like the extended keys of a PC keyboard, never 27.
constexpr int sequenceKey = 0;
// A terminal sends an escape sequence in one write: a 27 with more bytes
// behind it within this time is one key.
constexpr int sequenceMilliseconds = 50;
// Decoding runs far faster than keys arrive, so the terminal is looked at
// no more than once a millisecond, and the clock only every 64th poll.
constexpr unsigned pollsPerClockRead = 64;
constexpr long lookIntervalNanoseconds = 1'000'000;

// Read by the main flow alone.
struct KeyInput {
    const Keyboard* replacement = nullptr;
    int heldKey = -1;
    timespec lastLook{};
};
KeyInput keys;

// Looks at the terminal now, keeping one waiting key in hand.
bool lookForKey() {
    if (keys.heldKey >= 0) return true;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, 0) <= 0 || (input.revents & POLLIN) == 0) return false;
    unsigned char key = 0;
    if (::read(STDIN_FILENO, &key, 1) != 1) return false;
    keys.heldKey = key;
    return true;
}

// The next byte of an escape sequence, if one comes within its time.
bool nextSequenceByte(unsigned char& byte) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, sequenceMilliseconds) <= 0 || (input.revents & POLLIN) == 0) return false;
    return ::read(STDIN_FILENO, &byte, 1) == 1;
}

bool isFinalByte(unsigned char byte) { return byte >= 0x40 && byte <= 0x7E; }

// Reads the rest of one escape sequence, if more bytes follow the 27 soon:
// a CSI sequence up to its final byte (arrows, function keys), an SS3 one
// and its byte, or one byte (an Alt key). A 27 is never part of one: kept
// as the next key, so that an Esc typed after another key, or twice while
// the run could not read, still halts. What follows the sequence waits.
bool discardSequence() {
    unsigned char byte = 0;
    if (!nextSequenceByte(byte)) return false;
    if (byte == escapeKey) {
        keys.heldKey = byte;
        return false;
    }
    if (byte == '[') {
        while (nextSequenceByte(byte) && byte != escapeKey && byte >= 0x20 && !isFinalByte(byte)) {
        }
    } else if (byte == 'O') {
        nextSequenceByte(byte);
    }
    if (byte == escapeKey) keys.heldKey = byte;
    return true;
}

// Every pollsPerClockRead-th poll reads the clock.
bool lookIsDue() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    long elapsed = (now.tv_sec - keys.lastLook.tv_sec) * 1'000'000'000L + (now.tv_nsec - keys.lastLook.tv_nsec);
    if (elapsed < lookIntervalNanoseconds) return false;
    keys.lastLook = now;
    return true;
}

bool keyboardReadable() { return terminal.attached && terminal.paused == 0; }

}  // namespace

void startKeyboard() {
    if (keys.replacement != nullptr || terminal.attached) return;
    if (!ownsForegroundTerminal() || consoleFeedsAPipe()) return;
    sigset_t previous;
    blockAllSignals(previous);
    terminal = TerminalState{};
    pollsBeforeLook = 1;
    applyKeyboardMode();
    terminal.attached = true;
    // A read that the terminal refuses to a background job must fail, not stop it.
    signal(SIGTTIN, SIG_IGN);
    if (!ignoredAtStart(SIGTSTP)) installHandler(SIGTSTP, onStop);
    installHandler(SIGCONT, onContinue);
    unblockSignals(previous);
}

bool keyboardPresent() { return keys.replacement != nullptr || terminal.attached; }

unsigned pollsBeforeLook = 1;

bool lookForWaitingKey() {
    pollsBeforeLook = 1;
    if (keys.replacement != nullptr) return keys.replacement->keyWaiting();
    if (!keyboardReadable()) return false;
    if (keys.heldKey >= 0) return true;
    pollsBeforeLook = pollsPerClockRead;
    if (!lookIsDue() || !lookForKey()) return false;
    pollsBeforeLook = 1;  // the key stays in hand until it is read
    return true;
}

int readKey() {
    if (keys.replacement != nullptr) return keys.replacement->readKey();
    if (!keyboardReadable() || !lookForKey()) return -1;
    int key = keys.heldKey;
    keys.heldKey = -1;
    if (key == escapeKey && discardSequence()) return sequenceKey;
    return key;
}

void discardWaitingKeys() {
    if (keys.replacement != nullptr) {
        while (keys.replacement->keyWaiting()) keys.replacement->readKey();
        return;
    }
    if (!keyboardReadable()) return;
    while (lookForKey()) keys.heldKey = -1;
}

void replaceKeyboard(const Keyboard* keyboard) {
    keys.replacement = keyboard;
    pollsBeforeLook = 1;
}

// ---- Start-up and interruption ---------------------------------------------
namespace {

// The MIDI file being written, removed if a signal ends the run.
struct UnfinishedFile {
    const char* volatile path = nullptr;
    dev_t device = 0;
    ino_t inode = 0;
};
UnfinishedFile unfinished;

// Only the regular file the run created goes: never whatever has taken its
// name since.
void removeUnfinishedFile() {
    const char* path = unfinished.path;
    if (path == nullptr) return;
    struct stat status {};
    if (lstat(path, &status) != 0 || !S_ISREG(status.st_mode)) return;
    if (status.st_dev != unfinished.device || status.st_ino != unfinished.inode) return;
    unlink(path);
}

// Ctrl-C and its kind: the terminal back, no half-written MIDI file, and
// the end by the same signal, so that a shell loop stops too.
void onInterrupt(int signalNumber) {
    int savedError = errno;
    restoreTerminal();
    removeUnfinishedFile();
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);  // delivered as the handler returns
    errno = savedError;
}

// The signals that end a run unless the run was started with them ignored
// (nohup, or a script's background job): each gives the terminal back and
// removes the unfinished file first.
constexpr int endingSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGXCPU,
                                 SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF};

// Without /dev/null (a bare chroot), a closed standard descriptor is filled
// with one end of a pipe whose other end is closed: input reads its end at
// once, output fails, and no file the run opens can take the number.
void fillWithDeadPipe(int descriptor) {
    int ends[2];
    if (pipe(ends) != 0) return;
    int kept = descriptor == STDIN_FILENO ? ends[0] : ends[1];
    int other = kept == ends[0] ? ends[1] : ends[0];
    if (kept != descriptor) {
        dup2(kept, descriptor);  // closes the other end if it had the number
        ::close(kept);
    }
    if (other != descriptor) ::close(other);
}

void openStandardDescriptors() {
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number, which is this one: the lower ones are open.
        int opened = ::open("/dev/null", O_RDWR);
        if (opened < 0) {
            fillWithDeadPipe(descriptor);
        } else if (opened != descriptor) {
            ::close(opened);
        }
    }
}

void endingSignalSet(sigset_t& set) {
    sigemptyset(&set);
    for (int signalNumber : endingSignals) sigaddset(&set, signalNumber);
}

sigset_t heldSignals;  // the mask before holdEndingSignals
bool signalsHeld = false;

}  // namespace

void startHost() {
    openStandardDescriptors();
    // A reader that leaves the console early (scorvert ... | head) costs the
    // console, never the MIDI file; a file over the size limit is a failed
    // write with its message.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    for (int signalNumber : endingSignals) {
        if (!ignoredAtStart(signalNumber)) installHandler(signalNumber, onInterrupt);
    }
}

void holdEndingSignals() {
    sigset_t ending;
    endingSignalSet(ending);
    sigprocmask(SIG_BLOCK, &ending, &heldSignals);
    signalsHeld = true;
}

void releaseEndingSignals() {
    if (!signalsHeld) return;
    signalsHeld = false;
    sigprocmask(SIG_SETMASK, &heldSignals, nullptr);
}

void watchUnfinishedFile(const char* path, int file) {
    struct stat status {};
    if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) return;
    sigset_t previous;
    blockAllSignals(previous);
    unfinished.device = status.st_dev;
    unfinished.inode = status.st_ino;
    unfinished.path = path;
    unblockSignals(previous);
}

void forgetUnfinishedFile() { unfinished.path = nullptr; }

// ---- Process end -----------------------------------------------------------
namespace {
std::jmp_buf* processEndTrap = nullptr;
}

void trapProcessEnd(std::jmp_buf* trap) { processEndTrap = trap; }

void endProcess(int status) {
    if (processEndTrap != nullptr) {
        removeUnfinishedFile();
        forgetUnfinishedFile();
        releaseEndingSignals();  // the jump back keeps the signal mask
        consoleFlush();
        std::longjmp(*processEndTrap, status + 1);
    }
    static bool ending = false;
    if (ending) std::_Exit(status);
    ending = true;
    consoleFlush();
    // A Ctrl-Z now must not set the run's mode again behind the restore.
    sigset_t previous;
    blockAllSignals(previous);
    // A file not finished by now never reaches its name.
    removeUnfinishedFile();
    forgetUnfinishedFile();
    restoreTerminal();
    terminal.attached = false;
    unblockSignals(previous);
    std::exit(status);
}

}  // namespace platform
