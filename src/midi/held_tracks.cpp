// Tracks held ahead of their turn: a store of small chunks, each holding
// whole events in the file's layout, chained per track, taken first from
// memory lent to the store and then from its own.
#include <array>

#include "midi/internal.h"
#include "midi/midi.h"
#include "midi/testing.h"
#include "platform/platform.h"

namespace midi {
namespace {

constexpr std::size_t chunkSize = 256;
constexpr std::size_t chunkCount = 1024;
constexpr std::uint16_t noChunk = 0xFFFF;

// A chunk carries its own link and fill, so that a held track touches only
// the pages of its chunks.
struct Chunk {
    std::uint16_t next;
    std::uint16_t fill;  // written back only once the chunk is read
    std::uint8_t bytes[chunkSize - 2 * sizeof(std::uint16_t)];
};
static_assert(sizeof(Chunk) == chunkSize);

// Room for the tracks of any score. An event of two score bytes or more
// makes at most seven MIDI bytes (a four-byte delta time and a message), and
// a chunk takes events while one can start eight bytes before its end: the
// tracks of a 65535-byte score, each with a last chunk part empty, fit.
// Only the store's hook for tests makes a track run out of room; the track
// is then made again in its own pass. Only the chunks used are touched.
constexpr std::size_t largestScore = 65535;
constexpr std::size_t leastChunkUse = sizeof(Chunk::bytes) - 2 * sizeof(std::uint64_t);
static_assert(chunkCount * leastChunkUse >= largestScore * 7 / 2 + channelTrackCount * chunkSize);
SCORVERT_LARGE_BUFFER alignas(4096) std::array<Chunk, chunkCount> chunks;
std::size_t chunkLimit = chunkCount;
std::size_t chunksTaken = 0;
std::uint16_t freeChunks = noChunk;  // given back by dropped tracks

// Memory lent to the store that is read once, front to back (the score's,
// in the pass after which it is not read again): the chunks that lie
// wholly before *front are taken before any of the store's own, so that a
// run touches fewer pages. They are numbered after the store's own.
struct LentMemory {
    Chunk* start = nullptr;
    std::size_t chunks = 0;  // that fit in it
    const std::uint8_t* const* front = nullptr;
    std::size_t taken = 0;
};
LentMemory lent;

Chunk& chunkAt(std::uint16_t chunk) { return chunk < chunkCount ? chunks[chunk] : lent.start[chunk - chunkCount]; }

bool takeLentChunk(std::uint16_t& chunk) {
    if (lent.taken == lent.chunks) return false;
    const Chunk* next = lent.start + lent.taken;
    if (reinterpret_cast<const std::uint8_t*>(next + 1) > *lent.front) return false;
    chunk = static_cast<std::uint16_t>(chunkCount + lent.taken++);
    return true;
}

struct HeldTrack {
    std::uint16_t first = noChunk;
    std::uint16_t last = noChunk;
    std::uint32_t lengthBeforeLast = 0;  // the bytes in the chunks before the last
    // Where the next event goes in the last chunk, and how far it may start
    // there; the last chunk's fill is written back only when it is read.
    EventRoom room;
};
std::array<HeldTrack, channelTrackCount> heldTracks{};

bool takeChunk(std::uint16_t& chunk) {
    if (freeChunks != noChunk) {
        chunk = freeChunks;
        freeChunks = chunkAt(chunk).next;
    } else if (!takeLentChunk(chunk)) {
        if (chunksTaken == chunkLimit) return false;
        chunk = static_cast<std::uint16_t>(chunksTaken++);
    }
    chunkAt(chunk).next = noChunk;
    chunkAt(chunk).fill = 0;
    return true;
}

std::uint16_t fillOfLast(const HeldTrack& track) {
    return static_cast<std::uint16_t>(track.room.next - chunkAt(track.last).bytes);
}

void writeBackLastFill(HeldTrack& track) {
    if (track.last != noChunk) chunkAt(track.last).fill = fillOfLast(track);
}

bool isNote(std::uint8_t status) { return (status & 0xE0) == noteOff; }  // a note off or on

void setNoteVelocities(std::uint8_t* bytes, std::size_t length, std::uint8_t velocity) {
    for (std::size_t at = 0; at < length; at += eventLength(bytes + at)) {
        std::size_t status = at;
        while ((bytes[status] & 0x80) != 0) ++status;  // past the delta time
        ++status;
        if (isNote(bytes[status])) bytes[status + 2] = velocity;
    }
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

bool addHeldChunk(unsigned track) {
    HeldTrack& held = heldTracks[track];
    std::uint16_t chunk = noChunk;
    if (!takeChunk(chunk)) return false;
    if (held.last == noChunk) {
        held.first = chunk;
    } else {
        held.lengthBeforeLast += fillOfLast(held);
        writeBackLastFill(held);
        chunkAt(held.last).next = chunk;
    }
    held.last = chunk;
    held.room.next = chunkAt(chunk).bytes;
    held.room.limit = held.room.next + sizeof chunkAt(chunk).bytes - sizeof(std::uint64_t) + 1;
    return true;
}

EventRoom& heldRoom(unsigned track) { return heldTracks[track].room; }

void clearHeldTracks() {
    heldTracks.fill(HeldTrack{});
    chunksTaken = 0;
    freeChunks = noChunk;
    lent = LentMemory{};
}

bool storeHoldsEveryScore() { return chunkLimit == chunkCount; }

void lendToStore(std::uint8_t* start, std::size_t size, const std::uint8_t* const* front) {
    // Chunks start at an even address; they are bytes and 16-bit numbers.
    std::size_t skip = reinterpret_cast<std::uintptr_t>(start) % alignof(Chunk);
    if (size < skip) return;
    lent = LentMemory{reinterpret_cast<Chunk*>(start + skip), (size - skip) / sizeof(Chunk), front, 0};
}

std::uint32_t heldLength(unsigned track) {
    const HeldTrack& held = heldTracks[track];
    return held.last == noChunk ? 0 : held.lengthBeforeLast + fillOfLast(held);
}

void setHeldNoteVelocities(unsigned track, std::uint32_t length, std::uint8_t velocity) {
    writeBackLastFill(heldTracks[track]);
    // Chunks hold whole events, so each is walked on its own.
    for (std::uint16_t chunk = heldTracks[track].first; chunk != noChunk && length > 0; chunk = chunkAt(chunk).next) {
        std::uint32_t part = length < chunkAt(chunk).fill ? length : chunkAt(chunk).fill;
        setNoteVelocities(chunkAt(chunk).bytes, part, velocity);
        length -= part;
    }
}

void putHeldTrack(unsigned track) {
    writeBackLastFill(heldTracks[track]);
    for (std::uint16_t chunk = heldTracks[track].first; chunk != noChunk; chunk = chunkAt(chunk).next) {
        putBytes(chunkAt(chunk).bytes, chunkAt(chunk).fill);
    }
}

namespace testing {
void limitHeldStore(unsigned chunks) { chunkLimit = chunks == 0 || chunks > chunkCount ? chunkCount : chunks; }
}  // namespace testing

}  // namespace midi
