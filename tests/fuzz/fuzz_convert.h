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

// Why a MIDI file is not well formed, or empty if it is: the header counts
// the chunks present, every length is right, every track ends with exactly
// one end-of-track event, no data byte is above 127, no delta time is longer
// than four bytes.
std::string midiFileFault(const std::vector<std::uint8_t>& file);

}  // namespace fuzzing
