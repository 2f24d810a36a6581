// The WAD reader: header, directory, lump names and the last lump of each.
#include "resources/wad.h"

#include <array>
#include <cstring>

#include "platform/platform.h"
#include "resources/resources.h"

namespace resources {
namespace {

constexpr std::size_t headerLength = 12;  // id, lump count, directory offset
constexpr std::size_t entryLength = 16;   // offset, size, name
constexpr std::size_t nameOffset = 8;     // of the name within an entry
constexpr std::array<const char*, 2> wadIds = {"IWAD", "PWAD"};

// A run opens one WAD at a time; one that a run ended by a jump left open
// is closed by abandonWad.
Wad openedWad;

// The file's numbers are little-endian and signed 32-bit.
std::int64_t signed32At(const std::uint8_t* bytes) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    return static_cast<std::int32_t>(value);
}

char upperCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

const std::uint8_t* entryAt(const Wad& wad, std::uint32_t number) { return wad.entries + number * entryLength; }

const char* entryName(const Wad& wad, std::uint32_t number) {
    return reinterpret_cast<const char*>(entryAt(wad, number) + nameOffset);
}

std::size_t nameLength(const char* name) {
    std::size_t length = 0;
    while (length < lumpNameLength && name[length] != '\0') ++length;
    return length;
}

bool sameName(const char* entry, const char* name, std::size_t length) {
    if (nameLength(entry) != length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (upperCase(entry[i]) != upperCase(name[i])) return false;
    }
    return true;
}

// The slot that holds name, or the free one where it would go.
std::uint32_t slotOf(const Wad& wad, const char* name, std::size_t length) {
    // Names compare without regard to case: they hash alike.
    std::uint32_t slot = nameHash(name, length, LetterCase::Ignored) & wad.slotMask;
    while (wad.lastOfName[slot] != 0 && !sameName(entryName(wad, wad.lastOfName[slot] - 1), name, length))
        slot = (slot + 1) & wad.slotMask;
    return slot;
}

// The lump's whole extent within the file: one rule for every entry.
bool liesInFile(const WadLump& lump, std::int64_t fileSize) {
    return lump.offset >= 0 && lump.size >= 0 && lump.offset <= fileSize && lump.size <= fileSize - lump.offset;
}

// Room for the directory and, after it, at least two slots an entry.
void takeTables(Wad& wad) {
    std::size_t slots = 8;
    while (slots < 2 * static_cast<std::size_t>(wad.lumpCount)) slots *= 2;
    std::size_t entryBytes = (static_cast<std::size_t>(wad.lumpCount) * entryLength + 3) / 4 * 4;
    wad.memoryBytes = entryBytes + slots * sizeof(std::uint32_t);
    wad.memory = allocTable(wad.memoryBytes, "WadDirectory");
    wad.entries = static_cast<const std::uint8_t*>(wad.memory);
    wad.lastOfName = reinterpret_cast<const std::uint32_t*>(static_cast<std::uint8_t*>(wad.memory) + entryBytes);
    wad.slotMask = static_cast<std::uint32_t>(slots - 1);
}

void readDirectory(Wad& wad, std::int64_t directoryOffset) {
    auto* entries = static_cast<std::uint8_t*>(wad.memory);
    std::size_t length = static_cast<std::size_t>(wad.lumpCount) * entryLength;
    seekChecked(wad.file, directoryOffset);
    // The directory was found inside the file: a short read means it changed.
    if (readChecked(wad.file, entries, length) != length) failDamagedWad(wad.path);
}

// Every lump must lie in the file, so nothing is written from a WAD that
// fails; each name's slot ends with its last lump.
void indexLumps(Wad& wad, std::int64_t fileSize) {
    auto* slots = const_cast<std::uint32_t*>(wad.lastOfName);
    for (std::uint32_t number = 0; number < wad.lumpCount; ++number) {
        if (!liesInFile(lumpAt(wad, number), fileSize)) failDamagedWad(wad.path);
        const char* name = entryName(wad, number);
        slots[slotOf(wad, name, nameLength(name))] = number + 1;
    }
}

}  // namespace

