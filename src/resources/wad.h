// WAD files, the containers of the games that play MUS music: a header, the
// lumps, and a directory naming each lump. The directory is read whole when
// the WAD opens and checked against the file's size before any lump is
// used; a damaged one ends the run, as every checked operation does.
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

// An open WAD whose directory has been read and checked, with the table
// that finds the last lump of each name (engines load the last of a name).
struct Wad {
    int file = -1;
    const char* path = "";
    std::uint32_t lumpCount = 0;
    const std::uint8_t* entries = nullptr;      // the directory as the file holds it
    const std::uint32_t* lastOfName = nullptr;  // slots of entry number + 1; 0 is free
    std::uint32_t slotMask = 0;
    void* memory = nullptr;  // both tables, given back by closeWad
    std::size_t memoryBytes = 0;
};

// The FNV-1a hash of a name's bytes, for the tables that find names; with
// letters Ignored, a letter hashes alike in either case (as lump names compare).
enum class LetterCase { Kept, Ignored };
std::uint32_t nameHash(const char* name, std::size_t length, LetterCase letters);

// Whether the four bytes at start are "IWAD" or "PWAD".
bool hasWadId(const std::uint8_t* start);
// Whether path names a regular file that starts with "IWAD" or "PWAD".
bool isWadFile(const char* path);
// Opens the WAD read-only and reads its directory: a directory or a lump
// outside the file, or a negative or impossible count, ends the run with
// "Error : Read WAD [path] Failed [Damaged directory].".
Wad openWadChecked(const char* path);
// Closes the file and gives the directory back.
void closeWad(Wad& wad);
// Closes a WAD that a run ended by a jump left open (a failed song's, a
// test harness's run), if any.
void abandonWad();
// Entry number (below lumpCount) of the directory.
WadLump lumpAt(const Wad& wad, std::uint32_t number);
// The length of a lump's name, up to its first zero byte.
std::size_t nameLengthOf(const WadLump& lump);
// Finds the last lump named name: without regard to case, up to 8
// characters; a longer name names no lump.
bool findLump(const Wad& wad, const char* name, WadLump& found);
// Whether no entry after number has the name of entry number.
bool isLastOfName(const Wad& wad, std::uint32_t number);
// Reads up to count bytes from the lump's start; returns how many (fewer
// only for a shorter lump). A lump no longer whole in the file, cut short
// since the WAD was opened, ends the run as a damaged directory.
std::size_t readLumpStart(const Wad& wad, const WadLump& lump, void* buffer, std::size_t count);
[[noreturn]] void failWad(const char* path, const char* reason);
// A directory that does not hold, or a lump no longer in the file.
[[noreturn]] void failDamagedWad(const char* path);

}  // namespace resources
