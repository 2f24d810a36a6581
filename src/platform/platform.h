// The host layer: console, keyboard, heap, files and process end on Linux.
// Everything above this layer speaks to the machine only through these
// calls; the hooks that tests and benchmarks use are in platform/testing.h.
#pragma once

#include <csetjmp>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

// A large zero-filled buffer of static storage: placed after every small
// variable, so that the small ones share a page or two and a run touches
// only the pages of a buffer that it uses. GCC marks the section as taking
// no room in the file; with other compilers the buffers stay where they are.
#if defined(__GNUC__) && !defined(__clang__)
#define SCORVERT_LARGE_BUFFER [[gnu::section(".lbss")]]
#else
#define SCORVERT_LARGE_BUFFER
#endif

namespace platform {

// ---- Console (console.cpp) -------------------------------------------------
// Output is buffered; consoleFlush() pushes it to standard output.
void consoleText(const char* text);
void consoleText(const char* text, std::size_t length);
void consolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void consoleVprintf(const char* format, std::va_list arguments);
// A number in decimal, as "%u" prints it, without the cost of printf's
// code and its pages in a run that prints no other formatted text.
void consoleUnsigned(unsigned value);
void consoleFlush();
// Room for up to length bytes of text, written in place and then handed on
// by consoleCommit with the end of what was written.
char* consoleSpace(std::size_t length);
void consoleCommit(const char* end);
// Once a console write meets a reader that has gone, the console is quiet
// for the rest of the run: nothing is written, and callers format nothing.
bool consoleQuiet();
// In a run of many songs every message begins on a line of its own: with
// this on, startMessage ends a line left open (the tempo's, a progress bar
// that a failure cut short) before the message that follows.
void messagesOnTheirOwnLine(bool on);
void startMessage();
// From here on the console writes to standard error, and what it holds
// unwritten is dropped: for the one message of a run whose standard output
// must not be written at all; nothing, when standard error is the same file.
void moveConsoleToErrorOutput();
// A name as the console shows it: on a terminal, each control character
// (a byte below 0x20, 0x7F, a C1 control in UTF-8, or a byte of 0x80 to
// 0x9F outside UTF-8) as one '?', so that a name cannot drive the
// terminal; elsewhere as given. Every name shown, a file's or a lump's,
// goes through it. The text stays valid until two more names are shown.
const char* shownName(const char* name);

// ---- Keyboard (keyboard.cpp, terminal.cpp) ---------------------------------
// Only a terminal that the process owns in the foreground has a keyboard,
// and only while the console does not feed a pipe (a pager reads the same
// keys); otherwise no key is ever waiting and standard input is never read.
// An escape sequence (an arrow or function key) reads as one key, not 27.
void startKeyboard();
// Whether a key can ever be waiting in this run: a terminal or a replaced keyboard.
bool keyboardPresent();
// A poll of the keyboard between events: whether a key is waiting, and how
// many polls the caller may let pass before the next (at least 1). The
// terminal is worth a look only once in many polls; a replaced keyboard,
// or a key in hand, at every one.
struct KeyPoll {
    bool keyWaiting;
    unsigned pollsToPass;
};
KeyPoll pollKeyboard();
int readKey();
void discardWaitingKeys();

// ---- Heap (heap.cpp) -------------------------------------------------------
// A stack of blocks in a fixed arena: giving back the topmost block raises
// the free figure, giving back any other block leaves it unchanged.
void* heapAllocate(std::size_t size);
void heapRelease(void* block);
std::uint32_t heapFree();
// Empties the arena: each run starts with all of it.
void resetHeap();
// Zero-filled memory of its own for a table that grows with the input (a WAD's
// directory, the songs of a run, the names given and the names on the
// command line), outside the arena; its pages cost only when touched.
// nullptr when the system has none.
void* mapMemory(std::size_t bytes);
void unmapMemory(void* memory, std::size_t bytes);

// ---- Files (files.cpp) -----------------------------------------------------
// All return -1 (or false) with errno set on failure.
int openForReading(const char* path);
int openForReadWrite(const char* path);
// Opens path for writing, made if missing but never emptied: see emptyFile.
int openForWriting(const char* path);
// The same for a file that is there: -1 with ENOENT if none is, with ELOOP
// for a symbolic link unless followLink.
int openExistingForWriting(const char* path, bool followLink);
long readFile(int file, void* buffer, std::size_t count);
// The same at offset, leaving the file position where it is.
long readFileAt(int file, void* buffer, std::size_t count, std::int64_t offset);
// A second descriptor of the same open file.
int duplicateFile(int file);
// Returns the number of bytes written; fewer than count means an error.
std::size_t writeFile(int file, const void* buffer, std::size_t count);
// Writes first and then second, in one call where the file takes it.
std::size_t writeFilePair(int file, const void* first, std::size_t firstCount, const void* second,
                          std::size_t secondCount);
// The same at offset, leaving the file position where it is.
std::size_t writeFileAt(int file, const void* buffer, std::size_t count, std::int64_t offset);
bool seekFile(int file, std::int64_t offset);
std::int64_t filePosition(int file);
// Waits until the file's bytes are on the device.
bool syncFile(int file);
bool closeFile(int file);
// Whether two descriptors refer to one file.
bool sameFile(int file, int other);
bool pathExists(const char* path);
// Whether path names a folder (a symbolic link to one counts).
bool isFolder(const char* path);
// The length of an open file in bytes; -1 on failure.
std::int64_t fileSize(int file);
// Reads the first bytes of the regular file path names, never waiting on
// a FIFO; -1 for anything else.
long peekFileStart(const char* path, void* buffer, std::size_t count);
// Whether file is what standard output writes to, and that is a regular
// file, a pipe or FIFO, a socket or a terminal.
bool isConsole(int file);
// Whether standard output writes into a regular file, and that is the file
// path names, or the open file.
bool consoleWritesInto(const char* path);
bool consoleWritesIntoFile(int file);
// When standard output writes into a regular file that folder holds under
// a name ending with suffix: the length of that name without the suffix,
// which name gets (size bytes); else 0.
std::size_t consoleFileIn(const char* folder, char* name, std::size_t size, const char* suffix);
// Whether path names the socket standard output writes to (which no open reaches).
bool namesConsoleSocket(const char* path);
// Reads the first bytes of a regular file; -1 for anything else.
long readFileStart(int file, void* buffer, std::size_t count);
// An exclusive lock on a regular file, taken without waiting: false only if
// another run holds one. Nothing else is ever locked.
bool lockFile(int file);
// Empties a regular file; anything else is left as it is.
bool emptyFile(int file);
bool isRegularFile(int file);
// Whether nothing at all, not even a link, has the name path.
bool nameHoldsNothing(const char* path);
bool isSymbolicLink(const char* path);

// The longest name of one file in a folder.
constexpr std::size_t longestFileName = 255;
// path's last part, after its last '/'.
const char* baseNameOf(const char* path);
// path's folder, held open: a file made there is renamed and removed in
// that folder, wherever it has been moved since.
int openFolderOf(const char* path);
// What a folder holds under a name, the name itself and not a link's target.
struct NameEntry {
    bool present = false;
    bool symbolicLink = false;
    // In a sticky folder, an entry that only its owner may replace or remove.
    bool keptFromThisUser = false;
};
NameEntry entryIn(int folder, const char* name);
// Whether files may be made in the folder but never renamed or removed there.
bool folderIsAppendOnly(int folder);
// A new file in path's folder under a hidden name of its own, never one
// that exists: '.', path's base name, ".scorvert-" and six characters.
// hidden gets path's folder and that name (size bytes); -1 with errno set
// if none can be made.
int createHiddenIn(int folder, const char* path, unsigned mode, char* hidden, std::size_t size);
// A new file at name, never one that exists.
int createIn(int folder, const char* name, unsigned mode);
// Gives file what can be kept of model: its owner and its group, each
// where allowed, its permission bits, its access list and its other
// extended attributes where the system takes them. Says what could not be
// kept of what keeps others out.
enum class AccessKept { All, NotTheGroup, NotTheAccessList };
AccessKept takeAccessOf(int file, int model);
// Puts from at to in one step, replacing what to names (a link, not its target).
bool renameIn(int folder, const char* from, const char* to);
// The same, only while nothing has the name to.
bool renameInIfFree(int folder, const char* from, const char* to);
// Makes a folder, 0777 less the umask.
bool makeFolder(const char* path);
int lastError();

// ---- Start-up, interruption and process end (signals.cpp) ------------------
// Before anything else: closed standard descriptors are opened on /dev/null,
// the signals that end a run give the terminal back and remove the
// unfinished file first (those ignored at the start stay ignored), and a
// reader that leaves the console or a file size limit ends nothing.
void startHost();
// Keeps the ending signals waiting from creating the MIDI file until it is
// watched, so that none leaves an empty file behind, and from the rename
// that puts it at its name until the song is done, so that none ends a run
// whose file is in place; release delivers them. Holding them again while
// they are held changes nothing.
void holdEndingSignals();
void releaseEndingSignals();
// A regular file being written, the one named name in folder, removed if
// the run ends, by a signal or by endProcess, before forgetUnfinishedFile();
// name must stay valid until then. Where endProcess cannot remove it,
// unremoved is called with the error, to say which file is left.
void watchUnfinishedFile(int folder, const char* name, int file, void (*unremoved)(int error));
void forgetUnfinishedFile();
// The one way out: flushes the console, removes the unfinished file,
// restores the terminal, exits.
[[noreturn]] void endProcess(int status);
// While a trap is set, an end with a failure status removes the unfinished
// file and jumps back to the trap instead, setjmp returning the status, so
// that a run of many songs goes on past one that failed. The trap is
// cleared by the jump.
void trapFailedSong(std::jmp_buf* trap);

}  // namespace platform
