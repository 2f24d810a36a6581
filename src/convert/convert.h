// The conversion: sixteen passes, one per MUS channel, each writing the
// events of its channel as one track; in normal mode the tracks of later
// channels are made while the first pass decodes the score.
#pragma once

#include <cstdint>

namespace convert {

// Converts the whole score; the MUS file must be positioned at the score.
void convertChannels(std::uint32_t scoreLength);

}  // namespace convert
