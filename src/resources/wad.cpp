// The WAD reader: header, directory in blocks, lump names and lookups.
#include "resources/wad.h"

#include <array>
#include <cstring>

#include "platform/platform.h"
#include "resources/resources.h"

namespace resources {
namespace {

constexpr std::size_t headerLength = 12;  // id, lump count, directory offset
constexpr std::size_t entryLength = 16;   // offset, size, name
constexpr std::array<const char*, 2> wadIds = {"IWAD", "PWAD"};

// The file's numbers are little-endian and signed 32-bit.
std::int64_t signed32At(const std::uint8_t* bytes) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    return static_cast<std::int32_t>(value);
}

char upperCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool liesInFile(const WadLump& lump, std::int64_t fileSize) {
    return lump.offset >= 0 && lump.size >= 0 && lump.offset <= fileSize && lump.size <= fileSize - lump.offset;
}

// Every lump must lie in the file: nothing is written from a WAD that fails.
void checkLumps(const Wad& wad, std::int64_t fileSize) {
    std::array<WadLump, lumpBlockLength> block;
    for (std::uint32_t first = 0; first < wad.lumpCount; first += lumpBlockLength) {
        std::uint32_t count = blockLengthAt(wad, first);
        readLumpsChecked(wad, first, block.data(), count);
        for (std::uint32_t i = 0; i < count; ++i) {
            if (!liesInFile(block[i], fileSize)) failWad(wad.path, "Damaged directory");
        }
    }
}

}  // namespace

std::uint32_t blockLengthAt(const Wad& wad, std::uint32_t first) {
    return wad.lumpCount - first < lumpBlockLength ? wad.lumpCount - first : lumpBlockLength;
}

void failWad(const char* path, const char* reason) {
    platform::consolePrintf("Error : Read WAD [%s] Failed [%s].\n", platform::shownName(path), reason);
    platform::endProcess(failureStatus);
}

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
    std::uint8_t header[headerLength] = {};
    std::int64_t fileSize = platform::fileSize(wad.file);
    if (fileSize < 0) failWad(path, hostErrorText(platform::lastError()));
    if (readChecked(wad.file, header, sizeof header) != sizeof header) failWad(path, "Damaged directory");
    std::int64_t count = signed32At(header + 4);
    wad.directoryOffset = signed32At(header + 8);
    // The directory must lie wholly in the file, and so limits the count.
    if (count < 0 || wad.directoryOffset < 0 || wad.directoryOffset > fileSize ||
        count > (fileSize - wad.directoryOffset) / static_cast<std::int64_t>(entryLength)) {
        failWad(path, "Damaged directory");
    }
    wad.lumpCount = static_cast<std::uint32_t>(count);
    checkLumps(wad, fileSize);
    return wad;
}

void readLumpsChecked(const Wad& wad, std::uint32_t first, WadLump* entries, std::uint32_t count) {
    std::array<std::uint8_t, lumpBlockLength * entryLength> bytes;
    std::size_t length = count * entryLength;
    seekChecked(wad.file,
                wad.directoryOffset + static_cast<std::int64_t>(first) * static_cast<std::int64_t>(entryLength));
    // The directory was found inside the file: a short read means it changed.
    if (readChecked(wad.file, bytes.data(), length) != length) failWad(wad.path, "Damaged directory");
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = bytes.data() + i * entryLength;
        entries[i].offset = signed32At(entry);
        entries[i].size = signed32At(entry + 4);
        std::memcpy(entries[i].name, entry + 8, lumpNameLength);
    }
}

std::size_t nameLengthOf(const WadLump& lump) {
    std::size_t length = 0;
    while (length < lumpNameLength && lump.name[length] != '\0') ++length;
    return length;
}

bool isLumpNamed(const WadLump& lump, const char* name) {
    std::size_t length = nameLengthOf(lump);
    if (std::strlen(name) != length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (upperCase(lump.name[i]) != upperCase(name[i])) return false;
    }
    return true;
}

bool sameLumpName(const WadLump& a, const WadLump& b) {
    char name[lumpNameLength + 1] = {};
    std::memcpy(name, b.name, nameLengthOf(b));
    return isLumpNamed(a, name);
}

bool findLump(const Wad& wad, const char* name, WadLump& found) {
    bool any = false;
    std::array<WadLump, lumpBlockLength> block;
    for (std::uint32_t first = 0; first < wad.lumpCount; first += lumpBlockLength) {
        std::uint32_t count = blockLengthAt(wad, first);
        readLumpsChecked(wad, first, block.data(), count);
        for (std::uint32_t i = 0; i < count; ++i) {
            if (!isLumpNamed(block[i], name)) continue;
            found = block[i];  // a later lump of the name replaces an earlier one
            any = true;
        }
    }
    return any;
}

bool isLastOfName(const Wad& wad, std::uint32_t number, const WadLump& lump) {
    std::array<WadLump, lumpBlockLength> block;
    for (std::uint32_t first = number + 1; first < wad.lumpCount; first += lumpBlockLength) {
        std::uint32_t count = blockLengthAt(wad, first);
        readLumpsChecked(wad, first, block.data(), count);
        for (std::uint32_t i = 0; i < count; ++i) {
            if (sameLumpName(block[i], lump)) return false;
        }
    }
    return true;
}

std::size_t readLumpStart(const Wad& wad, const WadLump& lump, void* buffer, std::size_t count) {
    if (static_cast<std::int64_t>(count) > lump.size) count = static_cast<std::size_t>(lump.size);
    seekChecked(wad.file, lump.offset);
    // The lump lay whole in the file when it was opened: it was cut short since.
    if (readChecked(wad.file, buffer, count) != count) failWad(wad.path, "Damaged directory");
    return count;
}

}  // namespace resources
