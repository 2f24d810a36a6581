// The signals that end the run, the unfinished MIDI file they remove, the
// standard descriptors a run starts without, and the process end.
//
// Signals. Three handlers: onStop (Ctrl-Z) and onContinue (fg, bg) in
// terminal.cpp, and onInterrupt (the ending signals, from Ctrl-C to SIGPROF)
// here. They touch two records: `terminal` (the user's and the run's
// settings, and whether the run's mode is on) and `unfinished` (the MIDI
// file being written). The main flow writes either only with every signal
// blocked (takeTerminal, watchUnfinishedFile, endProcess), or by one store
// to a volatile word (forgetUnfinishedFile, clearing the path): a handler
// never sees a record half written. Every handler runs with all signals
// blocked, so no handler runs inside another. They call only
// async-signal-safe functions (tcgetattr, tcsetattr, tcgetpgrp, getpgrp,
// fstatat, unlinkat, memcmp, sigaction and its kind, raise) and keep errno as
// they found it. SIGPIPE and SIGXFSZ have no handler: they are ignored, and
// the failed write says what happened.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdlib>

#include "platform/host.h"
#include "platform/platform.h"
#include "platform/testing.h"

namespace platform {

// ---- Start-up and interruption ---------------------------------------------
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

void blockAllSignals(sigset_t& previous) {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &previous);
}

void unblockSignals(const sigset_t& previous) { sigprocmask(SIG_SETMASK, &previous, nullptr); }

namespace {

// The MIDI file being written, removed if a signal or a failure ends the run.
struct UnfinishedFile {
    const char* volatile name = nullptr;
    int folder = -1;
    dev_t device = 0;
    ino_t inode = 0;
    void (*unremoved)(int error) = nullptr;
};
UnfinishedFile unfinished;

// Only the regular file the run created goes: never whatever has taken its
// name since. False when it is there and stays.
bool removeUnfinishedFile() {
    const char* name = unfinished.name;
    if (name == nullptr) return true;
    struct stat status {};
    if (fstatat(unfinished.folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) return true;
    if (status.st_dev != unfinished.device || status.st_ino != unfinished.inode) return true;
    return unlinkat(unfinished.folder, name, 0) == 0 || errno == ENOENT;
}

// At the end of a run that failed: the file removed, or its report.
void removeOrReportUnfinishedFile() {
    if (!removeUnfinishedFile() && unfinished.unremoved != nullptr) unfinished.unremoved(errno);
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
    if (signalsHeld) return;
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

void watchUnfinishedFile(int folder, const char* name, int file, void (*unremoved)(int error)) {
    struct stat status {};
    if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) return;
    sigset_t previous;
    blockAllSignals(previous);
    unfinished.folder = folder;
    unfinished.device = status.st_dev;
    unfinished.inode = status.st_ino;
    unfinished.unremoved = unremoved;
    unfinished.name = name;
    unblockSignals(previous);
}

void forgetUnfinishedFile() { unfinished.name = nullptr; }

// ---- Process end -----------------------------------------------------------
namespace {
std::jmp_buf* processEndTrap = nullptr;
std::jmp_buf* failedSongTrap = nullptr;
}  // namespace

void trapProcessEnd(std::jmp_buf* trap) { processEndTrap = trap; }

void trapFailedSong(std::jmp_buf* trap) { failedSongTrap = trap; }

void endProcess(int status) {
    if (failedSongTrap != nullptr && status != 0) {
        std::jmp_buf* trap = failedSongTrap;
        failedSongTrap = nullptr;
        removeOrReportUnfinishedFile();
        forgetUnfinishedFile();
        releaseEndingSignals();  // the jump back keeps the signal mask
        std::longjmp(*trap, status);
    }
    if (processEndTrap != nullptr) {
        removeOrReportUnfinishedFile();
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
    removeOrReportUnfinishedFile();
    consoleFlush();
    forgetUnfinishedFile();
    releaseTerminal();
    unblockSignals(previous);
    std::exit(status);
}

}  // namespace platform
