// The Standard MIDI File writer: header chunk, track chunks with lengths
// filled in afterwards, one output buffer, variable-length numbers, and the
// information track that opens every file.
#pragma once

#include <cstdint>

namespace midi {

constexpr std::uint16_t outputBufferSize = 4096;

// Host (little-endian) numbers into the file's big-endian order.
constexpr std::uint16_t swap16(std::uint16_t value) { return static_cast<std::uint16_t>((value >> 8) | (value << 8)); }
constexpr std::uint32_t swap32(std::uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) | (value << 24);
}

void writeMidiHeader(std::uint16_t trackCount);
void beginTrackOutput();
void putByte(std::uint8_t byte);
void putVarLen(std::uint32_t value);
void putText(const char* text);
// The end-of-track meta event, after the caller's delta time.
void putEndOfTrack();
void endTrackOutput();
void openTrack();
void closeTrack();

void writeInfoTrack();

}  // namespace midi
