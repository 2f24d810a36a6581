// The conversion: the score is decoded once, then sixteen passes replay it,
// one per MUS channel, each listing every event and writing the events of
// its channel as one track.
#pragma once

#include <cstdint>

namespace convert {

// Converts the whole score; the MUS file must be positioned at the score.
void convertChannels(std::uint32_t scoreLength);

}  // namespace convert
