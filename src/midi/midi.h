// The Standard MIDI File writer: header chunk, track chunks with lengths
// filled in afterwards, one output buffer, variable-length numbers, the
// layout of an event, tracks held ahead of their turn, and the information
// track that opens every file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#pragma pack(push, 1)
// The 14-byte MIDI header chunk (numbers big-endian, as in the file).
struct MidiHeader {
    char id[4];
    std::uint32_t length;
    std::uint16_t format;
    std::uint16_t trackCount;
    std::uint16_t division;
};
// The 8-byte header of a track chunk (length big-endian).
struct TrackHeader {
    char id[4];
    std::uint32_t length;
};
#pragma pack(pop)
static_assert(sizeof(MidiHeader) == 14);
static_assert(sizeof(TrackHeader) == 8);

namespace midi {

// Status bytes of the channel messages, before the channel is added.
enum Status : std::uint8_t {
    noteOff = 0x80,
    noteOn = 0x90,
    controlChange = 0xB0,
    programChange = 0xC0,
    pitchBend = 0xE0,
};

// Controller numbers of control change messages.
enum Controller : std::uint8_t {
    bankSelect = 0,
    modulation = 1,
    volume = 7,
    pan = 10,
    expression = 11,
    hold1 = 64,
    softPedal = 67,
    reverbDepth = 91,
    chorusDepth = 93,
    allSoundsOff = 120,
    resetAllControllers = 121,
    allNotesOff = 123,
    monoMode = 126,
    polyMode = 127,
};

// The largest data byte: anything above it would read as a status byte.
constexpr std::uint8_t largestDataByte = 127;

// One message of a track as it stands in the file after its delta time:
// its bytes packed in a word, the first in the lowest byte, so that a
// message travels in a register and is stored whole.
struct Message {
    std::uint32_t bytes;
    std::uint32_t length;  // 0: nothing to write
};
constexpr Message channelMessage(std::uint8_t status, std::uint8_t first, std::uint8_t second) {
    return {status | std::uint32_t{first} << 8 | std::uint32_t{second} << 16, 3};
}
// A message with one data byte (a program change).
constexpr Message shortMessage(std::uint8_t status, std::uint8_t data) {
    return {status | std::uint32_t{data} << 8, 2};
}
constexpr Message noMessage = {0, 0};
// The end-of-track meta event.
constexpr Message endOfTrack = channelMessage(0xFF, 0x2F, 0x00);
// The byte of message at index, 0 to 2.
constexpr std::uint8_t messageByte(Message message, unsigned index) {
    return static_cast<std::uint8_t>(message.bytes >> (8 * index));
}

// Host (little-endian) numbers into the file's big-endian order.
constexpr std::uint16_t swap16(std::uint16_t value) { return static_cast<std::uint16_t>((value >> 8) | (value << 8)); }
constexpr std::uint32_t swap32(std::uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) | (value << 24);
}

// ---- The layout of an event: a delta time as a variable-length number,
// then the message ----------------------------------------------------------

// The largest number a variable-length quantity of four bytes can hold.
constexpr std::uint32_t largestVarLen = 0x0FFFFFFF;

// The variable-length bytes of value, packed in a word lowest first (as
// they go into the file); count gets their number, 1 to 4.
inline std::uint32_t varLenStage(std::uint32_t value, unsigned& count) {
    // Most delta times take one or two bytes: those are packed straight.
    if (value < 0x80) {
        count = 1;
        return value;
    }
    if (value < 0x4000) {
        count = 2;
        return (value >> 7 | 0x80) | (value & 0x7F) << 8;
    }
    // Larger values would lose their top bits; the largest one keeps the file readable.
    if (value > largestVarLen) value = largestVarLen;
    std::uint32_t stage = value & 0x7F;
    count = 1;
    while ((value >>= 7) > 0) {
        stage = ((stage << 8) | 0x80) + (value & 0x7F);
        ++count;
    }
    return stage;
}

