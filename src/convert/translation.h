// Event translation: the MIDI message of each MUS event kind, and MUS time
// as MIDI time. A template on the event's key, as the decoder is, so that
// every event kind is translated by code made for it.
#pragma once

#include <array>
#include <cstdint>

#include "convert/decoder.h"
#include "midi/midi.h"

namespace convert {

namespace translation {

constexpr std::uint8_t percussionMusChannel = 15;
constexpr std::uint8_t percussionMidiChannel = 9;

// The MIDI controllers of the MUS controller numbers 1 to 9; 0 is a program change.
constexpr std::uint8_t programChangeNumber = 0;
inline constexpr auto controllerNumbers = std::to_array<std::uint8_t>({
    0,
    midi::bankSelect,
    midi::modulation,
    midi::volume,
    midi::pan,
    midi::expression,
    midi::reverbDepth,
    midi::chorusDepth,
    midi::hold1,
    midi::softPedal,
});
static_assert(controllerNumbers.size() == 10);

// The MIDI controllers of the MUS system events 10 to 14.
constexpr std::uint8_t firstSystemEvent = 10;
inline constexpr auto systemControllers = std::to_array<std::uint8_t>({
    midi::allSoundsOff,
    midi::allNotesOff,
    midi::monoMode,
    midi::polyMode,
    midi::resetAllControllers,
});
static_assert(systemControllers.size() == 5);

}  // namespace translation

// A value as a data byte: above 127 it would read as a status byte.
constexpr std::uint8_t dataByte(std::uint8_t value) {
    return value > midi::largestDataByte ? midi::largestDataByte : value;
}

// MUS ticks to MIDI ticks. One MIDI tick is 0.6 of a MUS tick: t / 0.6
// truncated is t * 5 / 3 truncated.
constexpr std::uint32_t midiTimeOf(std::uint32_t musTime) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(musTime) * 5 / 3);
}

namespace translation {

// MUS percussion and MIDI percussion change places; a table, as it is read
// for every event.
inline constexpr auto midiChannels = [] {
    std::array<std::uint8_t, 16> channels{};
    for (unsigned channel = 0; channel < channels.size(); ++channel)
        channels[channel] = static_cast<std::uint8_t>(channel);
    channels[percussionMusChannel] = percussionMidiChannel;
    channels[percussionMidiChannel] = percussionMusChannel;
    return channels;
}();

}  // namespace translation

constexpr std::uint8_t midiChannelOf(unsigned channel) { return translation::midiChannels[channel & 0x0F]; }

namespace translation {

constexpr midi::Message message(midi::Status status, std::uint8_t channel, std::uint8_t first, std::uint8_t second) {
    return midi::channelMessage(static_cast<std::uint8_t>(status + channel), first, second);
}

// Each writer gives the message of one event type on MIDI channel m. Every
// message carries its status byte: running status is never used.
constexpr midi::Message releaseNote(std::uint8_t m, const ScoreEvent& event) {
    return message(midi::noteOff, m, dataByte(event.first), dataByte(event.second));
}

constexpr midi::Message playNote(std::uint8_t m, const ScoreEvent& event) {
    return message(midi::noteOn, m, dataByte(event.first), dataByte(event.second));
}

constexpr midi::Message pitchBend(std::uint8_t m, const ScoreEvent& event) {
    // The 8-bit MUS value scaled to the 14-bit MIDI range, low 7 bits first.
    unsigned scaled = event.first * 64u;
    return message(midi::pitchBend, m, static_cast<std::uint8_t>(scaled & 0x7F),
                   static_cast<std::uint8_t>((scaled >> 7) & 0x7F));
}

constexpr midi::Message systemEvent(std::uint8_t m, const ScoreEvent& event) {
    unsigned index = event.first - unsigned{firstSystemEvent};
    if (event.first < firstSystemEvent || index >= systemControllers.size()) return midi::noMessage;
    return message(midi::controlChange, m, systemControllers[index], dataByte(event.second));
}

constexpr midi::Message controllerChange(std::uint8_t m, const ScoreEvent& event) {
    if (event.first == programChangeNumber) {  // one data byte
        return midi::shortMessage(static_cast<std::uint8_t>(midi::programChange + m), dataByte(event.second));
    }
    if (event.first >= controllerNumbers.size()) return midi::noMessage;
    return message(midi::controlChange, m, controllerNumbers[event.first], dataByte(event.second));
}

constexpr midi::Message untranslated(std::uint8_t, const ScoreEvent&) { return midi::noMessage; }

// By event type (the key without the delay flag); the score end, type 6,
// is written by the passes on every track.
using MessageWriter = midi::Message (*)(std::uint8_t m, const ScoreEvent& event);
inline constexpr auto messageWriters = std::to_array<MessageWriter>({
    releaseNote,
    playNote,
    pitchBend,
    systemEvent,
    controllerChange,
    untranslated,
    untranslated,
    untranslated,
});
static_assert(messageWriters.size() == 8);

}  // namespace translation

// The MIDI message of an event on its channel's track; of length 0 for an
// event without one. The score end is not translated: it ends every track.
template <unsigned key>
[[gnu::always_inline]] inline midi::Message translateEvent(const ScoreEvent& event) {
    constexpr translation::MessageWriter writer = translation::messageWriters[key & 7u];
    return writer(midiChannelOf(event.channel), event);
}

// The same for an event whose key is known only when it runs.
inline midi::Message translateEvent(const ScoreEvent& event) {
    return translation::messageWriters[event.key & 7u](midiChannelOf(event.channel), event);
}

}  // namespace convert
