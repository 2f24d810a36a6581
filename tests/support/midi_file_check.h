// The well-formedness check of a finished MIDI file, used by the tests and
// the fuzz target.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

// Why a MIDI file is not well formed, or empty if it is: the header counts
// the chunks present, every length is right, every track ends with exactly
// one end-of-track event, no data byte is above 127, no delta time is longer
// than four bytes.
std::string midiFileFault(const std::vector<std::uint8_t>& file);

// A number of count bytes (at most four) in big-endian order at position at.
std::uint32_t bigEndian(const std::vector<std::uint8_t>& bytes, std::size_t at, int count);

}  // namespace fixtures
