// The MIDI file writer: the header chunk, track chunks with their lengths
// filled in when they close, and the output buffer every track byte passes
// through. It owns the track output; how an event is laid out is in midi.h,
// where the inline store of an event needs it.
#include <algorithm>
#include <cstring>

#include "midi/internal.h"
#include "midi/midi.h"
#include "midi/testing.h"
#include "resources/resources.h"
#include "runstate/runstate.h"

namespace midi {
namespace {

constexpr std::uint16_t outputBufferSize = 4096;
constexpr std::uint32_t headerChunkLength = 6;
constexpr std::uint16_t multiTrackFormat = 1;

MidiHeader midiHeader{};
TrackHeader trackHeader{};
// The track output. The buffer's room ends eight bytes before its end, so
// that an event stored whole never runs past it.
std::uint8_t* MidiBuf = nullptr;
EventRoom output;                // next: where the next byte goes
std::uint32_t bytesFlushed = 0;  // bytes of the track written from the buffer
std::int64_t trackStart = 0;     // where the open track's header is
// The track of the output in progress: opened (its header taken) or not.
// Its header goes out with the track's first data, and with its length when
// all the data fits the buffer: one write for most tracks.
bool trackOpened = false;
bool headerWaiting = false;
bool headerHasLength = false;

std::size_t bufferFill() { return static_cast<std::size_t>(output.next - MidiBuf); }
std::uint32_t trackBytes() { return bytesFlushed + static_cast<std::uint32_t>(bufferFill()); }

void writeBuffer(std::size_t count) {
    if (headerWaiting) {
        resources::writePairChecked(runState.midiFile, &trackHeader, sizeof trackHeader, MidiBuf, count);
        headerWaiting = false;
    } else {
        resources::writeChecked(runState.midiFile, MidiBuf, count);
    }
}

void writeFullBuffer() {
    writeBuffer(outputBufferSize);
    bytesFlushed += outputBufferSize;
    output.next = MidiBuf;
}

std::size_t roomInBuffer() { return outputBufferSize - bufferFill(); }

}  // namespace

void writeMidiHeader(std::uint16_t trackCount) {
    std::memcpy(midiHeader.id, "MThd", 4);
    midiHeader.length = swap32(headerChunkLength);
    midiHeader.format = swap16(multiTrackFormat);
    midiHeader.trackCount = swap16(trackCount);
    midiHeader.division = swap16(runState.tempo);
    resources::writeChecked(runState.midiFile, &midiHeader, sizeof midiHeader);
}

EventRoom& outputRoom() { return output; }

void beginTrackOutput() {
    MidiBuf = resources::allocBuffer(outputBufferSize, "MidiBuf");
    bytesFlushed = 0;
    trackOpened = false;
    output = EventRoom{MidiBuf, MidiBuf + outputBufferSize - sizeof(std::uint64_t) + 1};
}

void putByte(std::uint8_t byte) {
    // A full buffer goes out only when a further byte arrives.
    if (bufferFill() == outputBufferSize) writeFullBuffer();
    *output.next++ = byte;
}

void putBytes(const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        if (bufferFill() == outputBufferSize) writeFullBuffer();
        std::size_t part = std::min(count, roomInBuffer());
        std::memcpy(output.next, bytes, part);
        output.next += part;
        bytes += part;
        count -= part;
    }
}

void putVarLen(std::uint32_t value) {
    unsigned count = 0;
    std::uint32_t stage = varLenStage(value, count);
    for (; count > 0; --count, stage >>= 8) putByte(static_cast<std::uint8_t>(stage));
}

namespace {

// Near the buffer's end an event goes byte by byte, so that a full buffer
// waits for a further byte as always.
[[gnu::noinline]] void putEventByBytes(std::uint32_t delta, Message message) {
    putVarLen(delta);
    for (unsigned i = 0; i < message.length; ++i) putByte(messageByte(message, i));
}

}  // namespace

void putEvent(std::uint32_t delta, Message message) {
    // The buffer keeps room for a whole event in one store.
    if (output.next >= output.limit) [[unlikely]] {
        putEventByBytes(delta, message);
        return;
    }
    output.next += storeEvent(output.next, delta, message);
}

void putText(const char* text) { putBytes(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text) + 1); }

namespace {

// The rest of the buffer goes out, with the header when it still waits.
void flushTrackOutput() {
    headerHasLength = headerWaiting;
    if (headerWaiting) trackHeader.length = swap32(trackBytes());
    writeBuffer(bufferFill());
    bytesFlushed += static_cast<std::uint32_t>(bufferFill());
    resources::releaseBuffer(MidiBuf, "MidiBuf");
    MidiBuf = nullptr;
    output = EventRoom{};
}

// A header that went out before its length was known gets it in place at
// the track's start: the file stays positioned where the track's data
// ended, for the next track to follow.
void fillInTrackLength() {
    if (headerHasLength) return;
    trackHeader.length = swap32(trackBytes());
    resources::writeAtChecked(runState.midiFile, &trackHeader, sizeof trackHeader, trackStart);
}

}  // namespace

void openTrack() {
    std::memcpy(trackHeader.id, "MTrk", 4);
    trackHeader.length = 0;
    trackStart = resources::positionChecked(runState.midiFile);
    ++runState.tracksWritten;
    trackOpened = true;
    headerWaiting = true;
    headerHasLength = false;
}

void finishTrackOutput() {
    flushTrackOutput();
    if (trackOpened) fillInTrackLength();
    trackOpened = false;
}

namespace testing {
std::uint32_t trackBytes() { return midi::trackBytes(); }
std::uint16_t bufferFill() { return static_cast<std::uint16_t>(midi::bufferFill()); }
}  // namespace testing

}  // namespace midi
