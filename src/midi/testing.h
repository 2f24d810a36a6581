// What the tests may see and set of the MIDI writer beyond the program's calls.
#pragma once

#include <cstdint>

namespace midi::testing {

// The bytes put into the track in progress, and those waiting in the buffer.
std::uint32_t trackBytes();
std::uint16_t bufferFill();
// Limits the store of held tracks to chunks of its chunks (0: all of them).
void limitHeldStore(unsigned chunks);

}  // namespace midi::testing
