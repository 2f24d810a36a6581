// What the files of the conversion share: the decoded event, the decoder,
// event translation and the listing. Nothing outside the conversion uses it.
#pragma once

#include <cstdint>

#include "midi/midi.h"

namespace convert {

constexpr unsigned channelCount = 16;

// One event as the decoder yields it.
struct ScoreEvent {
    std::uint32_t time = 0;   // RTQ: MUS ticks from the start of the score
    std::uint32_t delay = 0;  // DLY: the delay that came before it
    std::uint8_t key = 0;     // the event type, with the delay flag as bit 3
    std::uint8_t channel = 0;
    std::uint8_t first = 0;   // note, bend, system value or controller number
    std::uint8_t second = 0;  // a note's velocity, or a controller's value
    bool setsVolume = false;  // a note that carried a volume byte
};

// ---- The decoded score (score.cpp) ----------------------------------------

// At the start of a conversion: every channel's velocity is the starting one.
void startScore();
// At the start of a pass: the score from its first byte, at time 0.
void startDecoding();
// Decodes the next event; false once scoreLength bytes have been read.
bool decodeEvent(ScoreEvent& event, std::uint32_t scoreLength);
// The velocity a note of channel carries when it comes without a volume byte.
std::uint8_t noteVelocity(unsigned channel);
bool isScoreEnd(const ScoreEvent& event);

// ---- Event translation (translate.cpp) ------------------------------------

// The MIDI message of an event on its channel's track; of length 0 for an
// event without one. The score end is not translated: it ends every track.
midi::Message translateEvent(const ScoreEvent& event);
// MUS ticks to MIDI ticks.
std::uint32_t midiTimeOf(std::uint32_t musTime);
std::uint8_t midiChannelOf(unsigned channel);
// A value as a data byte: above 127 it would read as a status byte.
std::uint8_t dataByte(std::uint8_t value);

// ---- The listing (listing.cpp) --------------------------------------------

// Whether events of this key are reported in every mode.
bool isReported(std::uint8_t key);
// The event's report, and in verbose mode its listing line.
void showEvent(const ScoreEvent& event);
// The report of an event of this key, as showEvent prints it in normal mode.
void showReport(std::uint8_t key);
void showProgressBar();
void showPassStart(unsigned channel);
void showHalt();
void showAllDone();

}  // namespace convert