void failWad(const char* path, const char* reason) {
    failureReaches(FailureReach::Wad);
    platform::startMessage();
    platform::consolePrintf("Error : Read WAD [%s] Failed [%s].\n", platform::shownName(path), reason);
    platform::endProcess(failureStatus);
}

void failDamagedWad(const char* path) { failWad(path, "Damaged directory"); }

bool hasWadId(const std::uint8_t* start) {
    for (const char* id : wadIds) {
        if (std::memcmp(start, id, 4) == 0) return true;
    }
    return false;
}

bool isWadFile(const char* path) {
    std::uint8_t start[4] = {};
    return platform::peekFileStart(path, start, sizeof start) == static_cast<long>(sizeof start) && hasWadId(start);
}

Wad openWadChecked(const char* path) {
    Wad wad;
    wad.path = path;
    wad.file = openChecked(path, OpenMode::ReadOnly);
    openedWad = wad;
    std::uint8_t header[headerLength] = {};
    std::int64_t fileSize = platform::fileSize(wad.file);
    if (fileSize < 0) failWad(path, hostErrorText(platform::lastError()));
    // The file opened must be a WAD, whatever the name held when it was looked at.
    if (readChecked(wad.file, header, sizeof header) != sizeof header || !hasWadId(header)) failDamagedWad(path);
    std::int64_t count = signed32At(header + 4);
    std::int64_t directoryOffset = signed32At(header + 8);
    // The directory must lie wholly in the file, and so limits the count.
    if (count < 0 || directoryOffset < 0 || directoryOffset > fileSize ||
        count > (fileSize - directoryOffset) / static_cast<std::int64_t>(entryLength)) {
        failDamagedWad(path);
    }
    wad.lumpCount = static_cast<std::uint32_t>(count);
    takeTables(wad);
    openedWad = wad;
    readDirectory(wad, directoryOffset);
    indexLumps(wad, fileSize);
    return wad;
}

std::uint32_t nameHash(const char* name, std::size_t length, LetterCase letters) {
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < length; ++i) {
        char c = letters == LetterCase::Ignored ? upperCase(name[i]) : name[i];
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    return hash;
}

void abandonWad() {
    if (openedWad.file >= 0) closeWad(openedWad);
}

void closeWad(Wad& wad) {
    closeInput(wad.file);
    releaseTable(wad.memory, wad.memoryBytes);
    if (openedWad.file == wad.file) openedWad = Wad{};
    wad = Wad{};
}

WadLump lumpAt(const Wad& wad, std::uint32_t number) {
    const std::uint8_t* entry = entryAt(wad, number);
    WadLump lump;
    lump.offset = signed32At(entry);
    lump.size = signed32At(entry + 4);
    std::memcpy(lump.name, entry + nameOffset, lumpNameLength);
    return lump;
}

std::size_t nameLengthOf(const WadLump& lump) { return nameLength(lump.name); }

bool findLump(const Wad& wad, const char* name, WadLump& found) {
    std::size_t length = std::strlen(name);
    if (length > lumpNameLength) return false;
    std::uint32_t last = wad.lastOfName[slotOf(wad, name, length)];
    if (last == 0) return false;
    found = lumpAt(wad, last - 1);
    return true;
}

bool isLastOfName(const Wad& wad, std::uint32_t number) {
    const char* name = entryName(wad, number);
    return wad.lastOfName[slotOf(wad, name, nameLength(name))] == number + 1;
}

std::size_t readLumpStart(const Wad& wad, const WadLump& lump, void* buffer, std::size_t count) {
    if (static_cast<std::int64_t>(count) > lump.size) count = static_cast<std::size_t>(lump.size);
    seekChecked(wad.file, lump.offset);
    // The lump lay whole in the file when it was opened: it was cut short since.
    if (readChecked(wad.file, buffer, count) != count) failDamagedWad(wad.path);
    return count;
}

}  // namespace resources
