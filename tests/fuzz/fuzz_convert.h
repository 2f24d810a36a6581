// The fuzz check: any bytes as a MUS file, through the real run in normal
// and in verbose mode. Both runs must end alike with 0, 1 or 255; a
// finished MIDI file must be well formed, the same in both modes, and what
// the plain reference converter writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzing {

struct InputCheck {
    int normalStatus = -1;
    int verboseStatus = -1;
    std::string fault;  // empty when the input passed
};

InputCheck checkInput(const std::uint8_t* data, std::size_t size);

// checkInput for the fuzzer: aborts with the fault on standard error.
void checkOneInput(const std::uint8_t* data, std::size_t size);

}  // namespace fuzzing
