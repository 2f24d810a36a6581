// The decoded score: the event as the decoder yields it, the layout of
// each event kind, the velocity table, and the decoder. Nothing outside the
// conversion uses it.
//
// The decoder is a template on the event's key: a pass decodes the score in
// one loop with one branch on each event byte, and every event kind is
// decoded by code made for it.
#pragma once

#include <array>
#include <cstdint>
#include <type_traits>

#include "mus/mus.h"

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
    // A note whose velocity on its own channel's track is its channel's
    // last volume byte of the score, known only once the score is decoded.
    bool velocityAwaited = false;
};

// An event key known when the code is made: the decoder hands one to the pass
// with each event.
template <unsigned key>
using Key = std::integral_constant<unsigned, key>;

// ---- The decoded score -----------------------------------------------------

// What follows the event byte, before any delay.
enum class Operands : std::uint8_t { none, note, oneByte, twoBytes };

struct EventLayout {
    Operands operands;
    bool delayFollows;
};

// By key, the event type with the delay flag as bit 3. An undefined key is
// followed by nothing, not even a delay; neither is a score end.
inline constexpr auto eventLayouts = std::to_array<EventLayout>({
    {Operands::note, false},
    {Operands::note, false},
    {Operands::oneByte, false},
    {Operands::oneByte, false},
    {Operands::twoBytes, false},
    {Operands::none, false},
    {Operands::none, false},
    {Operands::none, false},
    {Operands::note, true},
    {Operands::note, true},
    {Operands::oneByte, true},
    {Operands::oneByte, true},
    {Operands::twoBytes, true},
    {Operands::none, false},
    {Operands::none, false},
    {Operands::none, false},
});
static_assert(eventLayouts.size() == 16);

constexpr unsigned scoreEndType = 6;
constexpr bool isScoreEnd(unsigned key) { return (key & 7u) == scoreEndType; }
constexpr bool isNote(unsigned key) { return eventLayouts[key].operands == Operands::note; }

// The velocity table: each channel's last volume byte, which a note
// without one carries. Its owner keeps it from pass to pass, as every pass
// decodes the same bytes: from the second pass on, a note before its
// channel's first volume byte carries that channel's last of the score.
//
// In the run's first pass, the first channel's, the later channels' notes
// before their first volume byte carry the starting velocity, but in their
// own pass that last volume byte: their velocity is awaited, which the
// table keeps as a flag above the byte.
using VelocityTable = std::array<std::uint16_t, channelCount>;
// What every channel's notes carry before its first volume byte of the run.
constexpr std::uint8_t startingVelocity = 127;
constexpr std::uint16_t velocityAwaited = 0x100;

inline void startVelocities(VelocityTable& table) {
    table.fill(velocityAwaited | startingVelocity);
    table[0] = startingVelocity;
}

// A pass that decoded the whole score leaves every channel's last volume
// byte in the table: nothing is awaited from then on.
inline void settleVelocities(VelocityTable& table) {
    for (std::uint16_t& velocity : table) velocity &= 0xFF;
}

// The last volume byte of a channel, once the whole score is decoded.
inline std::uint8_t lastVelocity(const VelocityTable& table, unsigned channel) {
    return static_cast<std::uint8_t>(table[channel]);
}

struct NoteVelocity {
    std::uint8_t value;  // what the note carries in this pass
    bool awaited;        // in its channel's own pass it carries the channel's last
};

// The velocity of a note in this pass, the one rule for it: a volume byte
// is the note's own and its channel's from then on; a note without one
// carries its channel's last.
[[gnu::always_inline]] inline NoteVelocity noteVelocity(VelocityTable& table, unsigned channel, bool hasVolume,
                                                        std::uint8_t volume) {
    if (hasVolume) table[channel] = volume;
    std::uint16_t velocity = table[channel];
    return {static_cast<std::uint8_t>(velocity), velocity >= velocityAwaited};
}

// A pass's place in the score, and the velocity table it decodes with.
struct Decoder {
    mus::ScoreReader reader;
    VelocityTable& velocities;
    std::uint32_t time = 0;          // of the next event, before its delay
    std::uint32_t pendingDelay = 0;  // read after the last event
};

