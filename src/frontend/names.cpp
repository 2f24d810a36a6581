// The names of a run's files: a MUS name that names a lump inside a WAD
// file, a MIDI name that names a folder (or asks for one), and the names
// of the files written into a folder. Both meanings are given only to names
// that name nothing else, so every run that worked before still does.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "frontend/song.h"
#include "midi/midi.h"
#include "mus/mus.h"
#include "platform/platform.h"
#include "resources/resources.h"
#include "resources/wad.h"
#include "runstate/runstate.h"

namespace frontend {
namespace {

constexpr int dosFileNotFound = 2;
constexpr char lumpSeparator = ':';

// The WAD part of the last WAD:LUMP name looked at.
SCORVERT_LARGE_BUFFER char wadPath[longestPath + 1];

// Whether musName is WAD:LUMP: it names nothing itself, and the part before
// its last ':' names a WAD file, which goes to wadPath.
bool splitLumpName(const char* musName, const char*& lumpName) {
    const char* separator = std::strrchr(musName, lumpSeparator);
    if (separator == nullptr || platform::pathExists(musName)) return false;
    auto length = static_cast<std::size_t>(separator - musName);
    if (length > longestPath) return false;  // names no file the host can open
    std::memcpy(wadPath, musName, length);
    wadPath[length] = '\0';
    if (!resources::isWadFile(wadPath)) return false;
    lumpName = separator + 1;
    return true;
}

// The base name of a MUS name (after its last '/'), and the length of its
// part before the extension, which starts at the last '.' after the first
// character.
const char* baseName(const char* musName, std::size_t& stemLength) {
    const char* slash = std::strrchr(musName, '/');
    const char* base = slash == nullptr ? musName : slash + 1;
    const char* dot = base[0] == '\0' ? nullptr : std::strrchr(base + 1, '.');
    stemLength = dot == nullptr ? std::strlen(base) : static_cast<std::size_t>(dot - base);
    return base;
}

char lowerCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool isFileNameByte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; }

bool endsWithSlash(const char* name) {
    std::size_t length = std::strlen(name);
    return length > 0 && name[length - 1] == '/';
}

// The WAD's directory is given back at once.
MusInput openLump(const char* musName, const char* lumpName) {
    resources::Wad wad = resources::openWadChecked(wadPath);
    MusInput input;
    input.name = musName;
    input.isLump = true;
    if (!resources::findLump(wad, lumpName, input.lump))
        resources::failOpenWith(musName, resources::errorText(dosFileNotFound));
    lumpNameText(input.lump, input.lumpName);
    input.kind = kindOfLump(wad, input.lump);
    openLumpAsMusFile(wad, input.lump);
    resources::closeWad(wad);
    return input;
}

}  // namespace

MusInput openMusFile(const char* musName) {
    const char* lumpName = nullptr;
    if (splitLumpName(musName, lumpName)) return openLump(musName, lumpName);
    MusInput input;
    input.name = musName;
    // A file is read as what the run converts.
    input.kind = runState.toMus ? SongKind::Midi : SongKind::Score;
    runState.musFile = resources::openChecked(musName, resources::OpenMode::ReadOnly);
    return input;
}

void openLumpAsMusFile(const resources::Wad& wad, const resources::WadLump& lump) {
    runState.musFile = resources::duplicateChecked(wad.file, wad.path);
    resources::windowChecked(runState.musFile, lump.offset, lump.size, wad.path);
}

const char* inputFileOf(const char* musName) {
    const char* lumpName = nullptr;
    return splitLumpName(musName, lumpName) ? wadPath : musName;
}

SongKind kindOfLump(const resources::Wad& wad, const resources::WadLump& lump) {
    std::uint8_t start[midi::smfStartLength] = {};
    std::size_t got = resources::readLumpStart(wad, lump, start, sizeof start);
    if (got < 4) return SongKind::Other;
    if (mus::hasMusId(start)) return SongKind::Score;
    if (midi::startsAsSmf(start, got)) return SongKind::Midi;
    return SongKind::Other;
}

// A file of the kind the run makes.
const char* songFileExtension() { return runState.toMus ? ".mus" : ".mid"; }

bool namesAFolder(const char* midiName) { return platform::isFolder(midiName) || endsWithSlash(midiName); }

void makeFolderOf(const char* midiName) {
    if (platform::isFolder(midiName) || !endsWithSlash(midiName)) return;
    // A name that names something else (music/ of a file) is not made:
    // it fails as the open of a file in it would.
    if (!platform::nameHoldsNothing(midiName) || !platform::makeFolder(midiName)) resources::failOpen(midiName);
}

const char* songStem(const MusInput& input, char* stem, std::size_t& stemLength) {
    if (!input.isLump) return baseName(input.name, stemLength);
    stemLength = lumpFileStem(input.lump, stem);
    return stem;
}

std::size_t lumpFileStem(const resources::WadLump& lump, char* stem) {
    std::size_t length = resources::nameLengthOf(lump);
    for (std::size_t i = 0; i < length; ++i) {
        char c = lowerCase(lump.name[i]);
        // No path separator, no "..": the name stays inside the folder.
        stem[i] = isFileNameByte(c) ? c : '_';
    }
    stem[length] = '\0';
    return length;
}

void lumpNameText(const resources::WadLump& lump, char* text) {
    std::size_t length = resources::nameLengthOf(lump);
    std::memcpy(text, lump.name, length);
    text[length] = '\0';
}

namespace {

// Room for a name too long to open, for its message: a folder name as long
// as an argument can be, and a stem.
constexpr std::size_t longestArgument = 128 * 1024;
SCORVERT_LARGE_BUFFER char refusedName[longestArgument + longestPath + 32];

int formatFileName(char* name, std::size_t size, const char* folder, const char* stem, std::size_t stemLength,
                   unsigned suffix) {
    std::size_t folderLength = std::strlen(folder);
    // No folder: the name alone.
    const char* separator = folderLength == 0 || folder[folderLength - 1] == '/' ? "" : "/";
    char suffixText[16] = "";
    if (suffix > 1) std::snprintf(suffixText, sizeof suffixText, "-%u", suffix);
    return std::snprintf(name, size, "%s%s%.*s%s%s", folder, separator, static_cast<int>(stemLength), stem, suffixText,
                         songFileExtension());
}

}  // namespace

void composeFileName(char* name, std::size_t size, const char* folder, const char* stem, std::size_t stemLength,
                     unsigned suffix) {
    int length = formatFileName(name, size, folder, stem, stemLength, suffix);
    if (length >= 0 && static_cast<std::size_t>(length) < size && static_cast<std::size_t>(length) <= longestPath &&
        std::strlen(platform::baseNameOf(name)) <= platform::longestFileName)
        return;
    // The host refuses such a name at the open: fail as that would.
    formatFileName(refusedName, sizeof refusedName, folder, stem, stemLength, suffix);
    resources::failOpenWith(refusedName, resources::hostErrorText(ENAMETOOLONG));
}

}  // namespace frontend
