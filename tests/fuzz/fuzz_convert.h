// The fuzz check: any bytes as a MUS file, through the real run in normal
// mode without a keyboard and with one that is never pressed, and in
// verbose mode. The runs must end alike with 0, 1 or 255; a finished MIDI
// file must be well formed, the same in every run, and what the plain
// reference converter writes; the console text of the normal runs must be
// the same with and without the keyboard, and the reference's; so must the
// verbose listing, on scores short enough to list quickly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzing {

// The largest score, as its header states it, whose verbose listing is
// compared whole. A short file may state a long score: the rest reads as zeros.
constexpr std::size_t largestListedScore = 2048;

struct InputCheck {
    int normalStatus = -1;
    int verboseStatus = -1;
    std::string fault;  // empty when the input passed
};

InputCheck checkInput(const std::uint8_t* data, std::size_t size);

// checkInput for the fuzzer: aborts with the fault on standard error.
void checkOneInput(const std::uint8_t* data, std::size_t size);

}  // namespace fuzzing
