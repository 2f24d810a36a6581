// The Standard MIDI File writer: header chunk, track chunks with lengths
// filled in afterwards, one output buffer, variable-length numbers, and the
// information track that opens every file.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
// The 14-byte MIDI header chunk (numbers big-endian, as in the file).
struct MidiHeader {
    char id[4];
    std::uint32_t length;
    std::uint16_t format;
    std::uint16_t trackCount;
    std::uint16_t division;
};
// The 8-byte header of a track chunk (length big-endian).
struct TrackHeader {
    char id[4];
    std::uint32_t length;
};
#pragma pack(pop)
static_assert(sizeof(MidiHeader) == 14);
static_assert(sizeof(TrackHeader) == 8);

namespace midi {

// Host (little-endian) numbers into the file's big-endian order.
constexpr std::uint16_t swap16(std::uint16_t value) { return static_cast<std::uint16_t>((value >> 8) | (value << 8)); }
constexpr std::uint32_t swap32(std::uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) | (value << 24);
}

void writeMidiHeader(std::uint16_t trackCount);
void beginTrackOutput();
void putByte(std::uint8_t byte);
// The same as putByte for each byte in turn.
void putBytes(const std::uint8_t* bytes, std::size_t count);
// Puts the low count bytes of run, at most eight, lowest first: the same as
// putByte for each, in one store while the buffer has room.
void putShortRun(std::uint64_t run, std::size_t count);
void putVarLen(std::uint32_t value);
// The bytes putVarLen(value) puts, packed in a word lowest first; count
// gets their number, 1 to 4.
std::uint32_t varLenWord(std::uint32_t value, unsigned& count);
void putText(const char* text);
// The end-of-track meta event, after the caller's delta time.
void putEndOfTrack();
void endTrackOutput();
void openTrack();
void closeTrack();

void writeInfoTrack();

}  // namespace midi
