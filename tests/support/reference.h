// A plain reference converter for the tests: it decodes the score sixteen
// times, once per channel, one byte at a time with printf's formats, the
// slow and obvious way. The program must agree with it byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

struct ReferenceRun {
    std::vector<std::uint8_t> midiFile;
    // What the channel passes print: from the progress bar (or the first
    // "-=- Track Scan") to the end of the run.
    std::string passText;
};

// Converts a whole MUS file as the program would with the division given,
// putting infoTrack (the chunk, header included) first.
ReferenceRun referenceConversion(const std::vector<std::uint8_t>& musFile, bool verbose, std::uint16_t division,
                                 const std::vector<std::uint8_t>& infoTrack);

}  // namespace fixtures
