// Files: opening, reading, writing and positioning them with every error
// left in errno, and the checks of what a name refers to.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/testing.h"

namespace platform {
namespace {

void (*aroundOpeningForWriting)(const char* path, bool opened) = nullptr;

// A terminal opened by name never becomes the run's controlling terminal.
int openWithFlags(const char* path, int flags) {
    int file;
    do {
        file = ::open(path, flags | O_CLOEXEC | O_NOCTTY, 0666);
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

// Never waits at the open (a FIFO, a modem line), and empties nothing: what
// the name turned out to be is checked on the descriptor first.
int openForWriting(const char* path) {
    if (aroundOpeningForWriting != nullptr) aroundOpeningForWriting(path, false);
    int file = openWithFlags(path, O_RDWR | O_CREAT | O_NONBLOCK);
    if (file >= 0) fcntl(file, F_SETFL, fcntl(file, F_GETFL) & ~O_NONBLOCK);
    if (aroundOpeningForWriting != nullptr) aroundOpeningForWriting(path, true);
    return file;
}

void pauseAroundOpeningForWriting(void (*hook)(const char* path, bool opened)) { aroundOpeningForWriting = hook; }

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

namespace {

// Writes count bytes at offset, or at the file position when offset is -1.
std::size_t writeWhole(int file, const void* buffer, std::size_t count, std::int64_t offset) {
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        ssize_t put = offset < 0 ? ::write(file, bytes + done, count - done)
                                 : ::pwrite(file, bytes + done, count - done,
                                            static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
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

}  // namespace

std::size_t writeFile(int file, const void* buffer, std::size_t count) { return writeWhole(file, buffer, count, -1); }

std::size_t writeFilePair(int file, const void* first, std::size_t firstCount, const void* second,
                          std::size_t secondCount) {
    iovec parts[2] = {{const_cast<void*>(first), firstCount}, {const_cast<void*>(second), secondCount}};
    ssize_t put = -1;
    do {
        put = ::writev(file, parts, 2);
    } while (put < 0 && errno == EINTR);
    if (put < 0) return 0;
    // What a short write left goes on as single writes.
    auto done = static_cast<std::size_t>(put);
    if (done < firstCount) {
        done += writeFile(file, static_cast<const unsigned char*>(first) + done, firstCount - done);
        if (done < firstCount) return done;
    }
    std::size_t ofSecond = done - firstCount;
    return firstCount + ofSecond +
           writeFile(file, static_cast<const unsigned char*>(second) + ofSecond, secondCount - ofSecond);
}

std::size_t writeFileAt(int file, const void* buffer, std::size_t count, std::int64_t offset) {
    return writeWhole(file, buffer, count, offset);
}

bool seekFile(int file, std::int64_t offset) { return ::lseek(file, static_cast<off_t>(offset), SEEK_SET) == offset; }

std::int64_t filePosition(int file) { return ::lseek(file, 0, SEEK_CUR); }

bool closeFile(int file) {
    // After EINTR the descriptor is already gone on Linux: never close twice.
    return ::close(file) == 0 || errno == EINTR;
}

namespace {

bool isRegular(int file) {
    struct stat status {};
    return fstat(file, &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

bool sameFile(int file, int other) {
    struct stat first {
    }, second{};
    if (fstat(file, &first) != 0 || fstat(other, &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool pathExists(const char* path) {
    struct stat status {};
    return stat(path, &status) == 0;
}

bool isFolder(const char* path) {
    struct stat status {};
    return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

std::int64_t fileSize(int file) {
    struct stat status {};
    if (fstat(file, &status) != 0) return -1;
    return status.st_size;
}

namespace {

// Whether both are one terminal, also under another name: /dev/tty is the
// controlling terminal, whatever its own name.
bool sameTerminal(int file, int other) {
    if (isatty(file) != 1 || isatty(other) != 1) return false;
    unsigned int device = 0, otherDevice = 0;
    if (ioctl(file, TIOCGDEV, &device) != 0 || ioctl(other, TIOCGDEV, &otherDevice) != 0) return sameFile(file, other);
    return device == otherDevice;
}

}  // namespace

// A device other than a terminal (/dev/null for both) takes any bytes.
bool isConsole(int file) {
    if (sameTerminal(file, STDOUT_FILENO)) return true;
    struct stat console {};
    if (!sameFile(file, STDOUT_FILENO) || fstat(STDOUT_FILENO, &console) != 0) return false;
    return S_ISREG(console.st_mode) || S_ISFIFO(console.st_mode) || S_ISSOCK(console.st_mode);
}

bool namesConsoleSocket(const char* path) {
    struct stat console {
    }, named{};
    if (fstat(STDOUT_FILENO, &console) != 0 || !S_ISSOCK(console.st_mode) || stat(path, &named) != 0) return false;
    return console.st_dev == named.st_dev && console.st_ino == named.st_ino;
}

long readFileStart(int file, void* buffer, std::size_t count) {
    if (!isRegular(file)) return -1;
    ssize_t got;
    do {
        got = ::pread(file, buffer, count, 0);
    } while (got < 0 && errno == EINTR);
    return got;
}

long peekFileStart(const char* path, void* buffer, std::size_t count) {
    int file = openWithFlags(path, O_RDONLY | O_NONBLOCK);
    if (file < 0) return -1;
    long got = readFileStart(file, buffer, count);
    ::close(file);
    return got;
}

bool lockFile(int file) {
    if (!isRegular(file)) return true;
    int locked;
    do {
        locked = flock(file, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    // A file system without locks keeps the run going; only a holder stops it.
    return locked == 0 || errno != EWOULDBLOCK;
}

bool emptyFile(int file) { return !isRegular(file) || ::ftruncate(file, 0) == 0; }

int lastError() { return errno; }

}  // namespace platform
