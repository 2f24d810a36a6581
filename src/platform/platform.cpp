#include "platform/platform.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

// ---- Console -------------------------------------------------------------
namespace {

// Room for any one message: a message names at most two files, and Linux
// passes no argument longer than 128 KiB.
constexpr std::size_t consoleBufferSize = 2 * 128 * 1024 + 4096;
char consoleBuffer[consoleBufferSize];
std::size_t consoleFill = 0;
int consoleDescriptor = STDOUT_FILENO;
ConsoleSink consoleSink = nullptr;

void writeAll(int descriptor, const char* data, std::size_t length) {
    while (length > 0) {
        ssize_t written = ::write(descriptor, data, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // nowhere left to say anything
        data += written;
        length -= static_cast<std::size_t>(written);
    }
}

}  // namespace

void consoleFlush() {
    if (consoleFill == 0) return;
    int savedError = errno;  // an error message may still need errno
    writeAll(consoleDescriptor, consoleBuffer, consoleFill);
    consoleFill = 0;
    errno = savedError;
}

namespace {

void consoleWrite(const char* text, std::size_t length) {
    if (consoleSink != nullptr) {
        consoleSink(text, length);
        return;
    }
    if (length > consoleBufferSize - consoleFill) {
        consoleFlush();
        if (length > consoleBufferSize) {
            writeAll(consoleDescriptor, text, length);
            return;
        }
    }
    std::memcpy(consoleBuffer + consoleFill, text, length);
    consoleFill += length;
}

}  // namespace

void consoleText(const char* text) { consoleWrite(text, std::strlen(text)); }

void consoleText(const char* text, std::size_t length) { consoleWrite(text, length); }

void consoleVprintf(const char* format, std::va_list arguments) {
    char local[512];
    std::va_list again;
    va_copy(again, arguments);
    int needed = std::vsnprintf(local, sizeof local, format, arguments);
    if (needed >= 0 && static_cast<std::size_t>(needed) < sizeof local) {
        consoleWrite(local, static_cast<std::size_t>(needed));
    } else if (needed >= 0) {
        // Long file names are shown whole, formatted straight into the
        // emptied console buffer: nothing is allocated.
        consoleFlush();
        std::size_t length = std::min(static_cast<std::size_t>(needed), consoleBufferSize - 1);
        std::vsnprintf(consoleBuffer, length + 1, format, again);
        if (consoleSink != nullptr) {
            consoleSink(consoleBuffer, length);
        } else {
            consoleFill = length;
        }
    }
    va_end(again);
}

void consolePrintf(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    consoleVprintf(format, arguments);
    va_end(arguments);
}

namespace {
char sinkSpace[4096];  // text bound for a sink is built here
}

char* consoleSpace(std::size_t length) {
    if (consoleSink != nullptr) return sinkSpace;
    if (length > consoleBufferSize - consoleFill) consoleFlush();
    return consoleBuffer + consoleFill;
}

void consoleCommit(const char* end) {
    if (consoleSink != nullptr) {
        consoleSink(sinkSpace, static_cast<std::size_t>(end - sinkSpace));
        return;
    }
    consoleFill = static_cast<std::size_t>(end - consoleBuffer);
}

void captureConsole(ConsoleSink sink) {
    consoleFlush();
    consoleSink = sink;
}

void setConsoleDescriptor(int descriptor) {
    consoleFlush();
    consoleDescriptor = descriptor;
}

// ---- Terminal and keyboard -----------------------------------------------
// The run reads single keys, so while it runs the terminal is without echo
// and line editing. The terminal belongs to the user: the run changes it
// only while it is the terminal's foreground job, gives the settings back
// on every way out, on Ctrl-Z and on the interrupting signals, and gives them
// back only while the run's mode is still in force, so that a pager or the
// shell that changed them since keeps its own.
namespace {

constexpr int escapeKey = 27;
// What readKey gives for a whole escape sequence (an arrow, function or Alt
// key): like the extended keys of a PC keyboard, never 27.
constexpr int sequenceKey = 0;
// A terminal sends an escape sequence in one write: a 27 with more bytes
// behind it within this time is one key.
constexpr int sequenceMilliseconds = 50;

const Keyboard* keyboardReplacement = nullptr;
bool terminalAttached = false;             // the run set its keyboard mode at the start
termios userSettings{};                    // given back on the way out and on a stop
termios runSettings{};                     // the keyboard mode as the terminal holds it
volatile sig_atomic_t keyboardPaused = 0;  // continued in the background
int heldKey = -1;
unsigned pollsSinceLook = 0;
timespec lastLook{};

// Decoding runs far faster than keys arrive, so the terminal is looked at
// no more than once a millisecond, and the clock only every 64th poll.
constexpr unsigned pollsPerClockRead = 64;
constexpr long lookIntervalNanoseconds = 1'000'000;

bool inForeground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

bool sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

bool runModeInForce() {
    termios now{};
    return tcgetattr(STDIN_FILENO, &now) == 0 && sameSettings(now, runSettings);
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
    if (tcgetattr(STDIN_FILENO, &now) != 0 || sameSettings(now, runSettings)) return;
    userSettings = now;
    termios keys = keyboardModeOf(now);
    tcsetattr(STDIN_FILENO, TCSANOW, &keys);
    // The driver may keep some settings as they were: remember what holds.
    if (tcgetattr(STDIN_FILENO, &runSettings) != 0) runSettings = keys;
}

// Async-signal-safe, as everything the signal handlers below call.
void restoreTerminal() {
    if (!terminalAttached || !inForeground() || !runModeInForce()) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &userSettings);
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
        keyboardPaused = 0;
    } else {
        keyboardPaused = 1;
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

// Looks at the terminal now, keeping one waiting key in hand.
bool lookForKey() {
    if (heldKey >= 0) return true;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, 0) <= 0 || (input.revents & POLLIN) == 0) return false;
    unsigned char key = 0;
    if (::read(STDIN_FILENO, &key, 1) != 1) return false;
    heldKey = key;
    return true;
}

