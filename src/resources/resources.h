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
// The same buffer with its bytes left as they are, for an owner that fills
// what it uses.
std::uint8_t* reserveBuffer(std::uint32_t size, const char* label);
void releaseBuffer(std::uint8_t* buffer, const char* label);
// A zero-filled table of bytes outside the buffers' stack, for what grows
// with a file (a WAD's directory, the songs of a run): taken and given
// back in any order. A failure ends the run as allocBuffer's does.
void* allocTable(std::size_t bytes, const char* label);
void releaseTable(void* table, std::size_t bytes);

int openChecked(const char* path, OpenMode mode);
// Ends the run with the open failure of path, for the current error, or
// for the reason given.
[[noreturn]] void failOpen(const char* path);
[[noreturn]] void failOpenWith(const char* path, const char* reason);
// Empties a regular file; a failure ends the run as the open's would.
void emptyChecked(int file, const char* path);
std::size_t readChecked(int file, void* buffer, std::size_t count);
std::size_t writeChecked(int file, const void* buffer, std::size_t count);
// writeChecked of first, then second, in one call where the file takes it.
std::size_t writePairChecked(int file, const void* first, std::size_t firstCount, const void* second,
                             std::size_t secondCount);
// writeChecked at offset, leaving the file position where it is.
std::size_t writeAtChecked(int file, const void* buffer, std::size_t count, std::int64_t offset);
void seekChecked(int file, std::int64_t offset);
// The bytes an input holds: a lump's length, a regular file's size; 0 when
// it cannot be known (a pipe).
std::int64_t inputSize(int file);
std::int64_t positionChecked(int file);
// From here on, reads, seeks and positions of file count from base and
// stop at base + length, so a lump inside a WAD file reads as a file of
// its own, and the file's own position stays where it is. The lump lay
// whole in the WAD container when it was opened: a read that finds it cut
// short ends the run with the WAD's "Damaged directory". Closing it with
// closeInput, or opening a file on the same descriptor number, ends the window.
void windowChecked(int file, std::int64_t base, std::int64_t length, const char* container);
// A lump read through its window that no longer holds what the WAD's
// directory said it held: the WAD was rewritten since. Ends the run with
// the WAD's "Damaged directory".
[[noreturn]] void failChangedLump(int file);
// A second descriptor of an open file, which reads it as it was opened
// whatever takes its name; a failure ends the run as opening path would.
int duplicateChecked(int file, const char* path);
// Closes a file that was only read; as for any input, the result is not examined.
void closeInput(int file);
// Closing the MIDI file is its last write: a failure ends the run with 255.
void closeMidiChecked(int file, const char* path);
[[noreturn]] void failClose(const char* path);

// The MIDI file is replaced whole or not at all (replacement.cpp). The
// file now at path, opened for writing with nothing made or emptied, for
// the caller's checks; -1 when the name leads to none, or holds a link that
// is only to be replaced: one the run may not write through, or any link
// at a name the run made itself (a file in a folder). Any other failure
// ends the run with the open's message.
enum class LinkAtName { Followed, Replaced };
int openPresentMidiFile(const char* path, LinkAtName link);
// The file to write for path, whose present file (or -1) has passed the
// caller's checks: a new hidden file beside the name, watched until it is
// finished, which takes what the present file kept others out with (its
// owner, group, permission bits, ACL and other attributes) or fails the
// run. The present file itself when it is no regular file, or when its
// folder takes no new file, renames none or keeps it as another user's.
// A link at the name that cannot be replaced is refused.
int beginMidiFile(const char* path, int present);
// The input is known good: a file written in place is emptied now, and
// not before, so that a rejected input never costs it a byte.
void claimMidiFile();
// Closes the file and puts it at its name; a failure ends the run with
// 255. The ending signals are held from the rename on: see
// platform::holdEndingSignals.
void finishMidiFile();
// After a rejected header: a name that held nothing gets the empty file,
// unless another run has put one there meanwhile.
void leaveEmptyMidiFile();

// What a run that ended by a jump left of its output (a failed song of a
// run of many, a test harness's run): every file it held is closed.
void abandonMidiFile();

// How far the last failure reaches in a run of many songs: the song alone,
// the WAD it came from (its directory damaged or unreadable), or the whole
// run (no room on the disk, no memory, the song limit).
enum class FailureReach { Song, Wad, Run };
FailureReach failureReach();
// Widens the reach of the failure being reported.
void failureReaches(FailureReach reach);
// A new song: its failures reach the song alone until one says otherwise.
void startFailureReach();

// The text of a DOS run-time error number.
const char* errorText(int code);
// The text for a host errno, through the DOS number of the same meaning.
const char* hostErrorText(int hostError);

}  // namespace resources
