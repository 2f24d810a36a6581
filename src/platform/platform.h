// The host layer: console, keyboard, heap, files and process end on Linux.
// Everything above this layer speaks to the machine only through these calls.
#pragma once

#include <csetjmp>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace platform {

// ---- Console -------------------------------------------------------------
// Output is buffered; consoleFlush() pushes it to standard output.
void consoleText(const char* text);
void consoleText(const char* text, std::size_t length);
void consolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void consoleVprintf(const char* format, std::va_list arguments);
void consoleFlush();
// Room for up to length bytes of text, written in place and then handed on
// by consoleCommit with the end of what was written.
char* consoleSpace(std::size_t length);
void consoleCommit(const char* end);
// Tests: hand console text to sink (nullptr sends it to the descriptor again).
using ConsoleSink = void (*)(const char* text, std::size_t length);
void captureConsole(ConsoleSink sink);
// Benchmarks: send console text to another descriptor (1 is standard output).
void setConsoleDescriptor(int descriptor);

// ---- Keyboard ------------------------------------------------------------
// Only a terminal that the process owns in the foreground has a keyboard,
// and only while the console does not feed a pipe (a pager reads the same
// keys); otherwise no key is ever waiting and standard input is never read.
// An escape sequence (an arrow or function key) reads as one key, not 27.
void startKeyboard();
// Whether a key can ever be waiting in this run: a terminal or a replaced keyboard.
bool keyboardPresent();
bool keyWaiting();
int readKey();
void discardWaitingKeys();
struct Keyboard {
    bool (*keyWaiting)();
    int (*readKey)();
};
// Tests: replace the keyboard (nullptr gives the real one back).
void replaceKeyboard(const Keyboard* keyboard);

// ---- Heap ----------------------------------------------------------------
// A stack of blocks in a fixed arena: giving back the topmost block raises
// the free figure, giving back any other block leaves it unchanged.
void* heapAllocate(std::size_t size);
void heapRelease(void* block);
std::uint32_t heapFree();
// Tests: shrink (or restore, with 0) the arena, and empty it.
void setHeapLimit(std::size_t bytes);
void resetHeap();

// ---- Files ---------------------------------------------------------------
// All return -1 (or false) with errno set on failure.
int openForReading(const char* path);
int openForReadWrite(const char* path);
int createForWriting(const char* path);
long readFile(int file, void* buffer, std::size_t count);
// Returns the number of bytes written; fewer than count means an error.
std::size_t writeFile(int file, const void* buffer, std::size_t count);
// Writes first and then second, in one call where the file takes it.
std::size_t writeFilePair(int file, const void* first, std::size_t firstCount, const void* second,
                          std::size_t secondCount);
// The same at offset, leaving the file position where it is.
std::size_t writeFileAt(int file, const void* buffer, std::size_t count, std::int64_t offset);
bool seekFile(int file, std::int64_t offset);
std::int64_t filePosition(int file);
bool closeFile(int file);
bool sameFile(int file, const char* path);
bool pathExists(const char* path);
// Whether path names the regular file that standard output writes to.
bool isConsoleFile(const char* path);
// Reads the first bytes of an existing regular file; -1 for anything else.
long readFileStart(const char* path, void* buffer, std::size_t count);
int lastError();

// ---- Start-up and interruption ---------------------------------------------
// Before anything else: closed standard descriptors are opened on /dev/null,
// and the interrupting signals give the terminal back before they end the run.
void startHost();
// A regular file being written, removed if a signal ends the run before
// forgetUnfinishedFile(); path must stay valid until then.
void watchUnfinishedFile(const char* path, int file);
void forgetUnfinishedFile();

// ---- Process end ---------------------------------------------------------
// The one way out: flushes the console, restores the terminal, exits.
[[noreturn]] void endProcess(int status);
// Fuzzing: with a trap set, a process end flushes and jumps back to the
// harness, setjmp returning status + 1; nullptr gives the real exit back.
void trapProcessEnd(std::jmp_buf* trap);

}  // namespace platform
