// One song's run: the checks of its MIDI name, the run sequence of a score
// from the open files to the finished MIDI file, and the copy of a MIDI lump.
#include "frontend/song.h"

#include <cstring>

#include "convert/convert.h"
#include "midi/midi.h"
#include "mus/mus.h"
#include "platform/platform.h"
#include "resources/resources.h"
#include "runstate/runstate.h"

namespace frontend {
namespace {

constexpr std::uint32_t copyPieceSize = 4096;  // the size of a track's output buffer

bool lineOpen = false;
// A single run leaves the empty MIDI file of a rejected score; a run of many songs leaves nothing.
bool singleRun = true;

// The MIDI file must never take the place of the score being read, another
// score (scorvert *.mus names two) or a WAD file (scorvert *.wad), nor write
// into the console's own file, pipe or terminal, or the file another run
// is writing. Each check is made on the open file, so that no name swapped
// in meanwhile escapes it; a refused file stays as it was.
void checkMidiFile(const char* name, int file) {
    if (platform::sameFile(runState.musFile, file))
        resources::failOpenWith(name, runState.toMus ? "Same file as the MIDI file" : "Same file as the MUS file");
    std::uint8_t start[midi::smfStartLength] = {};
    long got = platform::readFileStart(file, start, sizeof start);
    auto count = got < 0 ? std::size_t{0} : static_cast<std::size_t>(got);
    // What the run writes may replace a file of its own kind, never one of
    // the kind it reads.
    if (count >= 4 && !runState.toMus && mus::hasMusId(start))
        resources::failOpenWith(name, "Would overwrite a MUS file");
    if (runState.toMus && midi::startsAsSmf(start, count)) resources::failOpenWith(name, "Would overwrite a MIDI file");
    if (count >= 4 && resources::hasWadId(start)) resources::failOpenWith(name, "Would overwrite a WAD file");
    if (platform::isConsole(file)) resources::failOpenWith(name, "Same file as the console output");
    if (!platform::lockFile(file)) resources::failOpenWith(name, "In use by another run");
}

void convertSong(const char* musName, const char* midiName, resources::LinkAtName link) {
    openMidiFile(midiName, link);
    if (!mus::readMusHeader(musName)) {
        closeMusFile();
        // Scripts may look for the empty MIDI file a rejected score leaves.
        if (singleRun) resources::leaveEmptyMidiFile();
        platform::endProcess(resources::rejectedHeaderStatus);
    }
    resources::claimMidiFile();
    mus::showMusHeader();
    verbosePrint("-=- Preparing Blank MIDI header.\n");
    runState.tracksWritten = 0;
    midi::writeMidiHeader(0);
    midi::writeInfoTrack();
    if (runState.verbose) mus::showPatches(runState.musHeader.patchCount);
    resources::seekChecked(runState.musFile, runState.musHeader.bufOffset);
    convert::convertChannels(runState.musHeader.bufSize);
    resources::seekChecked(runState.midiFile, 0);
    midi::writeMidiHeader(runState.tracksWritten);
    closeMusFile();
    resources::finishMidiFile();
}

// Whether a lump's first bytes are still those of its kind.
bool startsAs(SongKind kind, const std::uint8_t* bytes, std::size_t count) {
    if (kind == SongKind::Midi) return midi::startsAsSmf(bytes, count);
    return count >= 4 && mus::hasMusId(bytes);
}

// A lump that is already what the run makes (a MIDI lump, or a MUS lump
// under -M) goes to its file as it is, a piece at a time. Its first bytes
// are those the WAD's directory was read with, or the WAD was rewritten
// under the run.
void copyLump(SongKind kind, const char* midiName, resources::LinkAtName link) {
    openMidiFile(midiName, link);
    std::uint8_t* MidiBuf = resources::allocBuffer(copyPieceSize, "MidiBuf");
    std::size_t got = resources::readChecked(runState.musFile, MidiBuf, copyPieceSize);
    if (!startsAs(kind, MidiBuf, got)) resources::failChangedLump(runState.musFile);
    resources::claimMidiFile();
    while (got > 0) {
        resources::writeChecked(runState.midiFile, MidiBuf, got);
        got = resources::readChecked(runState.musFile, MidiBuf, copyPieceSize);
    }
    resources::releaseBuffer(MidiBuf, "MidiBuf");
    closeMusFile();
    resources::finishMidiFile();
}

}  // namespace

void noteOpenLine(bool open) { lineOpen = open; }

bool isCopied(SongKind kind) { return kind == (runState.toMus ? SongKind::Score : SongKind::Midi); }

void noteSingleRun(bool single) { singleRun = single; }

void endOpenLine() {
    if (lineOpen) platform::consoleText("\n");
    lineOpen = false;
}

void abandonSong() {
    closeMusFile();
    resources::abandonMidiFile();
    platform::resetHeap();
}

void closeMusFile() {
    if (runState.musFile >= 0) resources::closeInput(runState.musFile);
    runState.musFile = -1;
}

void showSongLine(const char* source, const char* file, SongKind kind) {
    endOpenLine();
    const char* copied = kind == SongKind::Midi ? " (MIDI file, copied)" : " (MUS file, copied)";
    platform::consolePrintf("%s -> %s%s\n", platform::shownName(source), platform::shownName(file),
                            isCopied(kind) ? copied : "");
}

void openMidiFile(const char* name, resources::LinkAtName link) {
    // A socket cannot be opened by name: the console's own is refused first.
    if (platform::namesConsoleSocket(name)) resources::failOpenWith(name, "Same file as the console output");
    // From the open until the new file is watched, an ending signal waits:
    // it would leave the new file behind.
    platform::holdEndingSignals();
    int present = resources::openPresentMidiFile(name, link);
    if (present >= 0) checkMidiFile(name, present);
    runState.midiFile = resources::beginMidiFile(name, present);
    platform::releaseEndingSignals();
}

void runSong(const char* musName, SongKind kind, const char* midiName, resources::LinkAtName link) {
    if (isCopied(kind)) {
        copyLump(kind, midiName, link);
    } else if (runState.toMus) {
        makeMusFile(platform::shownName(musName), midiName, link);
    } else {
        convertSong(platform::shownName(musName), midiName, link);
    }
}

void runSongInFolder(const char* musName, const MusInput& input, const char* folder, FolderNaming naming,
                     char* fileName, std::size_t size) {
    char stem[resources::lumpNameLength + 1] = {};
    std::size_t stemLength = 0;
    const char* stemText = songStem(input, stem, stemLength);
    if (naming == FolderNaming::OnceInTheRun) {
        giveFileName(fileName, size, folder, stemText, stemLength);
    } else {
        composeFileName(fileName, size, folder, stemText, stemLength, 1);
    }
    showSongLine(input.isLump ? input.lumpName : musName, fileName, input.kind);
    runSong(musName, input.kind, fileName, resources::LinkAtName::Replaced);
}

}  // namespace frontend
