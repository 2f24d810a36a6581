// WAD files, the containers of the games that play MUS music: a header, the
// lumps, and a directory naming each lump. The directory is read in blocks
// and checked against the file's size before any lump is used; a damaged
// one ends the run, as every checked operation does.
#pragma once

#include <cstddef>
#include <cstdint>

namespace resources {

constexpr std::size_t lumpNameLength = 8;

// One directory entry: where its lump lies and its name, zero-padded (a
// name of eight characters has no terminating zero).
struct WadLump {
    std::int64_t offset = 0;
    std::int64_t size = 0;
    char name[lumpNameLength] = {};
};

// An open WAD whose directory has been checked.
struct Wad {
    int file = -1;
    const char* path = "";
    std::int64_t directoryOffset = 0;
    std::uint32_t lumpCount = 0;
};

// Entries read at once; a block is a caller's array of this many.
constexpr std::uint32_t lumpBlockLength = 512;

// Whether the four bytes at start are "IWAD" or "PWAD".
bool hasWadId(const std::uint8_t* start);
// Whether path names a regular file that starts with "IWAD" or "PWAD".
bool isWadFile(const char* path);
// Opens the WAD read-only and checks its header and every entry: a
// directory or a lump outside the file, or a negative or impossible count,
// ends the run with "Error : Read WAD [path] Failed [Damaged directory].".
Wad openWadChecked(const char* path);
// The number of entries in the block that starts at entry first.
std::uint32_t blockLengthAt(const Wad& wad, std::uint32_t first);
// Reads the entries numbered first to first + count - 1 (at most a block).
void readLumpsChecked(const Wad& wad, std::uint32_t first, WadLump* entries, std::uint32_t count);
// Whether the name of a lump is name: without regard to case, up to 8
// characters; a longer name names no lump.
// The length of a lump's name, up to its first zero byte.
std::size_t nameLengthOf(const WadLump& lump);
bool isLumpNamed(const WadLump& lump, const char* name);
bool sameLumpName(const WadLump& a, const WadLump& b);
// Finds the last lump named name (engines load the last of a name).
bool findLump(const Wad& wad, const char* name, WadLump& found);
// Whether no entry after number has the name of lump.
bool isLastOfName(const Wad& wad, std::uint32_t number, const WadLump& lump);
// Reads up to count bytes from the lump's start; returns how many.
std::size_t readLumpStart(const Wad& wad, const WadLump& lump, void* buffer, std::size_t count);
[[noreturn]] void failWad(const char* path, const char* reason);

}  // namespace resources
