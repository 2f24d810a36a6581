// The MIDI file a run writes, which replaces what the name held whole or
// not at all: the run writes a new hidden file beside the name and renames
// it over the name once the run ends well. Until then the name keeps what
// it held, a file, a link or nothing, and any other end removes the new
// file. A name that leads to no regular file (a device, a FIFO) is written
// in place, and so is a file in a folder where no new file can be made.
#include <array>
#include <cerrno>

#include "platform/platform.h"
#include "resources/resources.h"

namespace resources {
namespace {

constexpr unsigned newFileMode = 0666;  // less the umask, as for any new file
constexpr unsigned privateMode = 0600;  // until the replaced file's bits are given

struct MidiOutput {
    const char* name = "";
    int present = -1;          // the file at the name, held open (and locked) to the end; -1: none
    int file = -1;             // what the run writes
    bool nameWasFree = false;  // nothing at all had the name
    bool replaces = false;     // file is the hidden one, renamed over the name at the end
};
MidiOutput output;
// Watched by the signal handlers until the rename: it outlives the run.
SCORVERT_LARGE_BUFFER std::array<char, 4096> hiddenName;

int writeInPlace() {
    emptyChecked(output.present, output.name);
    return output.present;
}

// The errors that say a folder takes no new file, though a file in it may
// be written: the one case in which the file at the name is written in
// place. Any other (no room, too many open files) fails the run.
bool takesNoNewFile(int error) { return error == EACCES || error == EPERM || error == EROFS; }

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
    // A run that ended by a jump (a test harness's) left the file at its name open.
    if (output.present >= 0 && output.present != output.file) platform::closeFile(output.present);
    output = MidiOutput{};
    output.name = path;
    output.present = present;
    output.nameWasFree = present < 0 && platform::nameHoldsNothing(path);
    if (present >= 0 && !platform::isRegularFile(present)) {
        output.file = present;  // a device or a FIFO takes the bytes as they come
        return output.file;
    }
    // A sticky folder lets only a file's owner replace it: another user's
    // file that this run may write is written in place, as in a folder
    // that takes no new file.
    if (present >= 0 && platform::folderKeepsOthersFiles(path, present)) {
        output.file = writeInPlace();
        return output.file;
    }
    unsigned mode = present >= 0 ? privateMode : newFileMode;
    int hidden = platform::createHiddenBeside(path, mode, hiddenName.data(), hiddenName.size());
    if (hidden < 0) {
        if (present < 0 || !takesNoNewFile(platform::lastError())) failOpen(path);
        output.file = writeInPlace();
        return output.file;
    }
    if (present >= 0) platform::takeOwnerAndMode(hidden, present);
    platform::watchUnfinishedFile(hiddenName.data(), hidden);
    output.file = hidden;
    output.replaces = true;
    return output.file;
}

void finishMidiFile() {
    closeMidiChecked(output.file, output.name);
    if (output.replaces) {
        if (!platform::renameFile(hiddenName.data(), output.name)) failClose(output.name);
        platform::forgetUnfinishedFile();
    }
    if (output.present >= 0 && output.present != output.file) platform::closeFile(output.present);
    output = MidiOutput{};
}

void leaveEmptyMidiFile() {
    if (!output.replaces || !output.nameWasFree) return;
    // Another run may have finished a file at the name meanwhile: it stays.
    if (platform::closeFile(output.file) && platform::renameIfFree(hiddenName.data(), output.name))
        platform::forgetUnfinishedFile();
    output = MidiOutput{};
}

}  // namespace resources
