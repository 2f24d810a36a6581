// The information track that opens every MIDI file: time signature, tempo
// and the program's texts.
#include <array>
#include <cstring>
#include <string>

#include "midi/midi.h"

namespace midi {
namespace {

// Delta 0, 4/4 time, 96 MIDI clocks a click, 192 (0xC0) notated 32nd notes a
// quarter note; delta 0, a tempo of 685714 microseconds a quarter note.
constexpr auto infoPreamble = std::to_array<std::uint8_t>({
    0x00,
    0xFF,
    0x58,
    0x04,
    0x04,
    0x02,
    0x60,
    0xC0,
    0x00,
    0xFF,
    0x51,
    0x03,
    0x0A,
    0x76,
    0x92,
});
static_assert(infoPreamble.size() == 15);

constexpr std::uint8_t metaEvent = 0xFF;
constexpr std::uint8_t copyrightMeta = 0x02;
constexpr std::uint8_t textMeta = 0x01;
constexpr std::size_t infoTextBufferSize = 64;

struct InfoText {
    std::uint8_t metaType;
    const char* text;
};

constexpr auto infoTexts = std::to_array<InfoText>({
    {copyrightMeta, "SCORVERT v1.0 - by the SCORVERT developers"},
    {copyrightMeta, "Copyright (c) 2026 the SCORVERT developers"},
    {textMeta, "Thanks to all who wrote down the Standard MIDI File format"},
    {textMeta, "Thanks also to everyone who keeps DOOM music alive"},
    {textMeta, "Part of the SCORVERT music and sound tools for DOOM"},
    {textMeta, "SCORVERT music and sound tools (c) 2026 their developers"},
    {textMeta, "DOOM and its music (c) their copyright holders"},
});
static_assert(infoTexts.size() == 7);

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
    putByte(metaEvent);
    putByte(entry.metaType);
    putByte(static_cast<std::uint8_t>(length + 1));  // the stated length covers the terminating zero
    putText(copy);
}

}  // namespace

void writeInfoTrack() {
    beginTrackOutput();
    openTrack();
    putBytes(infoPreamble.data(), infoPreamble.size());
    for (const InfoText& entry : infoTexts) putInfoText(entry);
    putEvent(0, endOfTrack);
    finishTrackOutput();
}

}  // namespace midi
