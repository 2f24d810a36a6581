// The MUS file's bytes as a score is written: the event byte (the Last bit,
// the type, the channel) with its data, the delay after the last event of
// a time, and the header with the instrument list. Only these functions
// know how a MUS file lays them out; the caller keeps the bytes.
#include <cstring>

#include "mus/mus.h"

namespace mus {
namespace {

constexpr std::uint8_t musIdBytes[4] = {'M', 'U', 'S', 0x1A};

void putByte(ScoreBytes& score, std::uint8_t byte) {
    if (score.length < score.room) score.bytes[score.length] = byte;
    ++score.length;  // counted past the room, so that a score too long is known by its length
}

void putNumber(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value & 0xFF);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

void putEventByBytes(ScoreBytes& score, std::uint8_t eventByte, std::uint8_t first, std::uint8_t second,
                     std::size_t dataLength) {
    score.lastEvent = score.length;
    putByte(score, eventByte);
    if (dataLength > 0) putByte(score, first);
    if (dataLength > 1) putByte(score, second);
}

void putDelay(ScoreBytes& score, std::uint32_t delay) {
    if (score.lastEvent < score.room) score.bytes[score.lastEvent] |= lastBit;
    // Seven bits a byte, highest first, the top bit set on all but the last.
    std::uint8_t groups[5];
    std::size_t count = 0;
    do {
        groups[count++] = static_cast<std::uint8_t>(delay & 0x7F);
        delay >>= 7;
    } while (delay != 0);
    while (count > 1) putByte(score, static_cast<std::uint8_t>(groups[--count] | lastBit));
    putByte(score, groups[0]);
}

std::size_t headerLength(std::size_t instrumentCount) { return sizeof(MusHeader) + 2 * instrumentCount; }

void composeHeader(std::uint8_t* header, std::uint16_t scoreLength, std::uint16_t primaryChannels,
                   const std::uint16_t* instruments, std::uint16_t instrumentCount) {
    std::memcpy(header, musIdBytes, sizeof musIdBytes);
    putNumber(header + 4, scoreLength);
    putNumber(header + 6, static_cast<std::uint16_t>(headerLength(instrumentCount)));
    putNumber(header + 8, primaryChannels);
    putNumber(header + 10, 0);  // secondary channels
    putNumber(header + 12, instrumentCount);
    putNumber(header + 14, 0);
    for (std::uint16_t i = 0; i < instrumentCount; ++i) putNumber(header + 16 + 2 * i, instruments[i]);
}

}  // namespace mus
