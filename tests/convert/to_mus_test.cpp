// A MIDI file made a MUS score, byte for byte: small MIDI files built here,
// the MUS bytes each must give worked out from the rules of the
// conversion; and what a damaged file gets.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "support/fixtures.h"

using fixtures::Bytes;

namespace {

// ---- MIDI files built from their tracks' bytes ----------------------------------

void put32(Bytes& bytes, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}
void put16(Bytes& bytes, std::uint16_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes.push_back(static_cast<std::uint8_t>(value));
}

Bytes smf(std::uint16_t format, std::uint16_t division, const std::vector<Bytes>& tracks) {
    Bytes file = {'M', 'T', 'h', 'd'};
    put32(file, 6);
    put16(file, format);
    put16(file, static_cast<std::uint16_t>(tracks.size()));
    put16(file, division);
    for (const Bytes& track : tracks) {
        file.insert(file.end(), {'M', 'T', 'r', 'k'});
        put32(file, static_cast<std::uint32_t>(track.size()));
        file.insert(file.end(), track.begin(), track.end());
    }
    return file;
}

// Bytes joined.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Bytes endOfTrack = {0x00, 0xFF, 0x2F, 0x00};
Bytes tempo(std::uint8_t delta, std::uint32_t microseconds) {
    return {delta,
            0xFF,
            0x51,
            0x03,
            static_cast<std::uint8_t>(microseconds >> 16),
            static_cast<std::uint8_t>(microseconds >> 8),
            static_cast<std::uint8_t>(microseconds)};
}

// One quarter note of key 60 at division 96 and the default tempo: 0.5 s,
// 70 MUS ticks.
const Bytes quarterNote = {0x00, 0x90, 60, 100, 0x60, 0x80, 60, 64};

struct Expected {
    Bytes score;
    std::uint16_t primaryChannels;
    std::vector<std::uint16_t> instruments;
};

struct ToMusCase {
    const char* name;
    Bytes midi;
    Expected expected;
};

void PrintTo(const ToMusCase& c, std::ostream* out) { *out << c.name; }

class ToMus : public ::testing::TestWithParam<ToMusCase> {};

TEST_P(ToMus, WritesTheExactScore) {
    const ToMusCase& c = GetParam();
    convert::MusConversion conversion;
    ASSERT_EQ(convert::convertToMus(c.midi.data(), c.midi.size(), conversion), midi::SmfFault::none);
    EXPECT_EQ(Bytes(conversion.score, conversion.score + conversion.scoreLength), c.expected.score);
    EXPECT_EQ(conversion.primaryChannels, c.expected.primaryChannels);
    EXPECT_EQ(std::vector<std::uint16_t>(conversion.instruments, conversion.instruments + conversion.instrumentCount),
              c.expected.instruments);
    convert::releaseConversion(conversion);
}

// Play: 0x10 + channel, the key with 0x80 when a volume byte follows;
// release: 0x00 + channel, the key; the Last bit 0x80 on a time's last
// event, then its delay; the score end 0x60.
INSTANTIATE_TEST_SUITE_P(
    Files, ToMus,
    ::testing::Values(
        ToMusCase{
            "AQuarterNote", smf(0, 96, {quarterNote + endOfTrack}), {{0x90, 0xBC, 100, 70, 0x00, 60, 0x60}, 1, {0}}},
        // The same music as format 1, the note in a track of its own after
        // a tempo track, is the same score.
        ToMusCase{"FormatOneOfTheSameMusic",
                  smf(1, 96, {tempo(0, 500000) + endOfTrack, quarterNote + endOfTrack}),
                  {{0x90, 0xBC, 100, 70, 0x00, 60, 0x60}, 1, {0}}},
        // Twice as fast from tick 96 on: the second quarter lasts 35 ticks.
        ToMusCase{
            "ATempoChangeMidSong",
            smf(1, 96,
                {tempo(0x60, 250000) + endOfTrack,
                 Bytes{0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x00, 0x90, 62, 100, 0x60, 0x80, 62, 0} + endOfTrack}),
            {{0x90, 0xBC, 100, 70, 0x00, 60, 0x90, 62, 35, 0x00, 62, 0x60}, 1, {0}}},
        // 25 frames of 40 ticks: 1000 ticks a second, 500 ticks half a second.
        ToMusCase{"SmpteTwentyFive",
                  smf(0, static_cast<std::uint16_t>(0xE728),
                      {Bytes{0x00, 0x90, 60, 100, 0x83, 0x74, 0x80, 60, 0} + endOfTrack}),
                  {{0x90, 0xBC, 100, 70, 0x00, 60, 0x60}, 1, {0}}},
        // Running status carries the note-ons; a velocity of 0 releases.
        ToMusCase{"RunningStatusAndAVelocityZeroRelease",
                  smf(0, 96, {Bytes{0x00, 0x90, 60, 100, 0x00, 64, 100, 0x60, 60, 0, 0x00, 64, 0} + endOfTrack}),
                  {{0x10, 0xBC, 100, 0x90, 64, 70, 0x00, 60, 0x00, 64, 0x60}, 1, {0}}},
        // One track releases key 60 at the tick the other plays it: the
        // release leads, whatever the track order.
        ToMusCase{"AReleaseLeadsAcrossTracks",
                  smf(1, 96,
                      {Bytes{0x60, 0x90, 60, 90, 0x60, 0x80, 60, 0} + endOfTrack,
                       Bytes{0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0} + endOfTrack}),
                  {{0x90, 0xBC, 100, 70, 0x00, 60, 0x90, 0xBC, 90, 70, 0x00, 60, 0x60}, 1, {0}}},
        // MIDI channel 9 is MUS 15 and 15 is 9; percussion keys are
        // instruments 100 + key, other channels their programs.
        ToMusCase{
            "PercussionAndChannelFifteenChangePlaces",
            smf(0, 96,
                {Bytes{0x00, 0xCF, 30, 0x00, 0x99, 36, 100, 0x00, 0x9F, 60, 100, 0x60, 0x89, 36, 0, 0x00, 0x8F, 60, 0} +
                 endOfTrack}),
            {{0x49, 0, 30, 0x1F, 0xA4, 100, 0x99, 0xBC, 100, 70, 0x0F, 36, 0x09, 60, 0x60}, 10, {30, 136}}},
        // The 14-bit bend to 8 bits, rounded: 0, 31, 32, 8192, 16383.
        ToMusCase{
            "BendsRoundedAndCapped",
            smf(0, 96,
                {Bytes{0x00, 0xE0, 0, 0, 0x00, 31, 0, 0x00, 32, 0, 0x00, 0x00, 0x40, 0x00, 0x7F, 0x7F} + endOfTrack}),
            {{0x20, 0, 0x20, 0, 0x20, 1, 0x20, 128, 0x20, 255, 0x60}, 1, {}}},
        // Controllers and system events by their MUS numbers; others dropped.
        ToMusCase{"ControllersAndSystemEvents",
                  smf(0, 96,
                      {Bytes{0x00, 0xB2, 7, 100, 0x00, 10, 64, 0x00, 64, 127, 0x00, 123, 0, 0x00, 2, 5, 0x00, 0xD2, 9} +
                       endOfTrack}),
                  {{0x42, 3, 100, 0x42, 4, 64, 0x42, 8, 127, 0x32, 11, 0x60}, 3, {}}},
        // The volume byte only where the velocity changes, and on a
        // channel's first note.
        ToMusCase{
            "AVolumeByteWhereItChanges",
            smf(0, 96,
                {Bytes{0x00, 0x90, 60, 100, 0x00, 62, 100, 0x00, 64, 90, 0x60, 0x80, 60, 0, 0x00, 62, 0, 0x00, 64, 0} +
                 endOfTrack}),
            {{0x10, 0xBC, 100, 0x10, 62, 0x90, 0xC0, 90, 70, 0x00, 60, 0x00, 62, 0x00, 64, 0x60}, 1, {0}}},
        // A leading rest: a release of key 0 at time 0 on the first event's
        // channel carries the delay.
        ToMusCase{"ALeadingRest",
                  smf(0, 96, {Bytes{0x60, 0x93, 60, 100, 0x60, 0x83, 60, 0} + endOfTrack}),
                  {{0x83, 0, 70, 0x93, 0xBC, 100, 70, 0x03, 60, 0x60}, 4, {0}}},
        // A track that ends later than its last note ends the score there.
        ToMusCase{"TheLatestEndOfTrack",
                  smf(1, 96, {quarterNote + endOfTrack, Bytes{0x81, 0x40, 0xFF, 0x2F, 0x00}}),
                  {{0x90, 0xBC, 100, 70, 0x80, 60, 70, 0x60}, 1, {0}}},
        // An empty file of one empty track: the score end alone.
        ToMusCase{"NothingButTheEnd", smf(0, 96, {endOfTrack}), {{0x60}, 0, {}}}),
    [](const ::testing::TestParamInfo<ToMusCase>& test) { return std::string(test.param.name); });

struct FaultCase {
    const char* name;
    Bytes midi;
    midi::SmfFault fault;
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class DamagedMidi : public ::testing::TestWithParam<FaultCase> {};

TEST_P(DamagedMidi, IsRefusedWithItsFault) {
    const FaultCase& c = GetParam();
    convert::MusConversion conversion;
    EXPECT_EQ(convert::convertToMus(c.midi.data(), c.midi.size(), conversion), c.fault);
    EXPECT_EQ(conversion.score, nullptr) << "nothing is made of a refused file";
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedMidi,
    ::testing::Values(
        FaultCase{"NoHeader", {'R', 'I', 'F', 'X', 0, 0, 0, 0}, midi::SmfFault::notMidi},
        FaultCase{"RiffWithoutData", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'R', 'M', 'I', 'D'}, midi::SmfFault::notMidi},
        FaultCase{"HeaderCutShort", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0}, midi::SmfFault::headerCutShort},
        FaultCase{"FormatTwo", smf(2, 96, {endOfTrack}), midi::SmfFault::formatAboveOne},
        FaultCase{"DivisionZero", smf(0, 0, {endOfTrack}), midi::SmfFault::divisionZero},
        FaultCase{"ANoteCutShort", smf(0, 96, {Bytes{0x00, 0x90, 60}}), midi::SmfFault::eventCutShort},
        FaultCase{"AMetaEventLongerThanItsTrack", smf(0, 96, {Bytes{0x00, 0xFF, 0x01, 0x10, 'a'}}),
                  midi::SmfFault::eventCutShort},
        FaultCase{"AStatusByteForData", smf(0, 96, {Bytes{0x00, 0x90, 60, 0x80}}), midi::SmfFault::statusInPlaceOfData},
        FaultCase{"DataWithNoStatus", smf(0, 96, {Bytes{0x00, 60, 100}}), midi::SmfFault::dataWithoutStatus},
        // A meta event ends running status.
        FaultCase{"RunningStatusAfterAMetaEvent",
                  smf(0, 96, {Bytes{0x00, 0x90, 60, 100, 0x00, 0xFF, 0x01, 0x00, 0x00, 62, 100}}),
                  midi::SmfFault::dataWithoutStatus},
        FaultCase{"AnUndefinedStatus", smf(0, 96, {Bytes{0x00, 0xF4}}), midi::SmfFault::undefinedStatus},
        // Of two damaged tracks, the first in the file is named, though the
        // other's fault comes first in time.
        FaultCase{"TheFirstFaultInTheFile",
                  smf(1, 96, {Bytes{0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0x80}, Bytes{0x01, 60, 100}}),
                  midi::SmfFault::statusInPlaceOfData}),
    [](const ::testing::TestParamInfo<FaultCase>& test) { return std::string(test.param.name); });

