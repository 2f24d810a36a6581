// Tracks held ahead of their turn: a store of small chunks, each holding
// whole events in the file's layout, chained per track.
#include <array>

#include "midi/internal.h"
#include "midi/midi.h"
#include "midi/testing.h"
#include "platform/platform.h"

namespace midi {
namespace {

constexpr std::size_t chunkSize = heldChunkSize;
constexpr std::size_t chunkCount = 1280;
constexpr std::uint16_t noChunk = 0xFFFF;

// A chunk carries its own link and fill, so that a held track touches only
// the pages of its chunks. Events fill its bytes from the front; from the
// back, one byte for each note whose velocity is awaited marks where that
// velocity lies in the chunk.
struct Chunk {
    std::uint16_t next;
    std::uint8_t fill;   // written back only once the chunk is read
    std::uint8_t marks;  // the same
    std::uint8_t bytes[chunkSize - sizeof(std::uint16_t) - 2 * sizeof(std::uint8_t)];
};
static_assert(sizeof(Chunk) == chunkSize);
static_assert(sizeof(Chunk::bytes) <= 0xFF, "fills and marks are bytes");

// Room for the tracks of any score. An event of two score bytes or more
// makes at most seven MIDI bytes (a four-byte delta time and a message) and
// a mark, and a chunk takes events while one can start eight bytes before
// its marks: the tracks of a 65535-byte score, each with a last chunk part
// empty, fit.
// Only the store's hook for tests makes a track run out of room; the track
// is then made again in its own pass. Only the chunks used are touched.
constexpr std::size_t largestScore = 65535;
constexpr std::size_t leastChunkUse = sizeof(Chunk::bytes) - 2 * sizeof(std::uint64_t);
static_assert(chunkCount * leastChunkUse >= largestScore * 8 / 2 + channelTrackCount * chunkSize);
SCORVERT_LARGE_BUFFER alignas(4096) std::array<Chunk, chunkCount> chunks;
static_assert(4096 % sizeof(Chunk) == 0, "each chunk is aligned to its size");
std::size_t chunkLimit = chunkCount;
std::size_t chunksTaken = 0;
std::uint16_t freeChunks = noChunk;  // given back by dropped tracks

Chunk& chunkAt(std::uint16_t chunk) { return chunks[chunk]; }

struct HeldTrack {
    std::uint16_t first = noChunk;
    std::uint16_t last = noChunk;
    // Where the next event goes in the last chunk, and how far it may start
    // there: eight bytes before its marks. The last chunk's fill and marks
    // are written back only when it is read.
    EventRoom room;
};
std::array<HeldTrack, channelTrackCount> heldTracks{};

bool takeChunk(std::uint16_t& chunk) {
    if (freeChunks != noChunk) {
        chunk = freeChunks;
        freeChunks = chunkAt(chunk).next;
    } else {
        if (chunksTaken == chunkLimit) return false;
        chunk = static_cast<std::uint16_t>(chunksTaken++);
    }
    chunkAt(chunk).next = noChunk;
    chunkAt(chunk).fill = 0;
    chunkAt(chunk).marks = 0;
    return true;
}

// An event may start where eight bytes are left before the chunk's marks.
constexpr std::ptrdiff_t storeReach = sizeof(std::uint64_t) - 1;

std::uint8_t* marksStart(const HeldTrack& track) { return track.room.limit + storeReach; }

std::uint8_t fillOfLast(const HeldTrack& track) {
    return static_cast<std::uint8_t>(track.room.next - chunkAt(track.last).bytes);
}

std::uint8_t marksOfLast(const HeldTrack& track) {
    const Chunk& last = chunkAt(track.last);
    return static_cast<std::uint8_t>(last.bytes + sizeof last.bytes - marksStart(track));
}

void writeBackLast(HeldTrack& track) {
    if (track.last == noChunk) return;
    chunkAt(track.last).fill = fillOfLast(track);
    chunkAt(track.last).marks = marksOfLast(track);
}

}  // namespace

void dropHeldTrack(unsigned track) {
    HeldTrack& held = heldTracks[track];
    for (std::uint16_t chunk = held.first; chunk != noChunk;) {
        std::uint16_t next = chunkAt(chunk).next;
        chunkAt(chunk).next = freeChunks;
        freeChunks = chunk;
        chunk = next;
    }
    held = HeldTrack{};
}

namespace {

// A new last chunk for the track, once the last has no room; false when
// the store has none left.
bool addHeldChunk(unsigned track) {
    HeldTrack& held = heldTracks[track];
    std::uint16_t chunk = noChunk;
    if (!takeChunk(chunk)) return false;
    if (held.last == noChunk) {
        held.first = chunk;
    } else {
        writeBackLast(held);
        chunkAt(held.last).next = chunk;
    }
    held.last = chunk;
    held.room.next = chunkAt(chunk).bytes;
    held.room.limit = held.room.next + sizeof chunkAt(chunk).bytes - storeReach;
    held.room.markLimit = held.room.limit - 1;
    return true;
}

}  // namespace

EventRoom& heldRoom(unsigned track) { return heldTracks[track].room; }

bool holdEvent(unsigned track, std::uint32_t delta, Message message, bool velocityAwaited) {
    EventRoom& room = heldTracks[track].room;
    const std::uint8_t* limit = velocityAwaited ? room.markLimit : room.limit;
    if (room.next >= limit && !addHeldChunk(track)) return false;
    room.next += storeEvent(room.next, delta, message);
    if (velocityAwaited) markVelocity(room, room.next - 1);
    return true;
}

void clearHeldTracks() {
    heldTracks.fill(HeldTrack{});
    chunksTaken = 0;
    freeChunks = noChunk;
}

bool storeHoldsEveryScore() { return chunkLimit == chunkCount; }

void setAwaitedVelocities(unsigned track, std::uint8_t velocity) {
    writeBackLast(heldTracks[track]);
    for (std::uint16_t chunk = heldTracks[track].first; chunk != noChunk; chunk = chunkAt(chunk).next) {
        Chunk& held = chunkAt(chunk);
        auto* place = reinterpret_cast<std::uint8_t*>(&held);
        const std::uint8_t* marksEnd = held.bytes + sizeof held.bytes;
        for (const std::uint8_t* mark = marksEnd - held.marks; mark < marksEnd; ++mark) place[*mark] = velocity;
    }
}

void putHeldTrack(unsigned track) {
    writeBackLast(heldTracks[track]);
    for (std::uint16_t chunk = heldTracks[track].first; chunk != noChunk; chunk = chunkAt(chunk).next) {
        putBytes(chunkAt(chunk).bytes, chunkAt(chunk).fill);
    }
}

namespace testing {
void limitHeldStore(unsigned chunks) { chunkLimit = chunks == 0 || chunks > chunkCount ? chunkCount : chunks; }
}  // namespace testing

}  // namespace midi
