// Many songs into one folder: every music lump of a WAD (each MUS lump
// converted, each MIDI lump copied), a lump by name, or a file, each into a
// file of the folder named after it, one song's run after another with the
// run's state fresh for each. Names are given across the whole run. A song
// that fails ends with its message by a jump back to its guard here, and
// the run goes on with the next, unless the failure reaches further: a
// damaged WAD ends that WAD, a full disk or the song limit the run.
#include <csetjmp>
#include <cstdio>

#include "frontend/song.h"
#include "platform/platform.h"
#include "resources/resources.h"
#include "resources/wad.h"
#include "runstate/runstate.h"

namespace frontend {
namespace {

using resources::lumpNameLength;
using resources::Wad;
using resources::WadLump;

struct SongCounts {
    unsigned converted = 0;
    unsigned copied = 0;
    unsigned failed = 0;
    int firstFailure = 0;   // the status of the first song that failed
    bool runEnded = false;  // by a failure that reaches the whole run
};
SongCounts counts;

// The names of the song in hand, kept until the next song's.
SCORVERT_LARGE_BUFFER char songFileName[longestPath + 1];
SCORVERT_LARGE_BUFFER char songMusName[longestPath + 1 + 1 + lumpNameLength + 1];  // WAD:LUMP as messages show it
char songLumpName[lumpNameLength + 1];
// In a run over several WADs a song's line names its WAD as WAD:LUMP.
bool namesTheWad = false;

// The song list of the WAD in hand, given back when it is done, or by
// abandonWadSongs after a jump.
SongList heldList;

// Where a failed song's end jumps back to: set in the frame of guarded,
// which outlives the song's take.
std::jmp_buf failedSong;

// The settings of the run stay; everything a song leaves is started afresh.
// A halt ends the run, so it stays too.
void startSong() {
    RunState fresh{};
    fresh.verbose = runState.verbose;
    fresh.tempo = runState.tempo;
    fresh.quiet = runState.quiet;
    fresh.toMus = runState.toMus;
    fresh.halted = runState.halted;
    runState = fresh;
    resources::startFailureReach();
}

// What a failed song left open is closed, its buffers given back; its
// message is printed and its new file removed by then.
void recoverFromFailedSong(int status) {
    abandonSong();
    ++counts.failed;
    if (counts.firstFailure == 0) counts.firstFailure = status;
    counts.runEnded = counts.runEnded || resources::failureReach() == resources::FailureReach::Run;
}

// Runs take; returns 0, or the status of its failure once recovered from.
template <typename Take>
int guarded(const Take& take) {
    int status = setjmp(failedSong);
    if (status == 0) {
        platform::trapFailedSong(&failedSong);
        take();
    }
    platform::trapFailedSong(nullptr);
    if (status != 0) recoverFromFailedSong(status);
    // A song's lines show when it ends, not with the run's: a run of many
    // may be long, and an ending signal leaves what is unwritten unshown.
    platform::consoleFlush();
    // An ending signal held since the song's file took its name ends the
    // run here, before the next song reads its input (which may never come).
    platform::releaseEndingSignals();
    return status;
}

// The song's file in the folder, under the next name free for its stem.
const char* fileInFolder(const char* folder, const char* stem, std::size_t stemLength) {
    giveFileName(songFileName, sizeof songFileName, folder, stem, stemLength);
    return songFileName;
}

void count(SongKind kind) { ++(isCopied(kind) ? counts.copied : counts.converted); }

// One lump of an open WAD, read through the descriptor the run opened.
void takeLumpSong(const Wad& wad, std::uint32_t song, const char* folder) {
    startSong();
    WadLump lump = resources::lumpAt(wad, songLump(song));
    SongKind kind = songKind(song);
    char stem[lumpNameLength + 1] = {};
    std::size_t stemLength = lumpFileStem(lump, stem);
    const char* file = fileInFolder(folder, stem, stemLength);
    lumpNameText(lump, songLumpName);
    std::snprintf(songMusName, sizeof songMusName, "%s:%s", wad.path, songLumpName);
    showSongLine(namesTheWad ? songMusName : songLumpName, file, kind);
    openLumpAsMusFile(wad, lump);
    runSong(songMusName, kind, file, resources::LinkAtName::Replaced);
    count(kind);
}

bool goesOn() { return !runState.halted && !counts.runEnded; }

// A whole WAD: its songs are known, and counted against the run's limit,
// before the first of them is written. A song whose failure reaches the
// WAD (its directory no longer holds) ends the WAD.
void takeWad(const char* wadPath, const char* folder) {
    Wad wad;
    SongList list;
    if (guarded([&] {
            startSong();
            wad = resources::openWadChecked(wadPath);
            list = listSongs(wad);
        }) != 0) {
        abandonWadSongs();
        return;
    }
    for (std::size_t i = 0; i < list.count && goesOn(); ++i) {
        if (guarded([&] { takeLumpSong(wad, list.songs[i], folder); }) != 0 &&
            resources::failureReach() != resources::FailureReach::Song)
            break;
    }
    releaseSongs(list);
    resources::closeWad(wad);
}

// A file, or a lump by name, under the stem its name gives.
void takeNamedSong(const char* musName, const char* folder) {
    startSong();
    countNamedSong(musName);
    MusInput input = openMusFile(musName);
    runSongInFolder(musName, input, folder, FolderNaming::OnceInTheRun, songFileName, sizeof songFileName);
    count(input.kind);
}

// Which inputs are WADs, looked at once: one bit an input.
struct WadInputs {
    std::uint8_t* isWad = nullptr;
    std::size_t count = 0;
    unsigned wads = 0;
};

WadInputs findWads(char* const* inputs, std::size_t count) {
    WadInputs found{static_cast<std::uint8_t*>(resources::allocTable(count, "InputList")), count, 0};
    for (std::size_t i = 0; i < count; ++i) {
        // A WAD by its own name gives all its music; a WAD:LUMP name names no file.
        found.isWad[i] = resources::isWadFile(inputs[i]) ? 1 : 0;
        found.wads += found.isWad[i];
    }
    return found;
}

}  // namespace

SongList listSongs(const Wad& wad) {
    SongList list;
    list.room = wad.lumpCount;
    list.songs = static_cast<std::uint32_t*>(resources::allocTable(list.room * sizeof(std::uint32_t), "SongList"));
    heldList = list;
    for (std::uint32_t number = 0; number < wad.lumpCount; ++number) {
        if (!resources::isLastOfName(wad, number)) continue;
        SongKind kind = kindOfLump(wad, resources::lumpAt(wad, number));
        if (kind == SongKind::Other) continue;
        list.songs[list.count++] = kind == SongKind::Midi ? number | midiSong : number;
    }
    if (list.count == 0) resources::failWad(wad.path, "No music lumps");
    if (!roomForSongs(list.count)) {
        resources::failureReaches(resources::FailureReach::Run);
        resources::failWad(wad.path, "Too many music lumps");
    }
    return list;
}

void abandonWadSongs() {
    releaseSongs(heldList);
    resources::abandonWad();
}

void releaseSongs(SongList& list) {
    resources::releaseTable(list.songs, list.room * sizeof(std::uint32_t));
    if (heldList.songs == list.songs) heldList = SongList{};
    list = SongList{};
}

int convertIntoFolder(char* const* inputs, std::size_t inputCount, const char* folder) {
    makeFolderOf(folder);
    forgetGivenNames();
    counts = SongCounts{};
    noteSingleRun(false);
    platform::messagesOnTheirOwnLine(true);
    WadInputs wads = findWads(inputs, inputCount);
    namesTheWad = wads.wads > 1;
    for (std::size_t i = 0; i < inputCount && goesOn(); ++i) {
        if (wads.isWad[i] != 0) {
            takeWad(inputs[i], folder);
        } else {
            // A lump by name whose run failed may leave its WAD open.
            if (guarded([&] { takeNamedSong(inputs[i], folder); }) != 0) resources::abandonWad();
        }
    }
    resources::releaseTable(wads.isWad, wads.count);
    noteSingleRun(true);
    platform::startMessage();
    platform::messagesOnTheirOwnLine(false);
    if (counts.runEnded) platform::endProcess(counts.firstFailure);
    platform::consolePrintf("%u converted, %u copied", counts.converted, counts.copied);
    if (counts.failed > 0) platform::consolePrintf(", %u failed", counts.failed);
    platform::consoleText(".\n");
    return counts.firstFailure;
}

}  // namespace frontend