// A RIFF RMID file holds the same MIDI file in its data chunk.
TEST(ToMusFile, ARiffWrapperIsUnwrapped) {
    Bytes inner = smf(0, 96, {quarterNote + endOfTrack});
    Bytes riff = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'R', 'M', 'I', 'D', 'd', 'a', 't', 'a'};
    for (int shift = 0; shift < 32; shift += 8) riff.push_back(static_cast<std::uint8_t>(inner.size() >> shift));
    riff = riff + inner;
    convert::MusConversion conversion;
    ASSERT_EQ(convert::convertToMus(riff.data(), riff.size(), conversion), midi::SmfFault::none);
    EXPECT_EQ(Bytes(conversion.score, conversion.score + conversion.scoreLength),
              (Bytes{0x90, 0xBC, 100, 70, 0x00, 60, 0x60}));
    convert::releaseConversion(conversion);
}

// Dropped events are counted by kind, and notes left sounding at the end.
TEST(ToMusFile, WhatIsDroppedAndWhatStillSounds) {
    Bytes midi = smf(0, 96,
                     {Bytes{0x00, 0xA0, 60,   10,   0x00, 0xD0, 5,    0x00, 0xB0, 2,    5,  0x00,
                            0xF0, 0x01, 0xF7, 0x00, 0xFF, 0x03, 0x01, 'x',  0x00, 0x90, 60, 100,
                            0x00, 0x90, 61,   100,  0x00, 0xB0, 123,  0,    0x00, 0x90, 62, 100} +
                      endOfTrack});
    convert::MusConversion conversion;
    ASSERT_EQ(convert::convertToMus(midi.data(), midi.size(), conversion), midi::SmfFault::none);
    EXPECT_EQ(conversion.dropped.keyPressure, 1u);
    EXPECT_EQ(conversion.dropped.channelPressure, 1u);
    EXPECT_EQ(conversion.dropped.otherControllers, 1u);
    EXPECT_EQ(conversion.dropped.systemExclusive, 1u);
    EXPECT_EQ(conversion.dropped.metaEvents, 1u);
    EXPECT_EQ(conversion.notesSounding, 1u) << "all notes off ended the first two";
    convert::releaseConversion(conversion);
}

