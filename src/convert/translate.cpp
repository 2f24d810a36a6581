// Event translation: the MIDI message of each kind of MUS event, the MIDI
// channel of each MUS channel and the MIDI time of a MUS time.
#include <array>

#include "convert/internal.h"

namespace convert {
namespace {

constexpr std::uint8_t percussionMusChannel = 15;
constexpr std::uint8_t percussionMidiChannel = 9;

// The MIDI controllers of the MUS controller numbers 1 to 9; 0 is a program change.
constexpr std::uint8_t programChangeNumber = 0;
constexpr auto controllerNumbers = std::to_array<std::uint8_t>({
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
constexpr auto systemControllers = std::to_array<std::uint8_t>({
    midi::allSoundsOff,
    midi::allNotesOff,
    midi::monoMode,
    midi::polyMode,
    midi::resetAllControllers,
});
static_assert(systemControllers.size() == 5);

using midi::noMessage;

midi::Message message(midi::Status status, std::uint8_t channel, std::uint8_t first, std::uint8_t second) {
    return midi::channelMessage(static_cast<std::uint8_t>(status + channel), first, second);
}

// Each writer gives the message of one event type on MIDI channel m. Every
// message carries its status byte: running status is never used.
midi::Message releaseNote(std::uint8_t m, const ScoreEvent& event) {
    return message(midi::noteOff, m, dataByte(event.first), dataByte(event.second));
}

midi::Message playNote(std::uint8_t m, const ScoreEvent& event) {
    return message(midi::noteOn, m, dataByte(event.first), dataByte(event.second));
}

midi::Message pitchBend(std::uint8_t m, const ScoreEvent& event) {
    // The 8-bit MUS value scaled to the 14-bit MIDI range, low 7 bits first.
    unsigned scaled = event.first * 64u;
    return message(midi::pitchBend, m, static_cast<std::uint8_t>(scaled & 0x7F),
                   static_cast<std::uint8_t>((scaled >> 7) & 0x7F));
}

midi::Message systemEvent(std::uint8_t m, const ScoreEvent& event) {
    unsigned index = event.first - unsigned{firstSystemEvent};
    if (event.first < firstSystemEvent || index >= systemControllers.size()) return noMessage;
    return message(midi::controlChange, m, systemControllers[index], dataByte(event.second));
}

midi::Message controllerChange(std::uint8_t m, const ScoreEvent& event) {
    if (event.first == programChangeNumber) {  // one data byte
        return midi::shortMessage(static_cast<std::uint8_t>(midi::programChange + m), dataByte(event.second));
    }
    if (event.first >= controllerNumbers.size()) return noMessage;
    return message(midi::controlChange, m, controllerNumbers[event.first], dataByte(event.second));
}

midi::Message untranslated(std::uint8_t, const ScoreEvent&) { return noMessage; }

// By event type (the key without the delay flag); the score end, type 6,
// is written by the passes on every track.
using MessageWriter = midi::Message (*)(std::uint8_t m, const ScoreEvent& event);
constexpr auto messageWriters = std::to_array<MessageWriter>({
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

}  // namespace

std::uint8_t dataByte(std::uint8_t value) { return value > midi::largestDataByte ? midi::largestDataByte : value; }

std::uint32_t midiTimeOf(std::uint32_t musTime) {
    // One MIDI tick is 0.6 of a MUS tick: t / 0.6 truncated is t * 5 / 3 truncated.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(musTime) * 5 / 3);
}

std::uint8_t midiChannelOf(unsigned channel) {
    if (channel == percussionMusChannel) return percussionMidiChannel;
    if (channel == percussionMidiChannel) return percussionMusChannel;
    return static_cast<std::uint8_t>(channel);
}

midi::Message translateEvent(const ScoreEvent& event) {
    return messageWriters[event.key & 7u](midiChannelOf(event.channel), event);
}

}  // namespace convert
