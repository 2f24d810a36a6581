#include "midi/midi.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "resources/resources.h"
#include "runstate/runstate.h"

namespace midi {
namespace {

constexpr std::uint16_t outputBufferSize = 4096;
constexpr std::array<std::uint8_t, 3> endOfTrack = {0xFF, 0x2F, 0x00};
constexpr std::uint32_t headerChunkLength = 6;
constexpr std::uint16_t multiTrackFormat = 1;
// The largest number a variable-length quantity of four bytes can hold.
constexpr std::uint32_t largestVarLen = 0x0FFFFFFF;

// Delta 0, 4/4 time, 96 MIDI clocks a click, 192 (0xC0) notated 32nd notes a
// quarter note; delta 0, a tempo of 685714 microseconds a quarter note.
constexpr std::array<std::uint8_t, 15> infoPreamble = {
    0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x60, 0xC0, 0x00, 0xFF, 0x51, 0x03, 0x0A, 0x76, 0x92,
};

constexpr std::uint8_t copyrightMeta = 0x02;
constexpr std::uint8_t textMeta = 0x01;
constexpr std::size_t infoTextBufferSize = 64;

struct InfoText {
    std::uint8_t metaType;
    const char* text;
};

constexpr std::array<InfoText, 7> infoTexts = {{
    {copyrightMeta, "SCORVERT v1.0 - by the SCORVERT developers"},
    {copyrightMeta, "Copyright (c) 2026 the SCORVERT developers"},
    {textMeta, "Thanks to all who wrote down the Standard MIDI File format"},
    {textMeta, "Thanks also to everyone who keeps DOOM music alive"},
    {textMeta, "Part of the SCORVERT music and sound tools for DOOM"},
    {textMeta, "SCORVERT music and sound tools (c) 2026 their developers"},
    {textMeta, "DOOM and its music (c) their copyright holders"},
}};

constexpr bool textsFitTheirBuffer() {
    for (const InfoText& entry : infoTexts) {
        if (std::char_traits<char>::length(entry.text) >= infoTextBufferSize) return false;
    }
    return true;
}
static_assert(textsFitTheirBuffer(), "an information text is longer than 63 characters");

void putInfoText(const InfoText& entry) {
    char copy[infoTextBufferSize] = {};
    std::strncpy(copy, entry.text, infoTextBufferSize - 1);
    std::size_t length = std::strlen(copy);
    putByte(0x00);
    putByte(0xFF);
    putByte(entry.metaType);
    putByte(static_cast<std::uint8_t>(length + 1));  // the stated length covers the terminating zero
    putText(copy);
}

}  // namespace

void writeMidiHeader(std::uint16_t trackCount) {
    MidiHeader& header = runState.midiHeader;
    std::memcpy(header.id, "MThd", 4);
    header.length = swap32(headerChunkLength);
    header.format = swap16(multiTrackFormat);
    header.trackCount = swap16(trackCount);
    header.division = swap16(runState.tempo);
    resources::writeChecked(runState.midiFile, &header, sizeof header);
}

void beginTrackOutput() {
    runState.midiFill = 0;
    runState.trackBytes = 0;
    runState.MidiBuf = resources::allocBuffer(outputBufferSize, "MidiBuf");
}

void putByte(std::uint8_t byte) {
    // A full buffer goes out only when a further byte arrives.
    if (runState.midiFill == outputBufferSize) {
        resources::writeChecked(runState.midiFile, runState.MidiBuf, outputBufferSize);
        runState.midiFill = 0;
    }
    ++runState.trackBytes;
    runState.MidiBuf[runState.midiFill++] = byte;
}

void putBytes(const std::uint8_t* bytes, std::size_t count) {
    // As putByte for each byte: a full buffer goes out only when a further byte arrives.
    while (count > 0) {
        if (runState.midiFill == outputBufferSize) {
            resources::writeChecked(runState.midiFile, runState.MidiBuf, outputBufferSize);
            runState.midiFill = 0;
        }
        std::size_t part = std::min<std::size_t>(count, outputBufferSize - runState.midiFill);
        std::memcpy(runState.MidiBuf + runState.midiFill, bytes, part);
        runState.midiFill = static_cast<std::uint16_t>(runState.midiFill + part);
        runState.trackBytes += static_cast<std::uint32_t>(part);
        bytes += part;
        count -= part;
    }
}

void putShortRun(std::uint64_t run, std::size_t count) {
    std::uint16_t fill = runState.midiFill;
    if (sizeof run > static_cast<std::size_t>(outputBufferSize - fill)) {
        for (std::size_t i = 0; i < count; ++i) putByte(static_cast<std::uint8_t>(run >> (8 * i)));
        return;
    }
    // One store from a register; the bytes past count land in the buffer's
    // free part, to be overwritten.
    std::memcpy(runState.MidiBuf + fill, &run, sizeof run);
    runState.midiFill = static_cast<std::uint16_t>(fill + count);
    runState.trackBytes += static_cast<std::uint32_t>(count);
}

std::uint32_t varLenWord(std::uint32_t value, unsigned& count) {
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

void putVarLen(std::uint32_t value) {
    unsigned count = 0;
    std::uint32_t stage = varLenWord(value, count);
    putShortRun(stage, count);
}

void putText(const char* text) { putBytes(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text) + 1); }

void putEndOfTrack() { putBytes(endOfTrack.data(), endOfTrack.size()); }

void endTrackOutput() {
    resources::writeChecked(runState.midiFile, runState.MidiBuf, runState.midiFill);
    resources::releaseBuffer(runState.MidiBuf, "MidiBuf");
    runState.MidiBuf = nullptr;
}

void openTrack() {
    TrackHeader& header = runState.trackHeader;
    std::memcpy(header.id, "MTrk", 4);
    header.length = 0;
    runState.trackStart = resources::positionChecked(runState.midiFile);
    ++runState.tracksWritten;
    resources::writeChecked(runState.midiFile, &header, sizeof header);
}

void closeTrack() {
    // Written in place at the track's start: the file stays positioned where
    // the track's data ended, for the next track to follow.
    runState.trackHeader.length = swap32(runState.trackBytes);
    resources::writeAtChecked(runState.midiFile, &runState.trackHeader, sizeof runState.trackHeader,
                              runState.trackStart);
}

void writeInfoTrack() {
    beginTrackOutput();
    openTrack();
    putBytes(infoPreamble.data(), infoPreamble.size());
    for (const InfoText& entry : infoTexts) putInfoText(entry);
    putByte(0x00);
    putEndOfTrack();
    endTrackOutput();
    closeTrack();
}

}  // namespace midi
