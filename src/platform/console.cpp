// The console: buffered text for standard output (or a test's sink), the
// formatting of messages into it without allocating, and the names it shows.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/testing.h"

namespace platform {
namespace {

// Room for any one message: a message names at most two files, and Linux
// passes no argument longer than 128 KiB.
constexpr std::size_t consoleBufferSize = 2 * 128 * 1024 + 4096;
SCORVERT_LARGE_BUFFER char consoleBuffer[consoleBufferSize];
std::size_t consoleFill = 0;
int consoleDescriptor = STDOUT_FILENO;
ConsoleSink consoleSink = nullptr;
SCORVERT_LARGE_BUFFER char sinkSpace[4096];  // text bound for a sink is built here
// The console is a side channel: once its reader has gone, the run goes on
// without it and nothing more is written or formatted.
bool quiet = false;

// A standard output left non-blocking by whoever shared it is waited on.
bool waitUntilWritable(int descriptor) {
    pollfd output{descriptor, POLLOUT, 0};
    int ready;
    do {
        ready = poll(&output, 1, -1);
    } while (ready < 0 && errno == EINTR);
    return ready == 1 && (output.revents & (POLLERR | POLLNVAL)) == 0;
}

void writeAll(int descriptor, const char* data, std::size_t length) {
    while (length > 0 && !quiet) {
        ssize_t written = ::write(descriptor, data, length);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitUntilWritable(descriptor)) continue;
        if (written < 0 && errno == EPIPE) quiet = true;
        if (written <= 0) return;  // nowhere left to say anything
        data += written;
        length -= static_cast<std::size_t>(written);
    }
}

void consoleWrite(const char* text, std::size_t length) {
    if (quiet) return;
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

bool consoleQuiet() { return quiet; }

void consoleFlush() {
    if (consoleFill == 0) return;
    int savedError = errno;  // an error message may still need errno
    writeAll(consoleDescriptor, consoleBuffer, consoleFill);
    consoleFill = 0;
    errno = savedError;
}

void consoleText(const char* text) { consoleWrite(text, std::strlen(text)); }

void consoleText(const char* text, std::size_t length) { consoleWrite(text, length); }

void consoleUnsigned(unsigned value) {
    char digits[16];
    char* first = digits + sizeof digits;
    do {
        *--first = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    consoleWrite(first, static_cast<std::size_t>(digits + sizeof digits - first));
}

void consoleVprintf(const char* format, std::va_list arguments) {
    if (quiet) return;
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

char* consoleSpace(std::size_t length) {
    if (consoleSink != nullptr) return sinkSpace;
    if (quiet) return consoleBuffer;  // written over, never shown
    if (length > consoleBufferSize - consoleFill) consoleFlush();
    return consoleBuffer + consoleFill;
}

void consoleCommit(const char* end) {
    if (quiet) return;
    if (consoleSink != nullptr) {
        consoleSink(sinkSpace, static_cast<std::size_t>(end - sinkSpace));
        return;
    }
    consoleFill = static_cast<std::size_t>(end - consoleBuffer);
}

void captureConsole(ConsoleSink sink) {
    consoleFlush();
    consoleSink = sink;
    quiet = false;
}

void moveConsoleToErrorOutput() {
    if (consoleSink != nullptr) return;
    consoleFill = 0;
    consoleDescriptor = STDERR_FILENO;
    quiet = false;
}

void setConsoleDescriptor(int descriptor) {
    consoleFlush();
    consoleDescriptor = descriptor;
    quiet = false;
}

// ---- Names -----------------------------------------------------------------
namespace {

// A message shows at most two names; each keeps its slot while it is shown.
constexpr std::size_t nameSlots = 2;
constexpr std::size_t longestName = 128 * 1024;  // Linux passes no longer argument

// No initializers: the slots are zeros from the start, and no code at
// start-up touches their pages.
struct ShownName {
    const char* name;
    char text[longestName + 1];
};
SCORVERT_LARGE_BUFFER ShownName shownNames[nameSlots];
std::size_t nextSlot = 0;

// The length of the control character at text, 0 for none: a C0 byte or
// DEL, or the two bytes of a C1 control (U+0080 to U+009F) in UTF-8, which
// xterm-like terminals obey too (C2 9B is CSI). text[0] is no zero byte,
// so text[1] may be read.
std::size_t controlLength(const char* text) {
    auto first = static_cast<unsigned char>(text[0]);
    auto second = static_cast<unsigned char>(text[1]);
    if (first < 0x20 || first == 0x7F) return 1;
    if (first == 0xC2 && second >= 0x80 && second <= 0x9F) return 2;
    return 0;
}

bool holdsControls(const char* name) {
    for (const char* at = name; *at != '\0'; ++at) {
        if (controlLength(at) > 0) return true;
    }
    return false;
}

ShownName& slotFor(const char* name) {
    for (ShownName& slot : shownNames) {
        if (slot.name == name) return slot;
    }
    ShownName& slot = shownNames[nextSlot];
    nextSlot = (nextSlot + 1) % nameSlots;
    slot.name = name;
    return slot;
}

}  // namespace

bool consoleIsTerminal() {
    int savedError = errno;  // the message may still need errno
    bool terminal = consoleSink == nullptr && isatty(consoleDescriptor) == 1;
    errno = savedError;
    return terminal;
}

const char* shownName(const char* name) {
    if (!holdsControls(name) || !consoleIsTerminal()) return name;
    ShownName& slot = slotFor(name);
    std::size_t length = 0;
    for (const char* at = name; *at != '\0' && length < longestName; ++length) {
        std::size_t control = controlLength(at);
        slot.text[length] = control > 0 ? '?' : *at;
        at += control > 0 ? control : 1;
    }
    slot.text[length] = '\0';
    return slot.text;
}

}  // namespace platform
