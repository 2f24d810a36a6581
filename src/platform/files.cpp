// Files: opening, reading, writing and positioning them with every error
// left in errno, and the checks of what a name refers to.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/platform.h"
#include "platform/testing.h"

namespace platform {
namespace {

void (*aroundOpeningForWriting)(const char* path, bool opened) = nullptr;
void (*afterRenaming)(bool renamed) = nullptr;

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

namespace {

// Never waits at the open (a FIFO, a modem line), and empties nothing: what
// the name turned out to be is checked on the descriptor first.
int openWithoutWaiting(const char* path, int flags) {
    if (aroundOpeningForWriting != nullptr) aroundOpeningForWriting(path, false);
    int file = openWithFlags(path, flags | O_NONBLOCK);
    int savedError = errno;
    if (file >= 0) fcntl(file, F_SETFL, fcntl(file, F_GETFL) & ~O_NONBLOCK);
    if (aroundOpeningForWriting != nullptr) aroundOpeningForWriting(path, true);
    errno = savedError;
    return file;
}

}  // namespace

int openForWriting(const char* path) { return openWithoutWaiting(path, O_RDWR | O_CREAT); }

int openExistingForWriting(const char* path, bool followLink) {
    return openWithoutWaiting(path, followLink ? O_RDWR : O_RDWR | O_NOFOLLOW);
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

long readFileAt(int file, void* buffer, std::size_t count, std::int64_t offset) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        ssize_t got = ::pread(file, bytes + done, count - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;  // end of file
        done += static_cast<std::size_t>(got);
    }
    return static_cast<long>(done);
}

int duplicateFile(int file) { return fcntl(file, F_DUPFD_CLOEXEC, 0); }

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

bool syncFile(int file) {
    int synced;
    do {
        synced = ::fsync(file);
    } while (synced != 0 && errno == EINTR);
    // A file system that keeps nothing to sync says so: nothing is lost there.
    return synced == 0 || errno == EINVAL || errno == EROFS;
}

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

bool consoleWritesInto(const char* path) {
    struct stat console {
    }, named{};
    if (fstat(STDOUT_FILENO, &console) != 0 || !S_ISREG(console.st_mode) || stat(path, &named) != 0) return false;
    return console.st_dev == named.st_dev && console.st_ino == named.st_ino;
}

bool consoleWritesIntoFile(int file) {
    struct stat console {};
    return fstat(STDOUT_FILENO, &console) == 0 && S_ISREG(console.st_mode) && sameFile(file, STDOUT_FILENO);
}

std::size_t consoleFileIn(const char* folder, char* name, std::size_t size, const char* suffix) {
    struct stat console {};
    if (fstat(STDOUT_FILENO, &console) != 0 || !S_ISREG(console.st_mode)) return 0;
    DIR* entries = opendir(folder);
    if (entries == nullptr) return 0;
    std::size_t suffixLength = std::strlen(suffix);
    std::size_t found = 0;
    for (const dirent* entry = readdir(entries); entry != nullptr && found == 0; entry = readdir(entries)) {
        std::size_t length = std::strlen(entry->d_name);
        if (entry->d_ino != console.st_ino || length <= suffixLength || length - suffixLength >= size ||
            std::strcmp(entry->d_name + length - suffixLength, suffix) != 0)
            continue;
        struct stat named {};
        if (fstatat(dirfd(entries), entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            named.st_dev != console.st_dev || named.st_ino != console.st_ino)
            continue;
        found = length - suffixLength;
        std::memcpy(name, entry->d_name, found);
        name[found] = '\0';
    }
    closedir(entries);
    return found;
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

bool isRegularFile(int file) { return isRegular(file); }

bool nameHoldsNothing(const char* path) {
    struct stat status {};
    return lstat(path, &status) != 0 && errno == ENOENT;
}

bool isSymbolicLink(const char* path) {
    struct stat status {};
    return lstat(path, &status) == 0 && S_ISLNK(status.st_mode);
}

// ---- The folder of the MIDI file ---------------------------------------------
namespace {

// The length of path's folder, up to and with its last '/': 0 for a name
// in the working folder.
std::size_t folderLengthOf(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? 0 : static_cast<std::size_t>(slash - path) + 1;
}

int openFolder(const char* folder, int flags) {
    int file;
    do {
        file = ::open(folder, flags | O_DIRECTORY | O_CLOEXEC);
    } while (file < 0 && errno == EINTR);
    return file;
}

}  // namespace

const char* baseNameOf(const char* path) { return path + folderLengthOf(path); }

int openFolderOf(const char* path) {
    char folder[PATH_MAX];
    std::size_t length = folderLengthOf(path);
    if (length + 2 > sizeof folder) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(folder, path, length);
    std::strcpy(folder + length, ".");
    // Read access where there is some, for the folder's flags; a folder
    // that may only be searched and written is held all the same.
    int file = openFolder(folder, O_RDONLY);
    if (file < 0 && errno == EACCES) file = openFolder(folder, O_PATH);
    return file;
}

NameEntry entryIn(int folder, const char* name) {
    struct stat status {};
    NameEntry entry;
    if (fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return entry;
    entry.present = true;
    entry.symbolicLink = S_ISLNK(status.st_mode);
    struct stat folderStatus {};
    uid_t user = geteuid();
    // A sticky folder lets only root, the entry's owner or the folder's replace it.
    entry.keptFromThisUser = fstat(folder, &folderStatus) == 0 && (folderStatus.st_mode & S_ISVTX) != 0 && user != 0 &&
                             status.st_uid != user && folderStatus.st_uid != user;
    return entry;
}

bool folderIsAppendOnly(int folder) {
    int flags = 0;
    return ioctl(folder, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
}

// ---- New files in the folder ----------------------------------------------------
namespace {

constexpr char hiddenMark[] = ".scorvert-";
constexpr std::size_t hiddenTagLength = 6;
constexpr int hiddenNameTries = 64;

// Six characters that differ from run to run and from try to try.
void hiddenTag(char* tag) {
    static std::uint64_t tries = 0;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t mixed = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
                          (static_cast<std::uint64_t>(getpid()) << 20) ^ (++tries * 0x9E3779B97F4A7C15u);
    mixed *= 0xBF58476D1CE4E5B9u;
    mixed ^= mixed >> 31;
    constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (std::size_t i = 0; i < hiddenTagLength; ++i) {
        tag[i] = letters[mixed % (sizeof letters - 1)];
        mixed /= sizeof letters - 1;
    }
}

// path's folder (up to its last '/'), then '.', the base name (shortened
// where the whole would pass the longest file name or the longest path),
// the mark and a tag.
bool composeHiddenName(const char* path, char* hidden, std::size_t size) {
    std::size_t folderLength = folderLengthOf(path);
    const char* base = path + folderLength;
    std::size_t baseLength = std::strlen(base);
    std::size_t fixedLength = 1 + (sizeof hiddenMark - 1) + hiddenTagLength;
    if (baseLength > longestFileName - fixedLength) baseLength = longestFileName - fixedLength;
    std::size_t room = std::min<std::size_t>(size, PATH_MAX) - 1;
    if (folderLength + fixedLength + 1 > room) return false;
    if (folderLength + fixedLength + baseLength > room) baseLength = room - folderLength - fixedLength;
    char* at = hidden;
    std::memcpy(at, path, folderLength);
    at += folderLength;
    *at++ = '.';
    std::memcpy(at, base, baseLength);
    at += baseLength;
    std::memcpy(at, hiddenMark, sizeof hiddenMark - 1);
    at += sizeof hiddenMark - 1;
    hiddenTag(at);
    at[hiddenTagLength] = '\0';
    return true;
}

int createExclusive(int folder, const char* name, unsigned mode) {
    int file;
    do {
        file = ::openat(folder, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, static_cast<mode_t>(mode));
    } while (file < 0 && errno == EINTR);
    return file;
}

}  // namespace

int createHiddenIn(int folder, const char* path, unsigned mode, char* hidden, std::size_t size) {
    for (int attempt = 0; attempt < hiddenNameTries; ++attempt) {
        if (!composeHiddenName(path, hidden, size)) {
            errno = ENAMETOOLONG;
            return -1;
        }
        int file = createExclusive(folder, baseNameOf(hidden), mode);
        if (file >= 0 || errno != EEXIST) return file;
    }
    return -1;  // errno is EEXIST
}

int createIn(int folder, const char* name, unsigned mode) { return createExclusive(folder, name, mode); }

// ---- What a replaced file keeps ---------------------------------------------------
namespace {

constexpr char accessListName[] = "system.posix_acl_access";
constexpr std::size_t attributeListRoom = 64 * 1024;  // the most Linux gives one file's names
constexpr std::size_t attributeValueRoom = 64 * 1024;

SCORVERT_LARGE_BUFFER char names[attributeListRoom];
SCORVERT_LARGE_BUFFER char value[attributeValueRoom];

bool isAccessList(const char* name) { return std::strcmp(name, accessListName) == 0; }

// Every extended attribute of model on file, the access list among them;
// false when model has an access list that file could not be given. Any
// other attribute is kept where the system lets it be set.
bool copyAttributes(int file, int model) {
    ssize_t listed = flistxattr(model, names, sizeof names);
    if (listed < 0) return errno == ENOTSUP || errno == ENOSYS;
    bool listKept = true;
    bool modelHasList = false;
    for (const char* name = names; name < names + listed; name += std::strlen(name) + 1) {
        bool list = isAccessList(name);
        modelHasList = modelHasList || list;
        ssize_t length = fgetxattr(model, name, value, sizeof value);
        bool given = length >= 0 && fsetxattr(file, name, value, static_cast<std::size_t>(length), 0) == 0;
        if (list && !given) listKept = false;
    }
    // A list the new file took from its folder's default is not the old file's.
    if (!modelHasList && fremovexattr(file, accessListName) != 0 && errno != ENODATA && errno != ENOTSUP)
        listKept = false;
    return listKept;
}

}  // namespace

AccessKept takeAccessOf(int file, int model) {
    struct stat old {};
    if (fstat(model, &old) != 0) return AccessKept::All;
    struct stat own {};
    // The owner and the group each where it may be given: root may give
    // both, a user a group of the user's own.
    if (fstat(file, &own) == 0 && own.st_uid != old.st_uid) {
        [[maybe_unused]] int given = fchown(file, old.st_uid, static_cast<gid_t>(-1));
    }
    if (fstat(file, &own) == 0 && own.st_gid != old.st_gid) {
        [[maybe_unused]] int given = fchown(file, static_cast<uid_t>(-1), old.st_gid);
    }
    bool listKept = copyAttributes(file, model);
    // The bits last, since a change of owner clears some; with an access
    // list they set its mask, which the old bits show.
    fchmod(file, old.st_mode & 07777);
    if (!listKept) return AccessKept::NotTheAccessList;
    // Another group than the old one's, where its members have more access
    // than everyone has, opens the file to users who could not use the old one.
    unsigned groupOnly = (old.st_mode >> 3) & ~old.st_mode & 07;
    if (fstat(file, &own) != 0 || (own.st_gid != old.st_gid && groupOnly != 0)) return AccessKept::NotTheGroup;
    return AccessKept::All;
}

bool renameIn(int folder, const char* from, const char* to) {
    bool renamed = ::renameat(folder, from, folder, to) == 0;
    int savedError = errno;
    if (afterRenaming != nullptr) afterRenaming(renamed);
    errno = savedError;
    return renamed;
}

void runAfterRenaming(void (*hook)(bool renamed)) { afterRenaming = hook; }

bool renameInIfFree(int folder, const char* from, const char* to) {
    if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a second name, then the first one gone.
    if (::linkat(folder, from, folder, to, 0) != 0) return false;
    ::unlinkat(folder, from, 0);
    return true;
}

bool makeFolder(const char* path) { return ::mkdir(path, 0777) == 0; }

int lastError() { return errno; }

}  // namespace platform
