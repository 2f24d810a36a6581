// The console: buffered text for standard output (or a test's sink), and
// the formatting of messages into it without allocating.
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
char consoleBuffer[consoleBufferSize];
std::size_t consoleFill = 0;
int consoleDescriptor = STDOUT_FILENO;
ConsoleSink consoleSink = nullptr;
char sinkSpace[4096];  // text bound for a sink is built here

void writeAll(int descriptor, const char* data, std::size_t length) {
    while (length > 0) {
        ssize_t written = ::write(descriptor, data, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // nowhere left to say anything
        data += written;
        length -= static_cast<std::size_t>(written);
    }
}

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

void consoleFlush() {
    if (consoleFill == 0) return;
    int savedError = errno;  // an error message may still need errno
    writeAll(consoleDescriptor, consoleBuffer, consoleFill);
    consoleFill = 0;
    errno = savedError;
}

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

}  // namespace platform
