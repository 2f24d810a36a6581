// The decoded score: events read from the score buffer one by one, with the
// running time, the delays and each channel's velocity.
#include <array>

#include "convert/internal.h"
#include "mus/mus.h"

namespace convert {
namespace {

// What every channel's notes carry before its first volume byte of the run.
constexpr std::uint8_t startingVelocity = 127;
constexpr unsigned scoreEndType = 6;

// What follows the event byte, before any delay.
enum class Operands : std::uint8_t { none, note, oneByte, twoBytes };

struct EventLayout {
    Operands operands;
    bool delayFollows;
};

// By key, the event type with the delay flag as bit 3. An undefined key is
// followed by nothing, not even a delay; neither is a score end.
constexpr auto eventLayouts = std::to_array<EventLayout>({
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

// The velocity table: each channel's last volume byte. It is kept from pass
// to pass, as every pass decodes the same bytes: from the second pass on, a
// note before its channel's first volume byte carries that channel's last.
std::array<std::uint8_t, channelCount> velocities{};

// The pass's place in the score.
std::uint32_t eventTime = 0;
std::uint32_t pendingDelay = 0;

// Reads what follows the event byte into the event. The bytes are read
// before anything is stored: a byte-sized store could alias the reader's
// state, which would then be read from memory again for every byte.
void readOperands(ScoreEvent& event, Operands operands) {
    std::uint8_t first = 0, second = 0;
    bool setsVolume = false;
    switch (operands) {
        case Operands::none:
            break;
        case Operands::note:
            first = mus::nextScoreByte();
            setsVolume = (first & 0x80) != 0;
            if (setsVolume) second = mus::nextScoreByte();
            break;
        case Operands::oneByte:
            first = mus::nextScoreByte();
            break;
        case Operands::twoBytes:
            first = mus::nextScoreByte();
            second = mus::nextScoreByte();
            break;
    }
    if (operands == Operands::note) {
        if (setsVolume) velocities[event.channel] = second;
        first &= 0x7F;
        second = noteVelocity(event.channel);
    }
    event.first = first;
    event.second = second;
    event.setsVolume = setsVolume;
}

}  // namespace

void startScore() { velocities.fill(startingVelocity); }

void startDecoding() {
    mus::rewindScore();
    eventTime = 0;
    pendingDelay = 0;
}

bool decodeEvent(ScoreEvent& event, std::uint32_t scoreLength) {
    // Bytes after a score end are decoded like any others.
    if (mus::scoreBytesRead() >= scoreLength) return false;
    event.delay = pendingDelay;
    eventTime += pendingDelay;
    event.time = eventTime;
    std::uint8_t eventByte = mus::nextScoreByte();
    event.key = static_cast<std::uint8_t>(eventByte >> 4);
    event.channel = static_cast<std::uint8_t>(eventByte & 0x0F);
    const EventLayout& layout = eventLayouts[event.key];
    readOperands(event, layout.operands);
    pendingDelay = layout.delayFollows ? mus::readDelay() : 0;
    return true;
}

std::uint8_t noteVelocity(unsigned channel) { return velocities[channel]; }

bool isScoreEnd(const ScoreEvent& event) { return (event.key & 7u) == scoreEndType; }

}  // namespace convert