// Decodes the event of this key whose event byte has just been read.
template <unsigned key>
[[gnu::always_inline]] inline ScoreEvent decodeEvent(Decoder& decoder, std::uint8_t eventByte) {
    constexpr EventLayout layout = eventLayouts[key];
    ScoreEvent event;
    event.key = key;
    event.channel = static_cast<std::uint8_t>(eventByte & 0x0F);
    event.delay = decoder.pendingDelay;
    decoder.time += decoder.pendingDelay;
    event.time = decoder.time;
    if constexpr (layout.operands == Operands::note) {
        std::uint8_t note = mus::readScoreByte(decoder.reader);
        bool hasVolume = (note & 0x80) != 0;
        event.first = static_cast<std::uint8_t>(note & 0x7F);
        std::uint8_t volume = hasVolume ? mus::readScoreByte(decoder.reader) : 0;
        NoteVelocity velocity = noteVelocity(decoder.velocities, event.channel, hasVolume, volume);
        event.second = velocity.value;
        event.velocityAwaited = velocity.awaited;
    } else if constexpr (layout.operands == Operands::oneByte) {
        event.first = mus::readScoreByte(decoder.reader);
    } else if constexpr (layout.operands == Operands::twoBytes) {
        event.first = mus::readScoreByte(decoder.reader);
        event.second = mus::readScoreByte(decoder.reader);
    }
    decoder.pendingDelay = layout.delayFollows ? mus::readDelay(decoder.reader) : 0;
    return event;
}

template <unsigned key, typename Handler>
[[gnu::always_inline]] inline bool decodeAndHand(Decoder& decoder, std::uint8_t eventByte, Handler& handle) {
    return handle(Key<key>{}, decodeEvent<key>(decoder, eventByte));
}

// The one branch on an event byte: to the code made for its key.
template <typename Handler>
[[gnu::always_inline]] inline bool decodeNextEvent(Decoder& decoder, Handler& handle) {
    std::uint8_t eventByte = mus::readScoreByte(decoder.reader);
    switch (eventByte >> 4) {
        case 0x0:
            return decodeAndHand<0x0>(decoder, eventByte, handle);
        case 0x1:
            return decodeAndHand<0x1>(decoder, eventByte, handle);
        case 0x2:
            return decodeAndHand<0x2>(decoder, eventByte, handle);
        case 0x3:
            return decodeAndHand<0x3>(decoder, eventByte, handle);
        case 0x4:
            return decodeAndHand<0x4>(decoder, eventByte, handle);
        case 0x5:
            return decodeAndHand<0x5>(decoder, eventByte, handle);
        case 0x6:
            return decodeAndHand<0x6>(decoder, eventByte, handle);
        case 0x7:
            return decodeAndHand<0x7>(decoder, eventByte, handle);
        case 0x8:
            return decodeAndHand<0x8>(decoder, eventByte, handle);
        case 0x9:
            return decodeAndHand<0x9>(decoder, eventByte, handle);
        case 0xA:
            return decodeAndHand<0xA>(decoder, eventByte, handle);
        case 0xB:
            return decodeAndHand<0xB>(decoder, eventByte, handle);
        case 0xC:
            return decodeAndHand<0xC>(decoder, eventByte, handle);
        case 0xD:
            return decodeAndHand<0xD>(decoder, eventByte, handle);
        case 0xE:
            return decodeAndHand<0xE>(decoder, eventByte, handle);
        default:
            return decodeAndHand<0xF>(decoder, eventByte, handle);
    }
}

// Decodes the score from its first byte with the velocity table and hands
// each event, with its key, to handle(Key<key>, event), until handle returns
// false or the score's scoreLength bytes are read. Bytes after a score end
// are decoded like any others.
template <typename Handler>
[[gnu::always_inline]] inline void decodeScore(std::uint32_t scoreLength, VelocityTable& velocities, Handler&& handle) {
    Decoder decoder{mus::startReading(scoreLength), velocities};
    bool going = true;
    while (going && mus::moreEvents(decoder.reader)) {
        going = decodeNextEvent(decoder, handle);
    }
}

}  // namespace convert