// Reads the rest of an escape sequence, if more bytes follow the 27 soon.
bool discardSequence() {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, sequenceMilliseconds) <= 0 || (input.revents & POLLIN) == 0) return false;
    unsigned char rest[32];
    while (::read(STDIN_FILENO, rest, sizeof rest) == static_cast<ssize_t>(sizeof rest)) {
    }
    return true;
}

bool lookIsDue() {
    if (++pollsSinceLook < pollsPerClockRead) return false;
    pollsSinceLook = 0;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    long elapsed = (now.tv_sec - lastLook.tv_sec) * 1'000'000'000L + (now.tv_nsec - lastLook.tv_nsec);
    if (elapsed < lookIntervalNanoseconds) return false;
    lastLook = now;
    return true;
}

bool keyboardReadable() { return terminalAttached && keyboardPaused == 0; }

}  // namespace

void startKeyboard() {
    if (keyboardReplacement != nullptr || terminalAttached) return;
    if (!ownsForegroundTerminal() || consoleFeedsAPipe()) return;
    // The handlers must not see the settings half taken.
    sigset_t all, previous;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &previous);
    runSettings = termios{};
    applyKeyboardMode();
    terminalAttached = true;
    // A read that the terminal refuses to a background job must fail, not stop it.
    signal(SIGTTIN, SIG_IGN);
    installHandler(SIGTSTP, onStop);
    installHandler(SIGCONT, onContinue);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

bool keyboardPresent() { return keyboardReplacement != nullptr || terminalAttached; }

bool keyWaiting() {
    if (keyboardReplacement != nullptr) return keyboardReplacement->keyWaiting();
    if (!keyboardReadable()) return false;
    if (heldKey >= 0) return true;
    return lookIsDue() && lookForKey();
}

int readKey() {
    if (keyboardReplacement != nullptr) return keyboardReplacement->readKey();
    if (!keyboardReadable() || !lookForKey()) return -1;
    int key = heldKey;
    heldKey = -1;
    if (key == escapeKey && discardSequence()) return sequenceKey;
    return key;
}

void discardWaitingKeys() {
    if (keyboardReplacement != nullptr) {
        while (keyboardReplacement->keyWaiting()) keyboardReplacement->readKey();
        return;
    }
    if (!keyboardReadable()) return;
    while (lookForKey()) heldKey = -1;
}

