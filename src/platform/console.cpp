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
char lastWritten = '\n';  // the last byte of console text, for startMessage
bool ownLines = false;

void noteLast(const char* text, std::size_t length) {
    if (length > 0) lastWritten = text[length - 1];
}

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
    noteLast(text, length);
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
        noteLast(consoleBuffer, length);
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
        noteLast(sinkSpace, static_cast<std::size_t>(end - sinkSpace));
        consoleSink(sinkSpace, static_cast<std::size_t>(end - sinkSpace));
        return;
    }
    noteLast(consoleBuffer + consoleFill, static_cast<std::size_t>(end - (consoleBuffer + consoleFill)));
    consoleFill = static_cast<std::size_t>(end - consoleBuffer);
}

void messagesOnTheirOwnLine(bool on) { ownLines = on; }

void startMessage() {
    if (ownLines && lastWritten != '\n') consoleWrite("\n", 1);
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
    // Standard error sent where standard output goes (2>&1) would carry the
    // message into the very file kept from it: then only the status tells.
    quiet = sameFile(STDERR_FILENO, STDOUT_FILENO);
}

void setConsoleDescriptor(int descriptor) {
    consoleFlush();
    consoleDescriptor = descriptor;
    quiet = false;
}

// ---- Names -----------------------------------------------------------------
namespace {

// A message shows at most two names: the slots are taken in turn, so the
// two names of one message never share one.
constexpr std::size_t nameSlots = 2;
constexpr std::size_t longestName = 128 * 1024;  // Linux passes no longer argument

// No initializers: the slots are zeros from the start, and no code at
// start-up touches their pages.
SCORVERT_LARGE_BUFFER char shownNames[nameSlots][longestName + 1];
std::size_t nextSlot = 0;

// The length of the UTF-8 sequence at text: 1 where it is no whole one.
std::size_t sequenceLength(const unsigned char* text) {
    unsigned char lead = text[0];
    std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
    if (lead > 0xF4) return 1;
    for (std::size_t i = 1; i < length; ++i) {
        if ((text[i] & 0xC0) != 0x80) return 1;  // the terminating zero stops it too
    }
    return length;
}

// The length of the character at text, and whether it is a control: a C0
// byte or DEL, a C1 control in UTF-8 (U+0080 to U+009F, C2 80 to C2 9F,
// which xterm-like terminals obey: C2 9B is CSI), or a byte of 0x80 to 0x9F
// on its own, which an 8-bit terminal takes for one (9B is CSI there).
struct Character {
    std::size_t length;
    bool control;
};

Character characterAt(const char* text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t length = sequenceLength(bytes);
    if (length == 2 && bytes[0] == 0xC2) return {2, bytes[1] <= 0x9F};
    if (length > 1) return {length, false};
    return {1, bytes[0] < 0x20 || (bytes[0] >= 0x7F && bytes[0] <= 0x9F)};
}

bool holdsControls(const char* name) {
    for (const char* at = name; *at != '\0';) {
        Character character = characterAt(at);
        if (character.control) return true;
        at += character.length;
    }
    return false;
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
    char* text = shownNames[nextSlot];
    nextSlot = (nextSlot + 1) % nameSlots;
    std::size_t length = 0;
    for (const char* at = name; *at != '\0' && length < longestName;) {
        Character character = characterAt(at);
        if (character.control) {
            text[length++] = '?';
        } else {
            for (std::size_t i = 0; i < character.length && length < longestName; ++i) text[length++] = at[i];
        }
        at += character.length;
    }
    text[length] = '\0';
    return text;
}

}  // namespace platform
