// Checked buffers and file operations, the window that reads a lump as a
// file, and the texts of file errors.
#include "resources/resources.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "resources/wad.h"

namespace resources {
namespace {

// The DOS run-time's texts, indexed by its error number; empty: no entry.
constexpr auto dosErrorTexts = std::to_array<const char*>({
    "Error 0",
    "Invalid function number",
    "File not found",
    "Path not found",
    "Too many open files",
    "Permission denied",
    "Bad file number",
    "Memory blocks destroyed",
    "Not enough core",
    "Invalid memory block address",
    "Invalid environment",
    "Invalid format",
    "Invalid access code",
    "Invalid data",
    "Unknown error",
    "Invalid drive specified",
    "Attempt to remove CurDir",
    "Not same device",
    "No more files",
    "Invalid argument",
    "Arg list too long",
    "Exec format error",
    "Cross-device link",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "Math argument",
    "Result too large",
    "File already exists",
    "Locking violation",
});
static_assert(dosErrorTexts.size() == 37);

struct ErrorMeaning {
    int hostError;
    int dosError;
};

// Host error numbers mapped onto the DOS number of the same meaning.
constexpr auto errorMeanings = std::to_array<ErrorMeaning>({
    {ENOENT, 2}, {ENOTDIR, 3}, {EMFILE, 4},  {ENFILE, 4},  {EACCES, 5},   {EPERM, 5},    {EROFS, 5},
    {EISDIR, 5}, {EBADF, 6},   {ENOMEM, 8},  {EINVAL, 19}, {E2BIG, 20},   {ENOEXEC, 21}, {EXDEV, 22},
    {EDOM, 33},  {ERANGE, 34}, {EEXIST, 35}, {ENOLCK, 36}, {EDEADLK, 36},
});
static_assert(errorMeanings.size() == 19);

char errorTextBuffer[64];

const char* unknownErrorText(int code) {
    std::snprintf(errorTextBuffer, sizeof errorTextBuffer, "<<Unknown Error # %d>>", code);
    return errorTextBuffer;
}

const char* currentErrorText() { return hostErrorText(platform::lastError()); }

// The one file that is read as a part of itself; none when file is -1.
// Its reads name their place, so the file's own position is never moved.
struct FileWindow {
    int file = -1;
    std::int64_t base = 0;
    std::int64_t length = 0;
    std::int64_t position = 0;   // from base
    const char* container = "";  // the WAD that held the part whole when it was opened
};
FileWindow window;

bool windowed(int file) { return file >= 0 && file == window.file; }

// A file opened afresh has no window, whatever its number had before.
void endWindowOf(int file) {
    if (windowed(file)) window = FileWindow{};
}

// What is left of the window for a read of count bytes.
std::size_t windowRoom(std::size_t count) {
    std::int64_t left = window.length - window.position;
    if (left <= 0) return 0;
    return static_cast<std::uint64_t>(left) < count ? static_cast<std::size_t>(left) : count;
}

// The file operations whose failure ends the run with one message each.
enum class FileOperation { Read, Write, Seek };

const char* operationName(FileOperation operation) {
    switch (operation) {
        case FileOperation::Read:
            return "Read";
        case FileOperation::Write:
            return "Write";
        case FileOperation::Seek:
            return "Seek";
    }
    return "";
}

FailureReach reach = FailureReach::Song;

// A disk or a quota that is full fails every song after this one too.
bool meansNoRoom(int error) { return error == ENOSPC || error == EDQUOT; }

[[noreturn]] void failFile(FileOperation operation) {
    if (meansNoRoom(platform::lastError())) failureReaches(FailureReach::Run);
    platform::startMessage();
    platform::consolePrintf("Error : %s Failed [%s].\n", operationName(operation), currentErrorText());
    platform::endProcess(failureStatus);
}

}  // namespace

FailureReach failureReach() { return reach; }

void failureReaches(FailureReach wider) {
    if (static_cast<int>(wider) > static_cast<int>(reach)) reach = wider;
}

void startFailureReach() { reach = FailureReach::Song; }

void failOpenWith(const char* path, const char* reason) {
    platform::startMessage();
    platform::consolePrintf("Error : Open File [%s] Failed [%s].\n", platform::shownName(path), reason);
    platform::endProcess(failureStatus);
}

void failOpen(const char* path) { failOpenWith(path, currentErrorText()); }

namespace {

// An input that standard output writes into (a name swapped since the
// check before the banner) ends the run before any of the console reaches
// it, with the one message on standard error.
void refuseConsoleInput(int file, const char* path) {
    if (!platform::consoleWritesIntoFile(file)) return;
    platform::moveConsoleToErrorOutput();
    failOpenWith(path, "Same file as the console output");
}

}  // namespace

const char* errorText(int code) {
    auto index = static_cast<std::size_t>(code);
    if (code < 0 || index >= dosErrorTexts.size() || dosErrorTexts[index][0] == '\0') return unknownErrorText(code);
    std::snprintf(errorTextBuffer, sizeof errorTextBuffer, "%s", dosErrorTexts[index]);
    return errorTextBuffer;
}

const char* hostErrorText(int hostError) {
    for (const ErrorMeaning& meaning : errorMeanings) {
        if (meaning.hostError == hostError) return errorText(meaning.dosError);
    }
    return unknownErrorText(hostError);
}

namespace {

[[noreturn]] void failAllocation(std::size_t bytes, const char* label) {
    failureReaches(FailureReach::Run);
    platform::startMessage();
    platform::consoleText("Error!!\n");
    platform::consolePrintf("Could not allocate %zu bytes for _%s.\n", bytes, label);
    platform::consoleText("Free up some more Conventional (BASE) memory and try again.\n");
    platform::consoleText("Program HALTED !\n");
    platform::endProcess(failureStatus);
}

}  // namespace

std::uint8_t* reserveBuffer(std::uint32_t size, const char* label) {
    std::uint32_t total = size + bufferSlack;
    auto* buffer = static_cast<std::uint8_t*>(platform::heapAllocate(total));
    if (buffer == nullptr) failAllocation(total, label);
    return buffer;
}

std::uint8_t* allocBuffer(std::uint32_t size, const char* label) {
    std::uint8_t* buffer = reserveBuffer(size, label);
    std::memset(buffer, 0, size + bufferSlack);
    return buffer;
}

std::uint8_t* allocFilledBuffer(int file, std::uint32_t size, const char* label) {
    std::uint8_t* buffer = reserveBuffer(size, label);
    // Zeros only where the file's bytes do not go: the read fills the rest.
    std::size_t got = readChecked(file, buffer, size);
    std::memset(buffer + got, 0, size + bufferSlack - got);
    return buffer;
}

void releaseBuffer(std::uint8_t* buffer, const char* label) {
    std::uint32_t before = platform::heapFree();
    platform::heapRelease(buffer);
    if (platform::heapFree() <= before) {
        failureReaches(FailureReach::Run);
        platform::startMessage();
        platform::consoleText("Error!!\n");
        platform::consolePrintf("Could not free memory allocated for _%s.\n", label);
        platform::consolePrintf("before[%lu]   after[%lu]\n", static_cast<unsigned long>(before),
                                static_cast<unsigned long>(platform::heapFree()));
        platform::consoleText("Program HALTED !\n");
        platform::endProcess(failureStatus);
    }
}

void* allocTable(std::size_t bytes, const char* label) {
    void* table = platform::mapMemory(bytes);
    if (table == nullptr) failAllocation(bytes, label);
    return table;
}

void releaseTable(void* table, std::size_t bytes) { platform::unmapMemory(table, bytes); }

int openChecked(const char* path, OpenMode mode) {
    int file = -1;
    switch (mode) {
        case OpenMode::CreateWrite:
            file = platform::openForWriting(path);
            break;
        case OpenMode::ReadOnly:
            file = platform::openForReading(path);
            break;
        case OpenMode::ReadWrite:
            file = platform::openForReadWrite(path);
            break;
    }
    if (file < 0) failOpen(path);
    endWindowOf(file);
    if (mode == OpenMode::ReadOnly) refuseConsoleInput(file, path);
    if (mode == OpenMode::CreateWrite) emptyChecked(file, path);
    return file;
}

void emptyChecked(int file, const char* path) {
    if (!platform::emptyFile(file)) failOpen(path);
}

namespace {

// The part lay whole in the file when it was opened: a read that comes
// short of its room means the file was cut short since.
std::size_t readWindow(void* buffer, std::size_t count) {
    std::size_t room = windowRoom(count);
    long got = platform::readFileAt(window.file, buffer, room, window.base + window.position);
    if (got < 0) failFile(FileOperation::Read);
    if (static_cast<std::size_t>(got) < room) failDamagedWad(window.container);
    window.position += got;
    return room;
}

}  // namespace

std::size_t readChecked(int file, void* buffer, std::size_t count) {
    if (windowed(file)) return readWindow(buffer, count);
    long got = platform::readFile(file, buffer, count);
    if (got < 0) failFile(FileOperation::Read);
    return static_cast<std::size_t>(got);
}

std::size_t writeChecked(int file, const void* buffer, std::size_t count) {
    if (platform::writeFile(file, buffer, count) != count) failFile(FileOperation::Write);
    return count;
}

std::size_t writePairChecked(int file, const void* first, std::size_t firstCount, const void* second,
                             std::size_t secondCount) {
    if (platform::writeFilePair(file, first, firstCount, second, secondCount) != firstCount + secondCount) {
        failFile(FileOperation::Write);
    }
    return firstCount + secondCount;
}

std::size_t writeAtChecked(int file, const void* buffer, std::size_t count, std::int64_t offset) {
    if (platform::writeFileAt(file, buffer, count, offset) != count) {
        failFile(FileOperation::Write);
    }
    return count;
}

void seekChecked(int file, std::int64_t offset) {
    if (windowed(file)) {
        window.position = offset;
        return;
    }
    if (!platform::seekFile(file, offset)) failFile(FileOperation::Seek);
}

std::int64_t inputSize(int file) {
    if (windowed(file)) return window.length;
    std::int64_t size = platform::fileSize(file);
    return size > 0 ? size : 0;
}

std::int64_t positionChecked(int file) {
    if (windowed(file)) return window.position;
    std::int64_t position = platform::filePosition(file);
    if (position < 0) failFile(FileOperation::Seek);
    return position;
}

void windowChecked(int file, std::int64_t base, std::int64_t length, const char* container) {
    window = FileWindow{file, base, length, 0, container};
}

void failChangedLump(int file) { failDamagedWad(windowed(file) ? window.container : ""); }

int duplicateChecked(int file, const char* path) {
    int copy = platform::duplicateFile(file);
    if (copy < 0) failOpen(path);
    endWindowOf(copy);
    return copy;
}

void closeInput(int file) {
    endWindowOf(file);
    platform::closeFile(file);
}

void failClose(const char* path) {
    if (meansNoRoom(platform::lastError())) failureReaches(FailureReach::Run);
    const char* reason = currentErrorText();
    platform::startMessage();
    platform::consolePrintf("Error : Close File [%s] Failed [%s].\n", platform::shownName(path), reason);
    platform::endProcess(failedCloseStatus);
}

void closeMidiChecked(int file, const char* path) {
    if (!platform::closeFile(file)) failClose(path);
}

}  // namespace resources