void replaceKeyboard(const Keyboard* keyboard) { keyboardReplacement = keyboard; }

// ---- Start-up and interruption ----------------------------------------------
namespace {

// The MIDI file being written, removed if a signal ends the run.
const char* volatile unfinishedPath = nullptr;
dev_t unfinishedDevice = 0;
ino_t unfinishedInode = 0;

// Only the regular file the run created goes: never a device, a FIFO, or
// whatever has taken its name since (a symbolic link named it: kept too).
void removeUnfinishedFile() {
    const char* path = unfinishedPath;
    if (path == nullptr) return;
    struct stat status {};
    if (lstat(path, &status) != 0 || !S_ISREG(status.st_mode)) return;
    if (status.st_dev != unfinishedDevice || status.st_ino != unfinishedInode) return;
    unlink(path);
}

// Ctrl-C and its kind: the terminal back, no half-written MIDI file, and
// the end by the same signal, so that a shell loop stops too.
void onInterrupt(int signalNumber) {
    restoreTerminal();
    removeUnfinishedFile();
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);  // delivered as the handler returns
}

void openStandardDescriptors() {
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number, which is this one: the lower ones are open.
        int opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != descriptor) ::close(opened);
    }
}

}  // namespace

void startHost() {
    openStandardDescriptors();
    // A reader that goes away (scorvert -v ... | head) ends the run by SIGPIPE.
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) installHandler(signalNumber, onInterrupt);
}

void watchUnfinishedFile(const char* path, int file) {
    struct stat status {};
    if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) return;
    sigset_t all, previous;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &previous);
    unfinishedDevice = status.st_dev;
    unfinishedInode = status.st_ino;
    unfinishedPath = path;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void forgetUnfinishedFile() { unfinishedPath = nullptr; }

// ---- Heap ----------------------------------------------------------------
namespace {

// Room for the largest score with its slack plus one output buffer, and more.
constexpr std::size_t arenaSize = 256 * 1024;
constexpr std::size_t blockAlignment = 16;
constexpr std::size_t maximumBlocks = 8;

struct HeapBlock {
    std::size_t offset;
    bool released;
};

alignas(blockAlignment) unsigned char arena[arenaSize];
std::size_t arenaLimit = arenaSize;
std::size_t arenaTop = 0;
std::array<HeapBlock, maximumBlocks> blocks{};
std::size_t blockCount = 0;

}  // namespace

void* heapAllocate(std::size_t size) {
    std::size_t rounded = (size + blockAlignment - 1) / blockAlignment * blockAlignment;
    if (blockCount == maximumBlocks || rounded > arenaLimit - arenaTop) return nullptr;
    blocks[blockCount++] = HeapBlock{arenaTop, false};
    void* block = arena + arenaTop;
    arenaTop += rounded;
    return block;
}

void heapRelease(void* block) {
    std::size_t offset = static_cast<std::size_t>(static_cast<unsigned char*>(block) - arena);
    for (std::size_t i = 0; i < blockCount; ++i) {
        if (blocks[i].offset == offset) blocks[i].released = true;
    }
    // Only the top of the stack can shrink; a block below it stays counted.
    while (blockCount > 0 && blocks[blockCount - 1].released) {
        arenaTop = blocks[--blockCount].offset;
    }
}

std::uint32_t heapFree() { return static_cast<std::uint32_t>(arenaLimit - arenaTop); }

void setHeapLimit(std::size_t bytes) { arenaLimit = (bytes == 0 || bytes > arenaSize) ? arenaSize : bytes; }

void resetHeap() {
    arenaTop = 0;
    blockCount = 0;
}

// ---- Files ---------------------------------------------------------------
namespace {

int openWithFlags(const char* path, int flags) {
    int file;
    do {
        file = ::open(path, flags | O_CLOEXEC, 0666);
    } while (file < 0 && errno == EINTR);
    if (file < 0) return -1;
    // A directory opened for reading is refused at the open, as for writing.
    struct stat status {};
    if (fstat(file, &status) == 0 && S_ISDIR(status.st_mode)) {
        ::close(file);
        errno = EISDIR;
        return -1;
    }
    return file;
}

}  // namespace

