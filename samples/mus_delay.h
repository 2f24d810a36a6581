// Writing MUS delays: seven bits a byte, most significant group first, bit 7
// set on every byte but the last. Shared by the sample generator and the
// tests that build scores.
#pragma once

#include <cstdint>
#include <vector>

inline void appendMusDelay(std::vector<std::uint8_t>& score, std::uint32_t delay) {
    std::uint8_t groups[5];
    int count = 0;
    do {
        groups[count++] = static_cast<std::uint8_t>(delay & 0x7F);
        delay >>= 7;
    } while (delay > 0);
    while (count > 1) score.push_back(static_cast<std::uint8_t>(groups[--count] | 0x80));
    score.push_back(groups[0]);
}
