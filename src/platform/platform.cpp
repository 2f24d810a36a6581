#include "platform/platform.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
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

// ---- Keyboard ------------------------------------------------------------
namespace {

const Keyboard* keyboardReplacement = nullptr;
bool terminalAttached = false;
termios savedTerminal;
int heldKey = -1;
unsigned pollsSinceLook = 0;
timespec lastLook{};

// Decoding runs far faster than keys arrive, so the terminal is looked at
// no more than once a millisecond, and the clock only every 64th poll.
constexpr unsigned pollsPerClockRead = 64;
constexpr long lookIntervalNanoseconds = 1'000'000;

void restoreTerminal() {
    if (!terminalAttached) return;
    // A job moved to the background must not be stopped while it restores.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGTTOU, &ignore, &previous);
    tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    sigaction(SIGTTOU, &previous, nullptr);
}

void restoreAndRaise(int signalNumber) {
    restoreTerminal();
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

void installTerminalGuards() {
    struct sigaction action {};
    action.sa_handler = restoreAndRaise;
    sigemptyset(&action.sa_mask);
    // A reader that goes away (scorvert -v ... | head) ends the run by SIGPIPE.
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaction(signalNumber, &action, nullptr);
    // The keyboard is read only when a key is waiting; a read that the
    // terminal refuses must fail, not stop the job.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGTTIN, &ignore, nullptr);
}

bool ownsForegroundTerminal() { return isatty(STDIN_FILENO) == 1 && tcgetpgrp(STDIN_FILENO) == getpgrp(); }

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

}  // namespace

void startKeyboard() {
    if (keyboardReplacement != nullptr || terminalAttached) return;
    if (!ownsForegroundTerminal() || tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
    terminalAttached = true;
    installTerminalGuards();
    termios keys = savedTerminal;
    keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    keys.c_cc[VMIN] = 0;
    keys.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &keys);
}

bool keyboardPresent() { return keyboardReplacement != nullptr || terminalAttached; }

bool keyWaiting() {
    if (keyboardReplacement != nullptr) return keyboardReplacement->keyWaiting();
    if (!terminalAttached) return false;
    if (heldKey >= 0) return true;
    return lookIsDue() && lookForKey();
}

int readKey() {
    if (keyboardReplacement != nullptr) return keyboardReplacement->readKey();
    if (!terminalAttached || !lookForKey()) return -1;
    int key = heldKey;
    heldKey = -1;
    return key;
}

void discardWaitingKeys() {
    if (keyboardReplacement != nullptr) {
        while (keyboardReplacement->keyWaiting()) keyboardReplacement->readKey();
        return;
    }
    if (!terminalAttached) return;
    while (lookForKey()) heldKey = -1;
}

void replaceKeyboard(const Keyboard* keyboard) { keyboardReplacement = keyboard; }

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

std::size_t writeFile(int file, const void* buffer, std::size_t count) {
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        ssize_t put = ::write(file, bytes + done, count - done);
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

int lastError() { return errno; }

// ---- Process end ---------------------------------------------------------
namespace {
std::jmp_buf* processEndTrap = nullptr;
}

void trapProcessEnd(std::jmp_buf* trap) { processEndTrap = trap; }

void endProcess(int status) {
    if (processEndTrap != nullptr) {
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
