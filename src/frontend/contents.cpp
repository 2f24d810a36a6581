// What the inputs hold, without writing anything: one line for each song
// a run into a folder would take, with its kind, its size in bytes and the
// file name it would get there, and a count of them.
#include <cinttypes>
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

struct Listed {
    std::size_t scores = 0;
    std::size_t midis = 0;
    bool anyWad = false;
};
Listed listed;

SCORVERT_LARGE_BUFFER char listedFileName[longestPath + 1];

SCORVERT_LARGE_BUFFER char listedName[longestPath + 1 + 1 + lumpNameLength + 1];

// A name as a field of its line: a tab or a line break in it would end the
// field or the line, so each shows as '?'.
const char* asField(const char* name) {
    std::size_t length = 0;
    for (; name[length] != '\0' && length + 1 < sizeof listedName; ++length) {
        char c = name[length];
        listedName[length] = c == '\t' || c == '\n' || c == '\r' ? '?' : c;
    }
    listedName[length] = '\0';
    return listedName;
}

// "D_RUNNIN<tab>MIDI<tab>12345<tab>d_runnin.mid": fields a script takes
// apart with cut, whatever blanks a name holds.
void showSong(const char* name, SongKind kind, std::int64_t size, const char* stem, std::size_t stemLength) {
    giveFileName(listedFileName, sizeof listedFileName, "", stem, stemLength);
    platform::consolePrintf("%s\t%s\t%" PRId64 "\t%s\n", platform::shownName(asField(name)),
                            kind == SongKind::Midi ? "MIDI" : "MUS", size, platform::shownName(listedFileName));
    ++(kind == SongKind::Midi ? listed.midis : listed.scores);
}

void listWad(const char* wadPath) {
    resources::Wad wad = resources::openWadChecked(wadPath);
    // What a run into a folder would refuse is refused here too.
    SongList list = listSongs(wad);
    for (std::size_t i = 0; i < list.count; ++i) {
        resources::WadLump lump = resources::lumpAt(wad, songLump(list.songs[i]));
        char name[lumpNameLength + 1] = {}, stem[lumpNameLength + 1] = {};
        lumpNameText(lump, name);
        std::size_t stemLength = lumpFileStem(lump, stem);
        showSong(name, songKind(list.songs[i]), lump.size, stem, stemLength);
    }
    releaseSongs(list);
    resources::closeWad(wad);
    listed.anyWad = true;
}

// A file, or a lump by name: a score or a MIDI lump is listed, anything
// else is refused as its run would refuse it. A file is a score when its
// run would read one from it: a header taken, then the score's place found.
void listNamed(const char* musName) {
    countNamedSong(musName);
    MusInput input = openMusFile(musName);
    std::int64_t size = input.lump.size;
    if (!input.isLump) size = platform::fileSize(runState.musFile);
    char stem[lumpNameLength + 1] = {};
    std::size_t stemLength = 0;
    const char* stemText = songStem(input, stem, stemLength);
    if (runState.toMus && input.kind != SongKind::Score) {
        // What -M would make of it is made in memory, and refused as a run would.
        composeFileName(listedFileName, sizeof listedFileName, "", stemText, stemLength, 1);
        checkMidiInput(platform::shownName(musName), listedFileName);
    } else if (input.kind == SongKind::Other || !input.isLump) {
        if (!mus::readMusHeader(platform::shownName(musName))) platform::endProcess(resources::rejectedHeaderStatus);
        resources::seekChecked(runState.musFile, runState.musHeader.bufOffset);
    }
    showSong(input.isLump ? input.lumpName : musName, input.kind, size, stemText, stemLength);
    closeMusFile();
}

}  // namespace

int listContents(char* const* names, std::size_t count) {
    platform::messagesOnTheirOwnLine(true);
    forgetGivenNames();
    listed = Listed{};
    for (std::size_t i = 0; i < count; ++i) {
        if (resources::isWadFile(names[i])) {
            listWad(names[i]);
        } else {
            listNamed(names[i]);
        }
    }
    std::size_t songs = listed.scores + listed.midis;
    if (listed.anyWad || count > 1)
        platform::consolePrintf("%zu %s: %zu MUS, %zu MIDI.\n", songs, songs == 1 ? "song" : "songs", listed.scores,
                                listed.midis);
    return resources::finishedStatus;
}

}  // namespace frontend
