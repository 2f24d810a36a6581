// libFuzzer entry point of the -M conversion's fuzz check.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_midi.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::checkOneMidiInput(data, size);
    return 0;
}
