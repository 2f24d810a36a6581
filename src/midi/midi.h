// The Standard MIDI File writer as the program uses it: the messages of a
// track, the file's header and tracks through one output buffer, tracks
// held ahead of their turn, and the information track that opens every
// file. How its bytes sit in the file is in midi/layout.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// How messages, events and chunks sit in the file; the fast path below uses it.
#include "midi/layout.h"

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

// ---- The file ----------------------------------------------------------------

void writeMidiHeader(std::uint16_t trackCount);

// The track output in progress: its bytes go to the file through one
// buffer. Begun, then opened as a track (at once, or at its first event),
// bytes and events put, and finished: the bytes written and, for an opened
// track, its length filled in.
void beginTrackOutput();
void putByte(std::uint8_t byte);
// The same as putByte for each byte in turn.
void putBytes(const std::uint8_t* bytes, std::size_t count);
void putVarLen(std::uint32_t value);
void putText(const char* text);
// An event: its delta time, then its message.
void putEvent(std::uint32_t delta, Message message);
void openTrack();
void finishTrackOutput();

// ---- The tracks a channel pass makes (tracks.cpp) ---------------------------
//
// A pass makes its own channel's track, written to the file through the
// buffer from its first event on, and it may hold the tracks of channels
// after its own, in the file's layout, as far as the store has room: their
// passes then need only put the held bytes into their track. Tracks are
// numbered by MUS channel.

constexpr unsigned channelTrackCount = 16;

// At the start of a conversion: nothing held.
void clearHeldTracks();
// Whether the store holds the tracks of any score without dropping one:
// always, but for a store made small by its hook for tests.
bool storeHoldsEveryScore();

struct EventRoom;

// Where each track's next event goes. The writer of the tracks keeps it,
// and only its functions change it; a pass holds it to hand to the two
// below, which store most events where their track's room stands.
struct TrackRoutes {
    std::array<EventRoom*, channelTrackCount> rooms;
};
// At the start of a pass: no track takes events until it is made.
const TrackRoutes& startTracks();
// The pass's own track, opened at its first event.
void makeOwnTrack(unsigned track);
// A track held ahead of its pass. It is dropped, and takes no more events,
// once the store has no room for one.
void startHeldTrack(unsigned track);
// An event at the end of a track the pass makes; a track the pass does not
// make, or whose end-of-track event it has, drops it.
inline void putTrackEvent(const TrackRoutes& routes, unsigned track, std::uint32_t delta, Message message);
// A note whose velocity the track's own pass knows only once the whole score
// is decoded: put as any event, its velocity byte marked where the track is
// held, for setAwaitedVelocities.
inline void putNoteAwaitingVelocity(const TrackRoutes& routes, unsigned track, std::uint32_t delta, Message message);
// Puts the track's end-of-track event: it takes no further events.
void endTrack(unsigned track, std::uint32_t delta);
// The track has events: it was made, or held, and not dropped.
bool trackHasEvents(unsigned track);
bool trackEnded(unsigned track);
// The pass makes the track and it has events but no end yet.
bool trackTakesEvents(unsigned track);
// The track was held in this pass and is still held.
bool trackHeld(unsigned track);
// Gives every note of a held track that awaited its velocity this one.
void setAwaitedVelocities(unsigned track, std::uint8_t velocity);
// Puts the held bytes into the track in progress.
void putHeldTrack(unsigned track);

// Where a track's next event is stored: an event starts before limit, with
// eight bytes of room there for the one store that writes it. A track whose
// events cannot be stored where it stands has no room (both are null), so
// they go the slow way, which knows what to do with them.
//
// A held track's room also takes marks: a note awaiting its velocity starts
// before markLimit, and its mark, where its velocity byte lies in its chunk,
// then takes the room's last byte. Other rooms take none (markLimit null).
struct EventRoom {
    std::uint8_t* next = nullptr;
    std::uint8_t* limit = nullptr;
    std::uint8_t* markLimit = nullptr;
};

// The held store's chunks are this long and aligned to it, so that the low
// byte of an address is its place in its chunk.
constexpr std::size_t heldChunkSize = 256;

