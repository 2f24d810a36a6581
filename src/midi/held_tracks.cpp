// Tracks held ahead of their turn: a store of small chunks, each holding
// whole events in the file's layout, chained per track.
#include <array>

#include "midi/internal.h"
#include "midi/midi.h"
#include "midi/testing.h"
#include "platform/platform.h"

namespace midi {
namespace {

constexpr std::size_t chunkSize = 256;
// Room for the tracks of any score: at most two MIDI bytes come of each
// score byte, so the tracks of a 65535-byte score fill fewer than 550
// chunks. Only the store's hook for tests makes a track run out of room;
// the track is then made again in its own pass. Only the chunks used are
// ever touched.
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
SCORVERT_LARGE_BUFFER alignas(4096) std::array<Chunk, chunkCount> chunks;
std::size_t chunkLimit = chunkCount;
std::size_t chunksTaken = 0;
std::uint16_t freeChunks = noChunk;  // given back by dropped tracks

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
        freeChunks = chunks[chunk].next;
    } else if (chunksTaken < chunkLimit) {
        chunk = static_cast<std::uint16_t>(chunksTaken++);
    } else {
        return false;
    }
    chunks[chunk].next = noChunk;
    chunks[chunk].fill = 0;
    return true;
}

std::uint16_t fillOfLast(const HeldTrack& track) {
    return static_cast<std::uint16_t>(track.room.next - chunks[track.last].bytes);
}

void writeBackLastFill(HeldTrack& track) {
    if (track.last != noChunk) chunks[track.last].fill = fillOfLast(track);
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
        std::uint16_t next = chunks[chunk].next;
        chunks[chunk].next = freeChunks;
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
        chunks[held.last].next = chunk;
    }
    held.last = chunk;
    held.room.next = chunks[chunk].bytes;
    held.room.limit = held.room.next + sizeof chunks[chunk].bytes - sizeof(std::uint64_t) + 1;
    return true;
}

EventRoom& heldRoom(unsigned track) { return heldTracks[track].room; }

void clearHeldTracks() {
    heldTracks.fill(HeldTrack{});
    chunksTaken = 0;
    freeChunks = noChunk;
}

std::uint32_t heldLength(unsigned track) {
    const HeldTrack& held = heldTracks[track];
    return held.last == noChunk ? 0 : held.lengthBeforeLast + fillOfLast(held);
}

void setHeldNoteVelocities(unsigned track, std::uint32_t length, std::uint8_t velocity) {
    writeBackLastFill(heldTracks[track]);
    // Chunks hold whole events, so each is walked on its own.
    for (std::uint16_t chunk = heldTracks[track].first; chunk != noChunk && length > 0; chunk = chunks[chunk].next) {
        std::uint32_t part = length < chunks[chunk].fill ? length : chunks[chunk].fill;
        setNoteVelocities(chunks[chunk].bytes, part, velocity);
        length -= part;
    }
}

void putHeldTrack(unsigned track) {
    writeBackLastFill(heldTracks[track]);
    for (std::uint16_t chunk = heldTracks[track].first; chunk != noChunk; chunk = chunks[chunk].next) {
        putBytes(chunks[chunk].bytes, chunks[chunk].fill);
    }
}

namespace testing {
void limitHeldStore(unsigned chunks) { chunkLimit = chunks == 0 || chunks > chunkCount ? chunkCount : chunks; }
}  // namespace testing

}  // namespace midi
