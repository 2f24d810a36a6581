// What the tests may see of the score reader beyond the program's calls.
#pragma once

#include <cstdint>

namespace mus::testing {

// The index of the next score byte.
std::uint32_t readPosition();

}  // namespace mus::testing
