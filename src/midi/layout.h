// How an event sits in a track, shared by the files of the MIDI writer: a
// delta time as a variable-length number, then the message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "midi/midi.h"

namespace midi {

// The largest number a variable-length quantity of four bytes can hold.
constexpr std::uint32_t largestVarLen = 0x0FFFFFFF;
// The most bytes one event takes: a four-byte delta time and a message.
constexpr std::size_t longestEvent = 4 + 3;

// The variable-length bytes of value, packed in a word lowest first (as
// they go into the file); count gets their number, 1 to 4.
inline std::uint32_t varLenStage(std::uint32_t value, unsigned& count) {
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

// The length of the event that starts at event: its delta time and message.
std::size_t eventLength(const std::uint8_t* event);

}  // namespace midi