int openForReading(const char* path) { return openWithFlags(path, O_RDONLY); }
int openForReadWrite(const char* path) { return openWithFlags(path, O_RDWR); }
int createForWriting(const char* path) { return openWithFlags(path, O_RDWR | O_CREAT | O_TRUNC); }

long readFile(int file, void* buffer, std::size_t count) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        ssize_t got = ::read(file, bytes + done, count - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;  // end of file
        done += static_cast<std::size_t>(got);
    }
    return static_cast<long>(done);
}

namespace {

// Writes count bytes at offset, or at the file position when offset is -1.
std::size_t writeWhole(int file, const void* buffer, std::size_t count, std::int64_t offset) {
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        ssize_t put = offset < 0 ? ::write(file, bytes + done, count - done)
                                 : ::pwrite(file, bytes + done, count - done, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) break;
        if (put == 0) {
            errno = ENOSPC;  // no progress and no error: the device is full
            break;
        }
        done += static_cast<std::size_t>(put);
    }
    return done;
}

}  // namespace

std::size_t writeFile(int file, const void* buffer, std::size_t count) { return writeWhole(file, buffer, count, -1); }

std::size_t writeFilePair(int file, const void* first, std::size_t firstCount, const void* second,
                          std::size_t secondCount) {
    iovec parts[2] = {{const_cast<void*>(first), firstCount}, {const_cast<void*>(second), secondCount}};
    ssize_t put = -1;
    do {
        put = ::writev(file, parts, 2);
    } while (put < 0 && errno == EINTR);
    if (put < 0) return 0;
    // What a short write left goes on as single writes.
    auto done = static_cast<std::size_t>(put);
    if (done < firstCount) {
        done += writeFile(file, static_cast<const unsigned char*>(first) + done, firstCount - done);
        if (done < firstCount) return done;
    }
    std::size_t ofSecond = done - firstCount;
    return firstCount + ofSecond +
           writeFile(file, static_cast<const unsigned char*>(second) + ofSecond, secondCount - ofSecond);
}

std::size_t writeFileAt(int file, const void* buffer, std::size_t count, std::int64_t offset) {
    return writeWhole(file, buffer, count, offset);
}

bool seekFile(int file, std::int64_t offset) { return ::lseek(file, static_cast<off_t>(offset), SEEK_SET) == offset; }

std::int64_t filePosition(int file) { return ::lseek(file, 0, SEEK_CUR); }

bool closeFile(int file) {
    // After EINTR the descriptor is already gone on Linux: never close twice.
    return ::close(file) == 0 || errno == EINTR;
}

bool sameFile(int file, const char* path) {
    struct stat opened {
    }, named{};
    if (fstat(file, &opened) != 0 || stat(path, &named) != 0) return false;
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

bool pathExists(const char* path) {
    struct stat status {};
    return stat(path, &status) == 0;
}

bool isConsoleFile(const char* path) {
    struct stat console {
    }, named{};
    if (fstat(STDOUT_FILENO, &console) != 0 || !S_ISREG(console.st_mode) || stat(path, &named) != 0) return false;
    return console.st_dev == named.st_dev && console.st_ino == named.st_ino;
}

long readFileStart(const char* path, void* buffer, std::size_t count) {
    // Never waits on a FIFO, and reads nothing but a regular file.
    int file = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) return -1;
    struct stat status {};
    long got = -1;
    if (fstat(file, &status) == 0 && S_ISREG(status.st_mode)) got = readFile(file, buffer, count);
    ::close(file);
    return got;
}

int lastError() { return errno; }

// ---- Process end ---------------------------------------------------------
namespace {
std::jmp_buf* processEndTrap = nullptr;
}

void trapProcessEnd(std::jmp_buf* trap) { processEndTrap = trap; }

void endProcess(int status) {
    if (processEndTrap != nullptr) {
        forgetUnfinishedFile();
        consoleFlush();
        std::longjmp(*processEndTrap, status + 1);
    }
    static bool ending = false;
    if (ending) std::_Exit(status);
    ending = true;
    consoleFlush();
    restoreTerminal();
    std::exit(status);
}

}  // namespace platform
