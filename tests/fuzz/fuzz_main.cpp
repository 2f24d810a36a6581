// libFuzzer entry point.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_convert.h"

// Hands the fuzzer's bytes to the conversion check; returning means they passed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::checkOneInput(data, size);
    return 0;
}
