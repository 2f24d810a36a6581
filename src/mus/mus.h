// The MUS input: header check and display, patch list display, and the
// in-memory score reader with delay decoding.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

// The header is read in place, byte for byte.
static_assert(std::endian::native == std::endian::little, "the MUS header assumes a little-endian host");

// The 16-byte header at the start of a MUS file (numbers little-endian).
struct MusHeader {
    char id[4];
    std::uint16_t bufSize;
    std::uint16_t bufOffset;
    std::uint16_t primaryChannels;
    std::uint16_t unknown02;
    std::uint16_t patchCount;
    std::uint16_t unknown03;
};
static_assert(sizeof(MusHeader) == 16);

namespace mus {

// Whether the four bytes at start are the MUS id, "MUS" and 0x1A.
bool hasMusId(const std::uint8_t* start);
// Reads and checks the 16-byte header; false (after its two lines) if rejected.
bool readMusHeader(const char* musName);
void showMusHeader();
void showPatches(std::uint16_t count);

// The score reader: a pass reads the score from its start through a reader
// that it keeps in registers.
//
// The reader's bytes are followed by resources::bufferSlack zero bytes at
// the score's end, and a zero byte ends every delay, so an event whose
// event byte lies inside the score reads its data and its delay from at
// most the three bytes after it. Before the end, the reader stops where a
// whole event no longer lies in what it holds. So a reader needs no bound
// check past "is there another event".
struct ScoreReader {
    const std::uint8_t* next;
    const std::uint8_t* end;  // events start before it
};
// How the passes read the score: every pass, or only the first (and only
// one), which needs only a window of the score in memory at a time.
enum class ScoreReading : std::uint8_t { everyPass, onePass };
// Loads the score, whole or for reading a window at a time, from the MUS
// file's position.
void loadScore(ScoreReading reading);
// A reader at the score's first byte; its events are the first scoreLength
// bytes (at most the score's size).
ScoreReader startReading(std::uint32_t scoreLength);
// The reader that goes on where reader stopped, a window further on.
ScoreReader readOn(ScoreReader reader);
inline bool moreEvents(ScoreReader& reader) {
    if (reader.next < reader.end) [[likely]]
        return true;
    reader = readOn(reader);
    return reader.next < reader.end;
}
inline std::uint8_t readScoreByte(ScoreReader& reader) { return *reader.next++; }
// A delay: seven bits a byte, highest first, while the top bit is set.
inline std::uint32_t readDelay(ScoreReader& reader) {
    std::uint8_t byte = readScoreByte(reader);
    // Most delays take one byte.
    if ((byte & 0x80) == 0) [[likely]]
        return byte;
    std::uint32_t delay = byte & 0x7Fu;
    do {
        byte = readScoreByte(reader);
        delay = (delay << 7) + (byte & 0x7Fu);
    } while ((byte & 0x80) != 0);
    return delay;
}
void releaseScore();

// ---- Writing a score (score_writer.cpp) --------------------------------------
// The event types of a score, by the number in their event byte.
enum class EventType : std::uint8_t {
    release = 0,
    play = 1,
    pitchBend = 2,
    systemEvent = 3,
    controller = 4,
    scoreEnd = 6,
};
// A play's note byte has this bit set when a volume byte follows it.
constexpr std::uint8_t volumeFollows = 0x80;
// An event byte has this bit set on the last event of a time, which a
// delay follows; so has each byte of a delay but its last.
constexpr std::uint8_t lastBit = 0x80;
// The score's bytes as they are put: room for room bytes at bytes; a
// score that passes its room goes on being counted in length.
struct ScoreBytes {
    std::uint8_t* bytes = nullptr;
    std::size_t room = 0;
    std::size_t length = 0;
    std::size_t lastEvent = 0;  // where the last event put starts
};
// The slow ways of putEvent and endTime: an event or a delay that passes
// the room, a delay of more than one byte.
void putEventByBytes(ScoreBytes& score, std::uint8_t eventByte, std::uint8_t first, std::uint8_t second,
                     std::size_t dataLength);
void putDelay(ScoreBytes& score, std::uint32_t delay);
// Puts an event: its event byte, then its data bytes, of which it takes
// dataLength (0 to 2).
inline void putEvent(ScoreBytes& score, EventType type, std::uint8_t channel, std::uint8_t first, std::uint8_t second,
                     std::size_t dataLength) {
    std::size_t at = score.length;
    auto eventByte = static_cast<std::uint8_t>((static_cast<unsigned>(type) << 4) | (channel & 0x0Fu));
    if (at + 3 > score.room) [[unlikely]] {
        putEventByBytes(score, eventByte, first, second, dataLength);
        return;
    }
    score.lastEvent = at;
    score.length = at + 1 + dataLength;
    // Both data bytes stored whatever the event takes: what lies past its
    // length is written over by what follows.
    std::uint8_t* to = score.bytes + at;
    to[0] = eventByte;
    to[1] = first;
    to[2] = second;
}
// Ends a time after the event last put: its Last bit set, then the delay
// to the next time in the fewest bytes.
inline void endTime(ScoreBytes& score, std::uint32_t delay) {
    if (delay >= lastBit || score.length >= score.room) [[unlikely]] {
        putDelay(score, delay);
        return;
    }
    score.bytes[score.lastEvent] |= lastBit;  // within the room, as the event was
    score.bytes[score.length++] = static_cast<std::uint8_t>(delay);
}
// The bytes of the header and instrument list before a score.
std::size_t headerLength(std::size_t instrumentCount);
void composeHeader(std::uint8_t* header, std::uint16_t scoreLength, std::uint16_t primaryChannels,
                   const std::uint16_t* instruments, std::uint16_t instrumentCount);

}  // namespace mus
