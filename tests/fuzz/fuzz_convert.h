// The fuzz check: any bytes as a MUS file, through the real run, normal
// and verbose; aborts on a status other than 0, 1 or 255, or on a MIDI file
// finished with status 0 that is not well formed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzing {

void checkOneInput(const std::uint8_t* data, std::size_t size);


}  // namespace fuzzing
