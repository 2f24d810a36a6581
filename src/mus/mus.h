// The MUS input: header check and display, patch list display, and the
// in-memory score reader with delay decoding.
#pragma once

#include <cstdint>

namespace mus {

// Zero bytes kept after the score, so an event cut off at its end reads zeros.
constexpr std::uint32_t scoreSlack = 16;

// Reads and checks the 16-byte header; false (after its two lines) if rejected.
bool readMusHeader(const char* musName);
void showMusHeader();
void showPatches(std::uint16_t count);

void loadScore();
std::uint8_t nextScoreByte();
std::uint32_t readDelay();
void releaseScore();

}  // namespace mus