// Stores an event at out, which must have eight bytes of room: one store
// from a register, whatever lands past the event is overwritten later.
// Returns the event's length.
inline std::size_t storeEvent(std::uint8_t* out, std::uint32_t delta, Message message) {
    unsigned count = 0;
    std::uint64_t stage = varLenStage(delta, count);
    std::uint64_t event = stage | (std::uint64_t{message.bytes} << (8 * count));
    std::memcpy(out, &event, sizeof event);
    return count + message.length;
}

// The length of the event that starts at event: its delta time and message.
std::size_t eventLength(const std::uint8_t* event);

// ---- The file ----------------------------------------------------------------

void writeMidiHeader(std::uint16_t trackCount);

// The track in progress: its bytes go to the file through one buffer.
void beginTrackOutput();
void putByte(std::uint8_t byte);
// The same as putByte for each byte in turn.
void putBytes(const std::uint8_t* bytes, std::size_t count);
void putVarLen(std::uint32_t value);
void putText(const char* text);
// An event: its delta time, then its message.
void putEvent(std::uint32_t delta, Message message);
void endTrackOutput();
void openTrack();
void closeTrack();

// ---- The tracks a channel pass makes (tracks.cpp) ---------------------------
//
// A pass makes its own channel's track, written to the file through the
// buffer from its first event on, and it may hold the tracks of channels
// after its own, in the file's layout, as far as the store has room: their
// passes then need only put the held bytes into their track. Tracks are
// numbered by MUS channel.

constexpr unsigned channelTrackCount = 16;

// At the start of a conversion: nothing held, nothing lent.
void clearHeldTracks();
// Whether the store holds the tracks of any score without dropping one:
// always, but for a store made small by its hook for tests.
bool storeHoldsEveryScore();
// Lends the store memory that is read once, front to back, while tracks
// are held: what lies before *front may then be taken for them. The memory
// must stay until the held tracks are written, and not be read again.
void lendToStore(std::uint8_t* start, std::size_t size, const std::uint8_t* const* front);
// At the start of a pass: no track takes events until it is made.
void startTracks();
// The pass's own track, opened at its first event.
void makeOwnTrack(unsigned track);
// A track held ahead of its pass. It is dropped, and takes no more events,
// once the store has no room for one.
void startHeldTrack(unsigned track);
// An event at the end of a track the pass makes; a track the pass does not
// make, or whose end-of-track event it has, drops it.
inline void putTrackEvent(unsigned track, std::uint32_t delta, Message message);
// Puts the track's end-of-track event: it takes no further events.
void endTrack(unsigned track, std::uint32_t delta);
// The track has events: it was made, or held, and not dropped.
bool trackHasEvents(unsigned track);
bool trackEnded(unsigned track);
// The pass makes the track and it has events but no end yet.
bool trackTakesEvents(unsigned track);
// The track was held in this pass and is still held.
bool trackHeld(unsigned track);
// The bytes of a held track so far.
std::uint32_t heldLength(unsigned track);
// Sets the velocity of every note among the first length bytes of a held track.
void setHeldNoteVelocities(unsigned track, std::uint32_t length, std::uint8_t velocity);
// Puts the held bytes into the track in progress.
void putHeldTrack(unsigned track);

// Where a track's next event is stored: an event starts before limit, with
// eight bytes of room there for the one store that writes it. A track whose
// events cannot be stored where it stands has no room (both are null), so
// they go the slow way, which knows what to do with them.
struct EventRoom {
    std::uint8_t* next = nullptr;
    std::uint8_t* limit = nullptr;
};

namespace routing {
// The room each track's next event goes to.
extern std::array<EventRoom*, channelTrackCount> trackRooms;
// The events that do not fit where their track's room stands.
void putEventSlowly(unsigned track, std::uint32_t delta, Message message);
}  // namespace routing

inline void putTrackEvent(unsigned track, std::uint32_t delta, Message message) {
    EventRoom& room = *routing::trackRooms[track];
    if (room.next < room.limit) [[likely]] {
        room.next += storeEvent(room.next, delta, message);
        return;
    }
    routing::putEventSlowly(track, delta, message);
}

void writeInfoTrack();

}  // namespace midi
