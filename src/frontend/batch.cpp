// Many songs into one folder: every music lump of a WAD (each MUS lump
// converted, each MIDI lump copied), a lump by name, or a file, each into a
// file of the folder named after it, one song's run after another with the
// run's state fresh for each. Names are given across the whole run.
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
};
SongCounts counts;

// The names of the song in hand, kept until the next song's.
SCORVERT_LARGE_BUFFER char songFileName[longestPath + 1];
SCORVERT_LARGE_BUFFER char songMusName[longestPath + 1 + 1 + lumpNameLength + 1];  // WAD:LUMP as messages show it
char songLumpName[lumpNameLength + 1];

// The song list of the WAD in hand, given back when it is done (or, after
// a run ended by a jump, when the next list is made).
SongList heldList;

// The settings of the run stay; everything a song leaves is started afresh.
// A halt ends the run, so it stays too.
void startSong() {
    RunState fresh{};
    fresh.verbose = runState.verbose;
    fresh.tempo = runState.tempo;
    fresh.halted = runState.halted;
    runState = fresh;
}

// The song's file in the folder, under the next name free for its stem.
const char* fileInFolder(const char* folder, const char* stem, std::size_t stemLength) {
    giveFileName(songFileName, sizeof songFileName, folder, stem, stemLength);
    return songFileName;
}

void count(SongKind kind) { ++(kind == SongKind::Midi ? counts.copied : counts.converted); }

// One lump of an open WAD, read through the descriptor the run opened.
void takeLumpSong(const Wad& wad, std::uint32_t song, const char* folder) {
    WadLump lump = resources::lumpAt(wad, songLump(song));
    SongKind kind = songKind(song);
    char stem[lumpNameLength + 1] = {};
    std::size_t stemLength = lumpFileStem(lump, stem);
    const char* file = fileInFolder(folder, stem, stemLength);
    lumpNameText(lump, songLumpName);
    std::snprintf(songMusName, sizeof songMusName, "%s:%s", wad.path, songLumpName);
    showSongLine(songLumpName, file, kind);
    startSong();
    openLumpAsMusFile(wad, lump);
    runSong(songMusName, kind, file, resources::LinkAtName::Replaced);
    count(kind);
}

// A whole WAD: its songs are known, and counted against the run's limit,
// before the first of them is written.
void takeWad(const char* wadPath, const char* folder) {
    Wad wad = resources::openWadChecked(wadPath);
    SongList list = listSongs(wad);
    for (std::size_t i = 0; i < list.count && !runState.halted; ++i) takeLumpSong(wad, list.songs[i], folder);
    releaseSongs(list);
    resources::closeWad(wad);
}

// A file, or a lump by name, under the stem its name gives.
void takeNamedSong(const char* musName, const char* folder) {
    countNamedSong(musName);
    startSong();
    MusInput input = openMusFile(musName);
    char stem[lumpNameLength + 1] = {};
    std::size_t stemLength = 0;
    const char* stemText = songStem(input, stem, stemLength);
    const char* file = fileInFolder(folder, stemText, stemLength);
    showSongLine(input.isLump ? input.lumpName : musName, file, input.kind);
    runSong(musName, input.kind, file, resources::LinkAtName::Replaced);
    count(input.kind);
}

}  // namespace

SongList listSongs(const Wad& wad) {
    releaseSongs(heldList);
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
    if (!roomForSongs(list.count)) resources::failWad(wad.path, "Too many music lumps");
    return list;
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
    for (std::size_t i = 0; i < inputCount && !runState.halted; ++i) {
        // A WAD by its own name gives all its music; a WAD:LUMP name names no file.
        if (resources::isWadFile(inputs[i])) {
            takeWad(inputs[i], folder);
        } else {
            takeNamedSong(inputs[i], folder);
        }
    }
    platform::consolePrintf("%u converted, %u copied.\n", counts.converted, counts.copied);
    return resources::finishedStatus;
}

}  // namespace frontend
