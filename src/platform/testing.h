// The host layer's hooks for tests, benchmarks and the fuzz harness: none
// of them is used by the program itself.
#pragma once

#include <csetjmp>
#include <cstddef>

namespace platform {

// Hands console text to sink (nullptr sends it to the descriptor again).
using ConsoleSink = void (*)(const char* text, std::size_t length);
void captureConsole(ConsoleSink sink);
// Sends console text to another descriptor (1 is standard output).
void setConsoleDescriptor(int descriptor);

// Replaces the keyboard (nullptr gives the real one back).
struct Keyboard {
    bool (*keyWaiting)();
    int (*readKey)();
};
void replaceKeyboard(const Keyboard* keyboard);

// Runs hook with the name just before a file is opened for writing, and
// again just after it is (opened true), as if the run paused there;
// nullptr: none.
void pauseAroundOpeningForWriting(void (*hook)(const char* path, bool opened));

// Runs hook right after the rename that puts a finished file at its name;
// nullptr: none.
void runAfterRenaming(void (*hook)(bool renamed));

// Shrinks (or restores, with 0) the heap's arena.
void setHeapLimit(std::size_t bytes);

// With a trap set, a process end flushes and jumps back to the harness,
// setjmp returning status + 1; nullptr gives the real exit back.
void trapProcessEnd(std::jmp_buf* trap);

}  // namespace platform
