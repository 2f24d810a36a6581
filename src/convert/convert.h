// The conversion: sixteen passes over the score, one per MUS channel, each
// decoding every event and writing the events of its channel as one track.
#pragma once

#include <cstdint>

namespace convert {

// The score end is handed on with this as its first value.
constexpr std::int16_t scoreEndMark = -1;

// Converts the whole score; the MUS file must be positioned at the score.
void convertChannels(std::uint32_t scoreLength);

// Writes one decoded event into the track of the pass, if it belongs there.
void emitEvent(unsigned key, std::uint32_t time, unsigned channel, std::int16_t first, std::uint16_t second,
               unsigned pass);

}  // namespace convert
