// The decoded score: the velocity table, which every pass's decoding reads
// and writes. The decoder itself is a template on the event's key, in
// decoder.h, so that each pass makes one loop of it.
#include "convert/decoder.h"

namespace convert {
namespace {

// What every channel's notes carry before its first volume byte of the run.
constexpr std::uint8_t startingVelocity = 127;

}  // namespace

std::array<std::uint8_t, channelCount> velocities{};

void startScore() { velocities.fill(startingVelocity); }

}  // namespace convert
