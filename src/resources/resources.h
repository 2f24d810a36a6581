// Checked buffers and files: each operation succeeds or reports and ends
// the run, so no caller ever looks at an error.
#pragma once

#include <cstddef>
#include <cstdint>

namespace resources {

// The exit statuses of a run.
constexpr int finishedStatus = 0;          // the conversion finished, also after Esc
constexpr int failureStatus = 1;           // a usage error, or a file or buffer operation failed
constexpr int rejectedHeaderStatus = 255;  // the MUS header was rejected
constexpr int failedCloseStatus = 255;     // closing the MIDI file failed, its last write

// Zero bytes after the end of every buffer: an event cut off at the end of
// the score reads zeros, and a zero ends every delay.
constexpr std::uint32_t bufferSlack = 16;

enum class OpenMode : int { CreateWrite = 1, ReadOnly = 2, ReadWrite = 3 };

// Every buffer is 16 bytes longer than asked and zero-filled throughout.
std::uint8_t* allocBuffer(std::uint32_t size, const char* label);
// The same buffer with a readChecked of size bytes from file: only the
// bytes the file does not give are zeroed.
std::uint8_t* allocFilledBuffer(int file, std::uint32_t size, const char* label);
void releaseBuffer(std::uint8_t* buffer, const char* label);

int openChecked(const char* path, OpenMode mode);
// Ends the run with the open failure of path, for the current error.
[[noreturn]] void failOpen(const char* path);
// CreateWrite in two steps, so that what the name refers to can be checked
// on the open file before anything in it is lost: the open makes a missing
// file and empties nothing, emptyChecked then empties a regular file.
int openBeforeEmptying(const char* path);
void emptyChecked(int file, const char* path);
std::size_t readChecked(int file, void* buffer, std::size_t count);
std::size_t writeChecked(int file, const void* buffer, std::size_t count);
// writeChecked of first, then second, in one call where the file takes it.
std::size_t writePairChecked(int file, const void* first, std::size_t firstCount, const void* second,
                             std::size_t secondCount);
// writeChecked at offset, leaving the file position where it is.
std::size_t writeAtChecked(int file, const void* buffer, std::size_t count, std::int64_t offset);
void seekChecked(int file, std::int64_t offset);
std::int64_t positionChecked(int file);
// From here on, reads, seeks and positions of file count from base and
// stop at base + length, so a lump inside a WAD file reads as a file of
// its own. Closing it with closeInput, or opening a file on the same
// descriptor number, ends the window.
void windowChecked(int file, std::int64_t base, std::int64_t length);
// Closes a file that was only read; as for any input, the result is not examined.
void closeInput(int file);
// Closing the MIDI file is its last write: a failure ends the run with 255.
void closeMidiChecked(int file, const char* path);

// The text of a DOS run-time error number.
const char* errorText(int code);
// The text for a host errno, through the DOS number of the same meaning.
const char* hostErrorText(int hostError);

}  // namespace resources