// Marks the velocity byte of a note just stored in a held track's room:
// the mark takes the room's last byte.
inline void markVelocity(EventRoom& room, const std::uint8_t* velocity) {
    std::uint8_t* mark = room.limit + sizeof(std::uint64_t) - 2;
    room.markLimit = mark - sizeof(std::uint64_t);
    room.limit = mark - (sizeof(std::uint64_t) - 1);
    *mark = static_cast<std::uint8_t>(reinterpret_cast<std::uintptr_t>(velocity) % heldChunkSize);
}

namespace routing {
// The events that do not fit where their track's room stands.
void putEventSlowly(unsigned track, std::uint32_t delta, Message message);
void putNoteSlowly(unsigned track, std::uint32_t delta, Message message);
}  // namespace routing

inline void putTrackEvent(const TrackRoutes& routes, unsigned track, std::uint32_t delta, Message message) {
    EventRoom& room = *routes.rooms[track];
    if (room.next < room.limit) [[likely]] {
        room.next += storeEvent(room.next, delta, message);
        return;
    }
    routing::putEventSlowly(track, delta, message);
}

inline void putNoteAwaitingVelocity(const TrackRoutes& routes, unsigned track, std::uint32_t delta, Message message) {
    EventRoom& room = *routes.rooms[track];
    std::uint8_t* next = room.next;
    if (next < room.markLimit) [[likely]] {
        next += storeEvent(next, delta, message);
        room.next = next;
        markVelocity(room, next - 1);  // a note's last byte
        return;
    }
    routing::putNoteSlowly(track, delta, message);
}

void writeInfoTrack();

// ---- Reading a Standard MIDI File (smf_reader.cpp) ---------------------------
// The reader keeps nothing of its own: each function works on the records
// it is given, over bytes the caller holds.

// What makes a file no MIDI file, or a damaged one.
enum class SmfFault : std::uint8_t {
    none,
    notMidi,  // no MThd, nor a RIFF RMID holding one
    headerCutShort,
    formatAboveOne,
    divisionZero,
    eventCutShort,
    statusInPlaceOfData,
    dataWithoutStatus,
    undefinedStatus,
};
const char* smfFaultText(SmfFault fault);
// Whether a file's first bytes (12 tell) are a MIDI file's: "MThd", or a
// RIFF RMID file, which holds one.
constexpr std::size_t smfStartLength = 12;
bool startsAsSmf(const std::uint8_t* bytes, std::size_t count);

struct SmfFile {
    std::uint16_t format = 0;
    std::uint16_t trackCount = 0;  // as the header says
    std::uint16_t ticksPerQuarter = 0;
    bool smpte = false;
    std::uint8_t framesPerSecond = 0;  // for SMPTE time: 24, 25, 29 (30000/1001) or 30
    std::uint8_t ticksPerFrame = 0;
    const std::uint8_t* chunks = nullptr;  // the chunks after the header
    std::size_t chunksLength = 0;
};
// Reads the header of a file's bytes, inside a RIFF RMID wrapper too.
SmfFault openSmf(const std::uint8_t* bytes, std::size_t length, SmfFile& file);

// A track's events as they are read, with the running status in force.
struct SmfCursor {
    const std::uint8_t* next = nullptr;
    const std::uint8_t* end = nullptr;
    std::uint8_t runningStatus = 0;
};
// Where the next track chunk is looked for.
struct SmfTrackCursor {
    std::size_t at = 0;
    std::uint16_t read = 0;
};
// The next MTrk chunk of at most the header's count, other chunks passed
// over; cutShort when its length runs past the file, which then ends it.
bool nextTrack(const SmfFile& file, SmfTrackCursor& tracks, SmfCursor& track, bool& cutShort);

struct SmfEvent {
    std::uint32_t delta = 0;
    std::uint8_t status = 0;  // running status applied; 0xFF meta, 0xF0 or 0xF7 system exclusive
    std::uint8_t data[2] = {};
    std::uint8_t metaType = 0;
    const std::uint8_t* payload = nullptr;  // of a meta or system exclusive event
    std::size_t payloadLength = 0;
};
// The next event of a track; a fault for a damaged one. Only the fields of
// the event's kind are set: data for a channel message, the meta type and
// payload for a meta or system exclusive event.
SmfFault nextEvent(SmfCursor& cursor, SmfEvent& event);
constexpr std::uint8_t metaEvent = 0xFF;
constexpr std::uint8_t metaEndOfTrack = 0x2F;
constexpr std::uint8_t metaTempo = 0x51;

}  // namespace midi
