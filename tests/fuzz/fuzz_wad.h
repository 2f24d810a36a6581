// The fuzz check of the WAD reader: any bytes as a WAD file, through a run
// of the whole WAD into a folder, a listing, and a run of one lump by name.
// No run may crash or end otherwise than with 0, 1 or 255; a WAD whose
// directory is damaged (as an independent reading of it finds) must write
// nothing; every other run must write exactly the songs of the directory
// (the music lumps that are the last of their names), each converted file
// what a single run writes of its lump saved as a file, each copied file
// its lump.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzing {

struct WadCheck {
    bool damaged = false;
    std::size_t songs = 0;
    std::string fault;  // empty when the input passed
};

WadCheck checkWadInput(const std::uint8_t* data, std::size_t size);

// checkWadInput for the fuzzer: aborts with the fault on standard error.
void checkOneWadInput(const std::uint8_t* data, std::size_t size);

}  // namespace fuzzing
