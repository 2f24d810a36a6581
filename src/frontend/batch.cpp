// A whole WAD file into a folder: every MUS lump converted, every MIDI lump
// copied, each into a file named after its lump, one song's run after
// another with the run's state fresh for each.
#include <array>
#include <cstdio>
#include <cstring>

#include "frontend/song.h"
#include "mus/mus.h"
#include "platform/platform.h"
#include "resources/resources.h"
#include "resources/wad.h"
#include "runstate/runstate.h"

namespace frontend {
namespace {

using resources::lumpNameLength;
using resources::Wad;
using resources::WadLump;

enum class LumpKind { Other, Score, Midi };

constexpr char midiId[4] = {'M', 'T', 'h', 'd'};
constexpr std::uint32_t copyPieceSize = 4096;  // the size of a track's output buffer

// A file name the batch has given: the lump's stem, and its suffix (1 for
// none, 2 for "-2", ...).
struct GivenName {
    char stem[lumpNameLength];
    std::uint8_t stemLength;
    unsigned suffix;
};
// Room for the file names of far more songs than any game has.
constexpr std::size_t largestSongCount = 65536;
SCORVERT_LARGE_BUFFER std::array<GivenName, largestSongCount> givenNames;
std::size_t givenCount = 0;

struct SongCounts {
    unsigned converted = 0;
    unsigned copied = 0;
};

// The names of the song in hand, kept until the next song's.
SCORVERT_LARGE_BUFFER char songFileName[longestPath + 1];
SCORVERT_LARGE_BUFFER char songMusName[longestPath + 1 + 1 + lumpNameLength + 1];  // WAD:LUMP as messages show it
char songLumpName[lumpNameLength + 1];

LumpKind kindOf(const Wad& wad, const WadLump& lump) {
    std::uint8_t start[4] = {};
    if (resources::readLumpStart(wad, lump, start, sizeof start) != sizeof start) return LumpKind::Other;
    if (mus::hasMusId(start)) return LumpKind::Score;
    if (std::memcmp(start, midiId, sizeof midiId) == 0) return LumpKind::Midi;
    return LumpKind::Other;
}

// The name as a file shows it, without ".mid"; returns its length.
int renderName(const GivenName& name, char* text, std::size_t size) {
    if (name.suffix <= 1) return std::snprintf(text, size, "%.*s", name.stemLength, name.stem);
    return std::snprintf(text, size, "%.*s-%u", name.stemLength, name.stem, name.suffix);
}

bool isGiven(const GivenName& candidate) {
    char wanted[32], given[32];
    renderName(candidate, wanted, sizeof wanted);
    for (std::size_t i = 0; i < givenCount; ++i) {
        renderName(givenNames[i], given, sizeof given);
        if (std::strcmp(wanted, given) == 0) return true;
    }
    return false;
}

bool sameStem(const GivenName& a, const GivenName& b) {
    return a.stemLength == b.stemLength && std::memcmp(a.stem, b.stem, a.stemLength) == 0;
}

// A stem that an earlier lump's file has: the next suffix after the last
// one given to it, and past any name given as it is ("d_x-2" of a lump
// D_X-2 is taken when a second D_X comes).
GivenName giveName(const char* wadPath, const char* stem, std::size_t stemLength) {
    if (givenCount == givenNames.size()) resources::failWad(wadPath, "Too many music lumps");
    GivenName name{};
    std::memcpy(name.stem, stem, stemLength);
    name.stemLength = static_cast<std::uint8_t>(stemLength);
    name.suffix = 1;
    for (std::size_t i = 0; i < givenCount; ++i) {
        if (sameStem(givenNames[i], name) && givenNames[i].suffix >= name.suffix)
            name.suffix = givenNames[i].suffix + 1;
    }
    while (isGiven(name)) ++name.suffix;
    givenNames[givenCount++] = name;
    return name;
}

// The settings of the run stay; everything a song leaves is started afresh.
// A halt ends the batch, so it stays too.
void startSong() {
    RunState fresh{};
    fresh.verbose = runState.verbose;
    fresh.tempo = runState.tempo;
    fresh.halted = runState.halted;
    runState = fresh;
}

// The lump as the song's MUS file: its own descriptor of the WAD as the
// run opened it (never the name again, which may name another file by
// now), read as a file of the lump's length.
void openLumpAsMusFile(const Wad& wad, const WadLump& lump) {
    runState.musFile = resources::duplicateChecked(wad.file, wad.path);
    resources::windowChecked(runState.musFile, lump.offset, lump.size, wad.path);
}

// A MIDI lump goes to its file as it is, a piece at a time.
void copyLump(const char* midiName) {
    openMidiFile(midiName);
    std::uint8_t* MidiBuf = resources::allocBuffer(copyPieceSize, "MidiBuf");
    for (;;) {
        std::size_t got = resources::readChecked(runState.musFile, MidiBuf, copyPieceSize);
        if (got == 0) break;
        resources::writeChecked(runState.midiFile, MidiBuf, got);
    }
    resources::releaseBuffer(MidiBuf, "MidiBuf");
    resources::closeInput(runState.musFile);
    resources::finishMidiFile();
}

void takeSong(const Wad& wad, const WadLump& lump, LumpKind kind, const char* folder, SongCounts& counts) {
    char stem[lumpNameLength + 1] = {};
    std::size_t stemLength = lumpFileStem(lump, stem);
    GivenName name = giveName(wad.path, stem, stemLength);
    composeFileName(songFileName, sizeof songFileName, folder, stem, stemLength, name.suffix);
    lumpNameText(lump, songLumpName);
    std::snprintf(songMusName, sizeof songMusName, "%s:%s", wad.path, songLumpName);
    platform::consolePrintf("%s -> %s%s\n", platform::shownName(songLumpName), platform::shownName(songFileName),
                            kind == LumpKind::Midi ? " (MIDI file, copied)" : "");
    startSong();
    openLumpAsMusFile(wad, lump);
    if (kind == LumpKind::Midi) {
        copyLump(songFileName);
        ++counts.copied;
    } else {
        convertSong(songMusName, songFileName);
        ++counts.converted;
    }
}

// A music lump that is the last of its name is a song of the batch.
void takeLump(const Wad& wad, std::uint32_t number, const WadLump& lump, const char* folder, SongCounts& counts) {
    LumpKind kind = kindOf(wad, lump);
    if (kind == LumpKind::Other || !resources::isLastOfName(wad, number, lump)) return;
    takeSong(wad, lump, kind, folder, counts);
}

}  // namespace

bool isWadIntoFolder(const char* musName, const char* midiName) {
    // The folder first: an ordinary run then looks into no file twice.
    return platform::isFolder(midiName) && resources::isWadFile(musName);
}

int convertWad(const char* wadPath, const char* folder) {
    Wad wad = resources::openWadChecked(wadPath);
    givenCount = 0;
    SongCounts counts;
    std::array<WadLump, resources::lumpBlockLength> block;
    for (std::uint32_t first = 0; first < wad.lumpCount && !runState.halted; first += resources::lumpBlockLength) {
        std::uint32_t count = resources::blockLengthAt(wad, first);
        resources::readLumpsChecked(wad, first, block.data(), count);
        for (std::uint32_t i = 0; i < count && !runState.halted; ++i)
            takeLump(wad, first + i, block[i], folder, counts);
    }
    resources::closeInput(wad.file);
    if (counts.converted == 0 && counts.copied == 0) resources::failWad(wadPath, "No music lumps");
    platform::consolePrintf("%u converted, %u copied.\n", counts.converted, counts.copied);
    return resources::finishedStatus;
}

}  // namespace frontend
