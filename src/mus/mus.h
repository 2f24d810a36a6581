// The MUS input: header check and display, patch list display, and the
// in-memory score reader with delay decoding.
#pragma once

#include <bit>
#include <cstdint>

// The header is read in place, byte for byte.
static_assert(std::endian::native == std::endian::little, "the MUS header assumes a little-endian host");

// The 16-byte header at the start of a MUS file (numbers little-endian).
struct MusHeader {
    char id[4];
    std::uint16_t bufSize;
    std::uint16_t bufOffset;
    std::uint16_t primaryChannels;
    std::uint16_t unknown02;
    std::uint16_t patchCount;
    std::uint16_t unknown03;
};
static_assert(sizeof(MusHeader) == 16);

namespace mus {

// Whether the four bytes at start are the MUS id, "MUS" and 0x1A.
bool hasMusId(const std::uint8_t* start);
// Reads and checks the 16-byte header; false (after its two lines) if rejected.
bool readMusHeader(const char* musName);
void showMusHeader();
void showPatches(std::uint16_t count);

// The score reader: the score is loaded once and read from its start again
// for each pass; a score byte is read only through nextScoreByte.
void loadScore();
void rewindScore();
// The bytes handed out since the last rewind.
std::uint32_t scoreBytesRead();
std::uint8_t nextScoreByte();
std::uint32_t readDelay();
void releaseScore();

}  // namespace mus