// Times stay exact over rests of days: at 32767 ticks a quarter and the
// slowest tempo, deltas of 2^28 - 1 ticks make the time's fraction pass
// the point where it is carried into whole seconds. Each MUS time is the
// exact time rounded half up, worked out here in 128 bits.
__extension__ using Wide = unsigned __int128;

TEST(ToMusFile, TimesStayExactOverRestsOfDays) {
    constexpr std::uint64_t delta = 0x0FFFFFFF, slowest = 0xFFFFFF, division = 32767;
    constexpr int notes = 24;
    auto musTick = [](std::uint64_t tick) {
        Wide unit = Wide{1000000} * division;
        return static_cast<std::uint64_t>((2 * 140 * Wide{tick} * slowest + unit) / (2 * unit));
    };
    Bytes events = tempo(0, static_cast<std::uint32_t>(slowest)) + Bytes{0x00, 0x90, 60, 100};
    Bytes expected = {0x10, 0xBC, 100};
    for (int i = 1; i < notes; ++i) {
        bool release = i % 2 == 1;
        events.insert(events.end(), {0xFF, 0xFF, 0xFF, 0x7F, static_cast<std::uint8_t>(release ? 0x80 : 0x90), 60,
                                     static_cast<std::uint8_t>(release ? 0 : 100)});
        // The Last bit on the event before, then the delay, highest group first.
        expected[expected.size() - (i == 1 ? 3 : 2)] |= 0x80;
        std::uint64_t delay =
            musTick(static_cast<std::uint64_t>(i) * delta) - musTick(static_cast<std::uint64_t>(i - 1) * delta);
        Bytes groups = {static_cast<std::uint8_t>(delay & 0x7F)};
        for (delay >>= 7; delay != 0; delay >>= 7)
            groups.insert(groups.begin(), static_cast<std::uint8_t>(0x80 | (delay & 0x7F)));
        expected.insert(expected.end(), groups.begin(), groups.end());
        expected.insert(expected.end(), {static_cast<std::uint8_t>(release ? 0x00 : 0x10), 60});
    }
    expected.push_back(0x60);
    Bytes midi = smf(0, static_cast<std::uint16_t>(division), {events + endOfTrack});
    convert::MusConversion conversion;
    ASSERT_EQ(convert::convertToMus(midi.data(), midi.size(), conversion), midi::SmfFault::none);
    EXPECT_EQ(Bytes(conversion.score, conversion.score + conversion.scoreLength), expected);
    EXPECT_FALSE(conversion.restTooLong);
    convert::releaseConversion(conversion);
}

