// The conversion: sixteen passes, one per MUS channel, each writing the
// events of its channel as one track; in normal mode the tracks of later
// channels are made while the first pass decodes the score.
#pragma once

#include <cstddef>
#include <cstdint>

#include "midi/midi.h"

namespace convert {

// Converts the whole score; the MUS file must be positioned at the score.
void convertChannels(std::uint32_t scoreLength);
// Looks at the keyboard once: Esc halts the run as it halts the passes.
void checkForHalt();
// The verbose listing of every event of the score, once, as the passes
// list them; the MUS file must be positioned at the score.
void listScore(std::uint32_t scoreLength);

// ---- A MIDI file made a MUS score (to_mus.cpp) --------------------------------
// What was left out, by kind.
struct DroppedEvents {
    std::size_t otherControllers = 0;
    std::size_t keyPressure = 0;
    std::size_t channelPressure = 0;
    std::size_t systemExclusive = 0;
    std::size_t metaEvents = 0;
};
// The score made of a MIDI file, and the figures of its making.
struct MusConversion {
    std::uint8_t* score = nullptr;  // scoreLength bytes, which may pass 65535
    std::size_t scoreLength = 0;
    std::size_t scoreRoom = 0;
    std::uint16_t primaryChannels = 0;
    std::uint16_t instruments[256] = {};
    std::uint16_t instrumentCount = 0;
    std::uint16_t format = 0;       // of the MIDI file
    bool trackCutShort = false;     // a track chunk ran past the file's end
    std::uint16_t tracksNamed = 0;  // by the header
    std::size_t tracksRead = 0;     // the track chunks found, at most the header's count
    bool restTooLong = false;       // a delay past the 32 bits an engine reads
    std::uint64_t endTick = 0;      // MIDI ticks, of the latest track end
    std::size_t eventsWritten = 0;  // but the score end
    unsigned channels = 0;
    double largestErrorMs = 0;      // of a written event's time against the MIDI file's own
    std::size_t notesSounding = 0;  // at the score's end
    DroppedEvents dropped;
};
// Converts the MIDI file's bytes; the score is the caller's to release.
midi::SmfFault convertToMus(const std::uint8_t* bytes, std::size_t length, MusConversion& conversion);
void releaseConversion(MusConversion& conversion);

}  // namespace convert
