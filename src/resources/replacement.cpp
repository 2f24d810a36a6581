// The MIDI file a run writes, which replaces what the name held whole or
// not at all: the run writes a new hidden file beside the name and renames
// it over the name once the run ends well. Until then the name keeps what
// it held, a file, a link or nothing, and any other end removes the new
// file. A name that leads to no regular file (a device, a FIFO) is written
// in place, and so is a file the run may write where no new file can take
// its place; that file is emptied only once the input is known good. A link
// at the name is replaced, never written through.
#include <array>
#include <cerrno>

#include "platform/platform.h"
#include "resources/resources.h"

namespace resources {
namespace {

constexpr unsigned newFileMode = 0666;  // less the umask, as for any new file
constexpr unsigned privateMode = 0600;  // until the replaced file's access is given

enum class Writing {
    Replacing,  // a hidden file, renamed over the name at the end
    InPlace,    // the regular file at the name, emptied when claimed
    AsItComes,  // a device or a FIFO, which takes the bytes as they come
    AtTheName,  // a new file made at the name, in a folder where none is ever renamed
};

struct MidiOutput {
    const char* name = "";
    int present = -1;  // the file at the name, held open (and locked) to the end; -1: none
    int file = -1;     // what the run writes
    int folder = -1;   // the name's folder, held open to the end
    Writing writing = Writing::Replacing;
    bool nameWasFree = false;  // nothing at all had the name
};
MidiOutput output;
// Watched by the signal handlers until the rename: it outlives the run.
SCORVERT_LARGE_BUFFER std::array<char, 4096> hiddenName;
const char* watchedPath = "";  // the file removed on a failed end, as messages name it

// The errors that say a folder takes no new file, though a file in it may
// be written: the one case in which the file at the name is written in
// place. Any other (no room, too many open files) fails the run.
bool takesNoNewFile(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// A file made by the run that a failed end could not remove.
void reportUnremoved(int error) {
    platform::startMessage();
    platform::consolePrintf("Error : Remove File [%s] Failed [%s].\n", platform::shownName(watchedPath),
                            hostErrorText(error));
}

void watch(const char* path, int file) {
    watchedPath = path;
    platform::watchUnfinishedFile(output.folder, platform::baseNameOf(path), file, reportUnremoved);
}

int writeAs(Writing writing, int file) {
    output.writing = writing;
    output.file = file;
    return file;
}

[[noreturn]] void refuse(int error) { failOpenWith(output.name, hostErrorText(error)); }

// A file of its own at a name that held nothing, in a folder that keeps every name it is given.
int writeAtTheName() {
    int file = platform::createIn(output.folder, platform::baseNameOf(output.name), newFileMode);
    if (file < 0) failOpen(output.name);
    watch(output.name, file);
    return writeAs(Writing::AtTheName, file);
}

// The new file takes what the replaced one kept others out with, or the
// old file stays.
void keepAccess(int hidden) {
    switch (platform::takeAccessOf(hidden, output.present)) {
        case platform::AccessKept::All:
            return;
        case platform::AccessKept::NotTheGroup:
            failOpenWith(output.name, "Its group cannot be kept");
        case platform::AccessKept::NotTheAccessList:
            failOpenWith(output.name, "Its ACL cannot be kept");
    }
}

void closeHeld(int& file) {
    if (file >= 0) platform::closeFile(file);
    file = -1;
}

}  // namespace

int openPresentMidiFile(const char* path, LinkAtName link) {
    int file = platform::openExistingForWriting(path, link == LinkAtName::Followed);
    if (file >= 0 || platform::lastError() == ENOENT) return file;
    // A link whose target this run may not write, or may not follow, is
    // only ever replaced: its target is not the run's to check.
    if (platform::isSymbolicLink(path)) return -1;
    failOpen(path);
}

int beginMidiFile(const char* path, int present) {
    output = MidiOutput{};
    output.name = path;
    output.present = present;
    if (present >= 0 && !platform::isRegularFile(present)) return writeAs(Writing::AsItComes, present);
    output.folder = platform::openFolderOf(path);
    if (output.folder < 0) failOpen(path);
    platform::NameEntry entry = platform::entryIn(output.folder, platform::baseNameOf(path));
    output.nameWasFree = !entry.present;
    // Where the name's file may be written but not replaced, a regular
    // file is written in place; a link there is refused, never followed.
    bool writable = present >= 0 && !entry.symbolicLink;
    if (entry.keptFromThisUser) {
        if (!writable) refuse(EACCES);
        return writeAs(Writing::InPlace, present);
    }
    if (platform::folderIsAppendOnly(output.folder)) {
        if (writable) return writeAs(Writing::InPlace, present);
        if (!entry.present) return writeAtTheName();
        refuse(EPERM);
    }
    int hidden = platform::createHiddenIn(output.folder, path, present >= 0 ? privateMode : newFileMode,
                                          hiddenName.data(), hiddenName.size());
    if (hidden < 0) {
        if (!writable || !takesNoNewFile(platform::lastError())) failOpen(path);
        return writeAs(Writing::InPlace, present);
    }
    watch(hiddenName.data(), hidden);
    writeAs(Writing::Replacing, hidden);
    if (present >= 0) keepAccess(hidden);
    return hidden;
}

void claimMidiFile() {
    if (output.writing != Writing::InPlace) return;
    emptyChecked(output.file, output.name);
}

void finishMidiFile() {
    // A file that replaces one is on the device before the rename, so that
    // a power cut leaves the old file or the new one, never an empty one.
    if (output.writing == Writing::Replacing && output.present >= 0 && !platform::syncFile(output.file))
        failClose(output.name);
    if (output.present == output.file) output.present = -1;
    int file = output.file;
    output.file = -1;
    closeMidiChecked(file, output.name);
    if (output.writing == Writing::Replacing) {
        // From the rename on the name holds the new file: no ending signal
        // may end the run as if it held the old one.
        platform::holdEndingSignals();
        if (!platform::renameIn(output.folder, platform::baseNameOf(hiddenName.data()),
                                platform::baseNameOf(output.name)))
            failClose(output.name);
    }
    platform::forgetUnfinishedFile();
    abandonMidiFile();
}

void leaveEmptyMidiFile() {
    if (!output.nameWasFree) return;
    platform::holdEndingSignals();
    bool closed = true;
    if (output.writing == Writing::Replacing) {
        closed = platform::closeFile(output.file);
        output.file = -1;
    }
    // Another run may have finished a file at the name meanwhile: it stays.
    if (output.writing == Writing::AtTheName ||
        (closed && platform::renameInIfFree(output.folder, platform::baseNameOf(hiddenName.data()),
                                            platform::baseNameOf(output.name))))
        platform::forgetUnfinishedFile();
}

void abandonMidiFile() {
    if (output.present == output.file) output.present = -1;
    closeHeld(output.present);
    closeHeld(output.file);
    closeHeld(output.folder);
    output = MidiOutput{};
}

}  // namespace resources
