// Event translation on its own: each kind of MUS event to its MIDI message,
// the channel swap of percussion and the time scale.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "convert/testing.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One event and the bytes it must become. The low three bits of key are the event type and bit 3
// is the delay flag, which must not change the result: key 9 translates just as type 1.
struct TranslationCase {
    const char* name;
    std::uint8_t key;
    std::uint8_t channel;
    std::uint8_t first;
    std::uint8_t second;
    Bytes message;  // empty: the event has no MIDI form
};

void PrintTo(const TranslationCase& c, std::ostream* out) { *out << c.name; }

class Translation : public ::testing::TestWithParam<TranslationCase> {};

// Reads the message back through messageByte up to its length, so an event with no MIDI form
// passes by having length 0, which leaves bytes as empty as the expected list.
TEST_P(Translation, GivesTheMessage) {
    const TranslationCase& c = GetParam();
    convert::ScoreEvent event;
    event.key = c.key;
    event.channel = c.channel;
    event.first = c.first;
    event.second = c.second;
    midi::Message message = convert::translateEvent(event);
    Bytes bytes;
    for (unsigned i = 0; i < message.length; ++i) bytes.push_back(midi::messageByte(message, i));
    EXPECT_EQ(bytes, c.message);
}

// A bend byte is multiplied by 64 to fill the 14-bit MIDI value, sent low seven bits first: 255
// becomes 16320, that is 0x40 then 0x7F, and 128 becomes 8192, the centre. System values are tried
// at 9, 10, 14 and 15, on both sides of each end of the range that has a MIDI form.
INSTANTIATE_TEST_SUITE_P(
    Events, Translation,
    ::testing::Values(TranslationCase{"ReleaseNote", 0, 3, 60, 100, {0x83, 60, 100}},
                      TranslationCase{"PlayNoteWithTheDelayFlag", 9, 0, 60, 127, {0x90, 60, 127}},
                      TranslationCase{"PercussionOnMidiChannelNine", 1, 15, 36, 90, {0x99, 36, 90}},
                      TranslationCase{"ChannelNineOnMidiChannelFifteen", 1, 9, 36, 90, {0x9F, 36, 90}},
                      TranslationCase{"VolumeAbove127IsClamped", 1, 0, 60, 200, {0x90, 60, 127}},
                      TranslationCase{"PitchBendCentre", 2, 0, 128, 0, {0xE0, 0x00, 0x40}},
                      TranslationCase{"PitchBendTop", 10, 0, 255, 0, {0xE0, 0x40, 0x7F}},
                      TranslationCase{"PitchBendBottom", 2, 0, 0, 0, {0xE0, 0x00, 0x00}},
                      TranslationCase{"AllSoundsOff", 3, 1, 10, 0, {0xB1, 120, 0}},
                      TranslationCase{"ResetAllControllers", 11, 1, 14, 0, {0xB1, 121, 0}},
                      TranslationCase{"SystemValueBelowTenHasNoForm", 3, 0, 9, 0, {}},
                      TranslationCase{"SystemValueAboveFourteenHasNoForm", 3, 0, 15, 0, {}},
                      TranslationCase{"ProgramChange", 4, 2, 0, 30, {0xC2, 30}},
                      TranslationCase{"VolumeController", 12, 2, 3, 100, {0xB2, 7, 100}},
                      TranslationCase{"SoftPedal", 4, 2, 9, 1, {0xB2, 67, 1}},
                      TranslationCase{"ControllerAboveNineHasNoForm", 4, 0, 10, 5, {}},
                      TranslationCase{"ControllerValueClamped", 4, 0, 1, 255, {0xB0, 0, 127}},
                      TranslationCase{"UndefinedType", 5, 0, 0, 0, {}},
                      TranslationCase{"UndefinedWithTheDelayFlag", 15, 0, 0, 0, {}}),
    [](const ::testing::TestParamInfo<TranslationCase>& test) { return std::string(test.param.name); });

TEST(Translation, MusTicksToMidiTicks) {
    struct TimeCase {
        std::uint32_t mus;
        std::uint32_t midi;
    };
    // MIDI time is MUS time times 5/3, rounded down: 140 * 5 / 3 = 233. The product needs more
    // than 32 bits before the division and only the quotient is cut to 32: 0xFFFFFFFF gives
    // 7158278825, which leaves 0xAAAAAAA9.
    for (TimeCase c : {TimeCase{0, 0}, TimeCase{1, 1}, TimeCase{2, 3}, TimeCase{3, 5}, TimeCase{140, 233},
                       TimeCase{0xFFFFFFFF, 0xAAAAAAA9}}) {
        EXPECT_EQ(convert::midiTimeOf(c.mus), c.midi) << c.mus;
    }
}

}  // namespace
