// The names of a run's files: a MUS name that names a lump inside a WAD
// file, and a MIDI name that names a folder. Both meanings are given only to
// names that name nothing else, so every run that worked before still does.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "frontend/song.h"
#include "platform/platform.h"
#include "resources/resources.h"
#include "resources/wad.h"

namespace frontend {
namespace {

constexpr int dosFileNotFound = 2;
constexpr char lumpSeparator = ':';

// The lump a WAD:LUMP name opened, for the name of its file in a folder.
bool musIsLump = false;
resources::WadLump openedLump;
// The names built here must outlive the run (the unfinished-file watch
// keeps the MIDI name).
SCORVERT_LARGE_BUFFER char wadPath[longestPath + 1];
SCORVERT_LARGE_BUFFER char folderFileName[longestPath + 1];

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

}  // namespace

int openMusFile(const char* musName) {
    const char* lumpName = nullptr;
    musIsLump = false;
    if (!splitLumpName(musName, lumpName)) return resources::openChecked(musName, resources::OpenMode::ReadOnly);
    resources::Wad wad = resources::openWadChecked(wadPath);
    if (!resources::findLump(wad, lumpName, openedLump)) {
        platform::consolePrintf("Error : Open File [%s] Failed [%s].\n", platform::shownName(musName),
                                resources::errorText(dosFileNotFound));
        platform::endProcess(resources::failureStatus);
    }
    musIsLump = true;
    resources::windowChecked(wad.file, openedLump.offset, openedLump.size, wadPath);
    return wad.file;
}

const char* inputFileOf(const char* musName) {
    const char* lumpName = nullptr;
    return splitLumpName(musName, lumpName) ? wadPath : musName;
}

const char* midiNameFor(const char* musName, const char* midiName) {
    if (!platform::isFolder(midiName)) {
        // A name that ends with '/' asks for a folder: one that is not there
        // is reported as such, not as a file that cannot be made.
        std::size_t length = std::strlen(midiName);
        if (length > 0 && midiName[length - 1] == '/') resources::failOpen(midiName);
        return midiName;
    }
    char stem[resources::lumpNameLength + 1] = {};
    std::size_t stemLength = 0;
    const char* base = stem;
    if (musIsLump) {
        stemLength = lumpFileStem(openedLump, stem);
    } else {
        base = baseName(musName, stemLength);
    }
    composeFileName(folderFileName, sizeof folderFileName, midiName, base, stemLength, 1);
    return folderFileName;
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

void composeFileName(char* name, std::size_t size, const char* folder, const char* stem, std::size_t stemLength,
                     unsigned suffix) {
    std::size_t folderLength = std::strlen(folder);
    const char* separator = folderLength > 0 && folder[folderLength - 1] == '/' ? "" : "/";
    char suffixText[16] = "";
    if (suffix > 1) std::snprintf(suffixText, sizeof suffixText, "-%u", suffix);
    auto shownStem = static_cast<int>(stemLength);
    int length = std::snprintf(name, size, "%s%s%.*s%s.mid", folder, separator, shownStem, stem, suffixText);
    if (length >= 0 && static_cast<std::size_t>(length) < size && static_cast<std::size_t>(length) <= longestPath)
        return;
    // The host refuses such a name at the open: fail as that would.
    platform::consolePrintf("Error : Open File [%s%s%.*s%s.mid] Failed [%s].\n", platform::shownName(folder), separator,
                            shownStem, platform::shownName(stem), suffixText, resources::hostErrorText(ENAMETOOLONG));
    platform::endProcess(resources::failureStatus);
}

}  // namespace frontend
