// libFuzzer entry point of the WAD reader's fuzz check.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_wad.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::checkOneWadInput(data, size);
    return 0;
}
