// The Standard MIDI File writer: header chunk, track chunks with lengths
// filled in afterwards, one output buffer, variable-length numbers, the
// layout of an event, tracks held ahead of their turn, and the information
// track that opens every file.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Tracks held ahead of their turn, in the file's layout, as far as the
// store has room: a pass that decodes the score can make the tracks of the
// channels after its own at the same time, and their passes then need only
// put the held bytes into their track.
void clearHeldTracks();
void startHeldTrack(unsigned track);
// False once the store has no room for the event: the held track is dropped.
bool holdEvent(unsigned track, std::uint32_t delta, Message message);
std::uint32_t heldLength(unsigned track);
// Sets the velocity of every note among the first length bytes of a held track.
void setHeldNoteVelocities(unsigned track, std::uint32_t length, std::uint8_t velocity);
// Puts the held bytes into the track in progress.
void putHeldTrack(unsigned track);

void writeInfoTrack();

}  // namespace midi
