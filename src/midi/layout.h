// The byte layout of a Standard MIDI File: the header and track chunk
// records, the file's byte order, a message packed as it stands in a track,
// and an event as a delta time (a variable-length number) and its message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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

// One message of a track as it stands in the file after its delta time:
// its bytes packed in a word, the first in the lowest byte, so that a
// message travels in a register and is stored whole.
struct Message {
    std::uint32_t bytes;
    std::uint32_t length;  // 0: nothing to write
};
constexpr Message channelMessage(std::uint8_t status, std::uint8_t first, std::uint8_t second) {
    return {status | std::uint32_t{first} << 8 | std::uint32_t{second} << 16, 3};
}
// A message with one data byte (a program change).
constexpr Message shortMessage(std::uint8_t status, std::uint8_t data) {
    return {status | std::uint32_t{data} << 8, 2};
}
constexpr Message noMessage = {0, 0};
// The end-of-track meta event.
constexpr Message endOfTrack = channelMessage(0xFF, 0x2F, 0x00);
// The byte of message at index, 0 to 2.
constexpr std::uint8_t messageByte(Message message, unsigned index) {
    return static_cast<std::uint8_t>(message.bytes >> (8 * index));
}

// Host (little-endian) numbers into the file's big-endian order.
constexpr std::uint16_t swap16(std::uint16_t value) { return static_cast<std::uint16_t>((value >> 8) | (value << 8)); }
constexpr std::uint32_t swap32(std::uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) | (value << 24);
}

// ---- The layout of an event: a delta time as a variable-length number,
// then the message ----------------------------------------------------------

// The largest number a variable-length quantity of four bytes can hold.
constexpr std::uint32_t largestVarLen = 0x0FFFFFFF;

// The variable-length bytes of value, packed in a word lowest first (as
// they go into the file); count gets their number, 1 to 4.
inline std::uint32_t varLenStage(std::uint32_t value, unsigned& count) {
    // Most delta times take one or two bytes: those are packed straight.
    if (value < 0x80) {
        count = 1;
        return value;
    }
    if (value < 0x4000) {
        count = 2;
        return (value >> 7 | 0x80) | (value & 0x7F) << 8;
    }
    // Larger values would lose their top bits; the largest one keeps the file readable.
    if (value > largestVarLen) value = largestVarLen;
    std::uint32_t stage = value & 0x7F;
    count = 1;
    while ((value >>= 7) > 0) {
        stage = ((stage << 8) | 0x80) + (value & 0x7F);
        ++count;
    }
    return stage;
}

// Stores an event at out, which must have eight bytes of room: one store
// from a register, whatever lands past the event is overwritten later.
// Returns the event's length.
inline std::size_t storeEvent(std::uint8_t* out, std::uint32_t delta, Message message) {
    unsigned count = 0;
    std::uint64_t stage = varLenStage(delta, count);
    std::uint64_t event = stage | (std::uint64_t{message.bytes} << (8 * count));
    std::memcpy(out, &event, sizeof event);
    return count + message.length;
}

}  // namespace midi