// Music in many tracks merges as it does in a few: twenty tracks whose
// notes meet at shared ticks, each releasing the key the next one plays,
// give the same score with empty tracks between them, which makes the
// tracks too many to be scanned for the earliest.
TEST(ToMusFile, ManyTracksMergeAsFewDo) {
    std::vector<Bytes> music;
    for (std::uint8_t track = 0; track < 20; ++track) {
        Bytes events;
        auto key = static_cast<std::uint8_t>(40 + track % 7);
        for (int note = 0; note < 6; ++note) {
            std::uint8_t wait = note == 0 ? static_cast<std::uint8_t>(track % 3) : 0x10;
            events.insert(events.end(), {wait, static_cast<std::uint8_t>(0x90 | track % 16), key,
                                         static_cast<std::uint8_t>(60 + track), 0x10,
                                         static_cast<std::uint8_t>(0x80 | (track + 1) % 16),
                                         static_cast<std::uint8_t>(40 + (track + 1) % 7), 0});
        }
        music.push_back(events + endOfTrack);
    }
    std::vector<Bytes> padded;
    for (const Bytes& track : music) {
        padded.push_back(endOfTrack);
        padded.push_back(track);
    }
    padded.push_back(endOfTrack);
    Bytes few = smf(1, 96, music), many = smf(1, 96, padded);
    convert::MusConversion fromFew, fromMany;
    ASSERT_EQ(convert::convertToMus(few.data(), few.size(), fromFew), midi::SmfFault::none);
    ASSERT_EQ(convert::convertToMus(many.data(), many.size(), fromMany), midi::SmfFault::none);
    EXPECT_EQ(Bytes(fromMany.score, fromMany.score + fromMany.scoreLength),
              Bytes(fromFew.score, fromFew.score + fromFew.scoreLength));
    EXPECT_EQ(fromMany.eventsWritten, fromFew.eventsWritten);
    EXPECT_EQ(fromFew.eventsWritten, 20u * 12) << "every event: the first track plays at tick 0";
    convert::releaseConversion(fromFew);
    convert::releaseConversion(fromMany);
}

}  // namespace
