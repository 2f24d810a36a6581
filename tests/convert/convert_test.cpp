// Conversions through the real binary, byte for byte on small scores, each
// output also read back by an independent MIDI reader; the listing, the
// reports of odd events, and the Esc halt with a replaced keyboard.
#include "convert/convert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "platform/testing.h"
#include "support/fixtures.h"

using fixtures::Bytes;

namespace {

// A delta of 0 and the end-of-track meta event. It fits a track whose last event falls at the very
// time the track ends; a track that ends later spells out its own delta, as channel 1 does in
// DeltasOfOneHundredAndOneHundredOne.
const Bytes endOfTrack = {0x00, 0xFF, 0x2F, 0x00};

using fixtures::join;
// Channel track chunks as they follow the information track.
Bytes tracks(std::initializer_list<Bytes> trackData) { return fixtures::joinChunks(trackData); }

std::string repeat(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += text;
    return all;
}

const std::string progressBar = fixtures::progressBar();

// One row of the table below: a MUS score and the exact MIDI tracks it must become. A row gives
// either score, which gets a standard header, or wholeFile, which is used as it stands.
struct ConversionCase {
    // Also the suffix of the test's name, so it must be unique among the rows and hold only
    // letters, digits and underscores.
    const char* name;
    // Each event starts with a key byte: the top bit says a delay follows the event, the next
    // three bits are its type and the low four its channel. 0x91 is thus type 1, play a note, on
    // channel 1, with a delay after it.
    Bytes score;
    Bytes channelTracks;  // what follows the information track
    // Counts the information track too, so it is one more than the chunks in channelTracks: a
    // score that opens no track still gives 1.
    std::uint16_t trackCount;
    Bytes wholeFile = {};  // a MUS file with a header of its own, in place of the score's
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// ConversionCase. Without it a failing case would be shown as a dump of the struct's raw bytes.
void PrintTo(const ConversionCase& c, std::ostream* out) { *out << c.name; }

// googletest builds a new fixture object for each row, so every case converts in a directory of
// its own and no out.mid left by another case can pass for its result.
class Conversion : public ::testing::TestWithParam<ConversionCase> {
protected:
    fixtures::TempDir dir;
};

TEST_P(Conversion, WritesExactTracks) {
    const ConversionCase& c = GetParam();
    // An empty wholeFile means the row has none, so a file of no bytes at all cannot be tested
    // through this table. EmptyScore leaves both fields empty and gets a header with no score
    // after it.
    fixtures::writeBytes(dir.path("in.mus"), c.wholeFile.empty() ? fixtures::musFile(c.score) : c.wholeFile);
    fixtures::RunResult run = fixtures::runScorvert({"in.mus", "out.mid"}, dir.root);
    EXPECT_EQ(run.status, 0) << run.output;
    Bytes midi = fixtures::readBytes(dir.path("out.mid"));
    // This must stop the test, not just fail it: the next line takes an iterator 14 bytes in,
    // which is undefined on a shorter file.
    ASSERT_GE(midi.size(), 14u);
    // The first 14 bytes are the whole MThd chunk: 4 of id, 4 of length, then format, track count
    // and division at 2 bytes each. 96 is the division when no -T option is given.
    EXPECT_EQ(Bytes(midi.begin(), midi.begin() + 14), fixtures::midiHeader(c.trackCount, 96));
    // The comparison runs to the end of the file, so a surplus track or a stray trailing byte
    // fails it as surely as a wrong event.
    EXPECT_EQ(fixtures::afterInfoTrack(midi), c.channelTracks);
    std::string listing = fixtures::midoListing(dir.path("out.mid"));
    // rfind with position 0 can match only at the very start, so this asks whether the listing
    // begins with that line; any other outcome gives npos.
    EXPECT_EQ(listing.rfind("format=1 division=96 tracks=" + std::to_string(c.trackCount) + "\n", 0), 0u) << listing;
    EXPECT_EQ(listing.find("error"), std::string::npos) << listing;
}

// Delays count 5/3 MIDI ticks each, rounded down on the running time and not on each delta. In
// DeltasOfOneHundredAndOneHundredOne the times 100 and 101 become 166 and 168, so the second delta
// is 2, though a delay of 1 alone gives 1. Both formats write long delays in groups of seven bits:
// 81 0C is 1 * 128 + 12 = 140, which becomes 233, written 81 69. A note byte with its top bit set
// is followed by a volume, which its channel keeps for later notes and releases: BC 64 is note 3C
// at volume 64.
INSTANTIATE_TEST_SUITE_P(
    Scores, Conversion,
    ::testing::Values(
        ConversionCase{
            "OnlyChannelsZeroAndFifteen",
            {0x10, 0x3C, 0x1F, 0x24, 0x60},
            tracks({join({{0x00, 0x90, 0x3C, 0x7F}, endOfTrack}), join({{0x00, 0x99, 0x24, 0x7F}, endOfTrack})}),
            3},
        ConversionCase{"ScoreEndAlone", {0x60}, {}, 1}, ConversionCase{"EmptyScore", {}, {}, 1},
        ConversionCase{"VolumeCarriedToTheRelease",
                       {0x10, 0xBC, 0x64, 0x00, 0x3C, 0x60},
                       tracks({join({{0x00, 0x90, 0x3C, 0x64, 0x00, 0x80, 0x3C, 0x64}, endOfTrack})}),
                       2},
        ConversionCase{"DelayOfSeventy",
                       {0x90, 0x3C, 0x46, 0x00, 0x3C, 0x60},
                       tracks({join({{0x00, 0x90, 0x3C, 0x7F, 0x74, 0x80, 0x3C, 0x7F}, endOfTrack})}),
                       2},
        ConversionCase{"TimeThree",
                       {0x90, 0x3C, 0x03, 0x00, 0x3C},
                       tracks({{0x00, 0x90, 0x3C, 0x7F, 0x05, 0x80, 0x3C, 0x7F, 0x00, 0xFF, 0x2F, 0x00}}),
                       2},
        ConversionCase{"TimeOne",
                       {0x90, 0x3C, 0x01, 0x00, 0x3C},
                       tracks({{0x00, 0x90, 0x3C, 0x7F, 0x01, 0x80, 0x3C, 0x7F, 0x00, 0xFF, 0x2F, 0x00}}),
                       2},
        ConversionCase{"TimeTwo",
                       {0x90, 0x3C, 0x02, 0x00, 0x3C},
                       tracks({{0x00, 0x90, 0x3C, 0x7F, 0x03, 0x80, 0x3C, 0x7F, 0x00, 0xFF, 0x2F, 0x00}}),
                       2},
        ConversionCase{"TimeOneFortyInTwoDelayBytes",
                       {0x90, 0x3C, 0x81, 0x0C, 0x00, 0x3C},
                       tracks({{0x00, 0x90, 0x3C, 0x7F, 0x81, 0x69, 0x80, 0x3C, 0x7F, 0x00, 0xFF, 0x2F, 0x00}}),
                       2},
        ConversionCase{"DeltasOfOneHundredAndOneHundredOne",
                       {0x91, 0x3C, 0x64, 0x90, 0x3C, 0x01, 0x00, 0x3C, 0x60},
                       tracks({join({{0x81, 0x26, 0x90, 0x3C, 0x7F, 0x02, 0x80, 0x3C, 0x7F}, endOfTrack}),
                               {0x00, 0x91, 0x3C, 0x7F, 0x81, 0x28, 0xFF, 0x2F, 0x00}}),
                       3},
        ConversionCase{
            "PitchBends",
            {0x20, 0x80, 0x20, 0xFF, 0x20, 0x00, 0x60},
            tracks({join({{0x00, 0xE0, 0x00, 0x40, 0x00, 0xE0, 0x40, 0x7F, 0x00, 0xE0, 0x00, 0x00}, endOfTrack})}),
            2},
        ConversionCase{"ControllersOnChannelTwo",
                       {0x42, 0x03, 0x64, 0x42, 0x00, 0x1E, 0x60},
                       tracks({join({{0x00, 0xB2, 0x07, 0x64, 0x00, 0xC2, 0x1E}, endOfTrack})}),
                       2},
        ConversionCase{"EveryController",
                       {0x40, 0x01, 0x01, 0x40, 0x02, 0x02, 0x40, 0x04, 0x04, 0x40, 0x05, 0x05, 0x40,
                        0x06, 0x06, 0x40, 0x07, 0x07, 0x40, 0x08, 0x08, 0x40, 0x09, 0x09, 0x60},
                       tracks({join({{0x00, 0xB0, 0x00, 0x01, 0x00, 0xB0, 0x01, 0x02, 0x00, 0xB0, 0x0A,
                                      0x04, 0x00, 0xB0, 0x0B, 0x05, 0x00, 0xB0, 0x5B, 0x06, 0x00, 0xB0,
                                      0x5D, 0x07, 0x00, 0xB0, 0x40, 0x08, 0x00, 0xB0, 0x43, 0x09},
                                     endOfTrack})}),
                       2},
        ConversionCase{"EverySystemEvent",
                       {0x30, 0x0A, 0x30, 0x0B, 0x30, 0x0C, 0x30, 0x0D, 0x30, 0x0E, 0x60},
                       tracks({join({{0x00, 0xB0, 0x78, 0x00, 0x00, 0xB0, 0x7B, 0x00, 0x00, 0xB0,
                                      0x7E, 0x00, 0x00, 0xB0, 0x7F, 0x00, 0x00, 0xB0, 0x79, 0x00},
                                     endOfTrack})}),
                       2},
        ConversionCase{
            "NineAndFifteenSwap",
            {0x19, 0x3C, 0x1F, 0x3C, 0x60},
            tracks({join({{0x00, 0x9F, 0x3C, 0x7F}, endOfTrack}), join({{0x00, 0x99, 0x3C, 0x7F}, endOfTrack})}),
            3},
        // Events with no MIDI form open no track and leave no delta behind.
        ConversionCase{"ControllerAboveNineIsSkipped",
                       {0xC0, 0x0A, 0x05, 0x0A, 0x10, 0x3C, 0x60},
                       tracks({join({{0x10, 0x90, 0x3C, 0x7F}, endOfTrack})}),
                       2},
        ConversionCase{"SkippedEventsAloneOpenNoTrack", {0x40, 0x0A, 0x05, 0x30, 0x05, 0x30, 0x0F, 0x60}, {}, 1},
        ConversionCase{"DataBytesStayBelow128",
                       {0x10, 0xBC, 0xC8, 0x40, 0x03, 0xC8, 0x40, 0x00, 0xFF, 0x60},
                       tracks({join({{0x00, 0x90, 0x3C, 0x7F, 0x00, 0xB0, 0x07, 0x7F, 0x00, 0xC0, 0x7F}, endOfTrack})}),
                       2},
        ConversionCase{"NothingAfterTheEndOfTrack",
                       {0x10, 0x3C, 0x60, 0x00, 0x3C},
                       tracks({join({{0x00, 0x90, 0x3C, 0x7F}, endOfTrack})}),
                       2},
        ConversionCase{"NoScoreEnd", {0x10, 0x3C}, tracks({join({{0x00, 0x90, 0x3C, 0x7F}, endOfTrack})}), 2},
        ConversionCase{"EventAfterTheScoreEndOpensTheTrack",
                       {0x60, 0x10, 0x3C},
                       tracks({join({{0x00, 0x90, 0x3C, 0x7F}, endOfTrack})}),
                       2},
        ConversionCase{"LastEventReadsTheZerosAfterTheScore",
                       {0x60, 0x90},
                       tracks({join({{0x00, 0x90, 0x00, 0x7F}, endOfTrack})}),
                       2},
        // Volumes carry over from one pass to the next: channel 1's first
        // note takes the volume that channel 1 ended pass 0 with.
        ConversionCase{"VelocitiesKeptAcrossPasses",
                       {0x11, 0x3C, 0x10, 0x3C, 0x11, 0xBC, 0x50, 0x10, 0xBC, 0x40, 0x60},
                       tracks({join({{0x00, 0x90, 0x3C, 0x7F, 0x00, 0x90, 0x3C, 0x40}, endOfTrack}),
                               join({{0x00, 0x91, 0x3C, 0x50, 0x00, 0x91, 0x3C, 0x50}, endOfTrack})}),
                       3},
        // The velocity a channel ends the score with counts even when it comes
        // after the channel's track has ended.
        ConversionCase{"VolumeAfterTheTrackEndedStillCounts",
                       {0x11, 0x3C, 0x60, 0x11, 0xBC, 0x50, 0x60},
                       tracks({join({{0x00, 0x91, 0x3C, 0x50}, endOfTrack})}),
                       2},
        // A score shorter on disk than its header says: the rest reads as
        // zeros, releases of note 0 on channel 0.
        ConversionCase{"TruncatedScoreReadsAsReleasesOnChannelZero",
                       {},
                       tracks({join({{0x00, 0x90, 0x3C, 0x7F, 0x00, 0x80, 0x3C, 0x7F, 0x00, 0x80, 0x00, 0x7F, 0x00,
                                      0x80, 0x00, 0x7F},
                                     endOfTrack})}),
                       2,
                       join({fixtures::musHeader(8, 16), {0x10, 0x3C, 0x00, 0x3C}})},
        ConversionCase{"OffsetPastTheEndGivesAZeroScore",
                       {},
                       tracks({join({{0x00, 0x80, 0x00, 0x7F}, endOfTrack})}),
                       2,
                       join({fixtures::musHeader(2, 5000), {0x60}})},
        // No data byte and no delay is read after an undefined key.
        ConversionCase{"UndefinedKeysReadNothing",
                       {0x50, 0x70, 0xD0, 0xF0, 0x10, 0x3C, 0x60},
                       tracks({join({{0x00, 0x90, 0x3C, 0x7F}, endOfTrack})}),
                       2},
        // No delay is read after it either: 01 3C is the next event.
        ConversionCase{
            "ScoreEndWithTheDelayFlag",
            {0x10, 0x3C, 0xE0, 0x01, 0x3C},
            tracks({join({{0x00, 0x90, 0x3C, 0x7F}, endOfTrack}), join({{0x00, 0x81, 0x3C, 0x7F}, endOfTrack})}),
            3}),
    [](const ::testing::TestParamInfo<ConversionCase>& test) { return std::string(test.param.name); });

// The score is 2 + 2 * 32766 + 1 = 65535 bytes, the most a 16-bit length can hold. Its track is
// far longer, 4 + 4 * 32766 + 8 = 131076 bytes, and a length kept in 16 bits would come out as 4.
TEST(LargeConversion, LargestScoreDoesNotWrap) {
    Bytes score = {0x10, 0x45};
    Bytes expected = {0x00, 0x90, 0x45, 0x7F};
    // Each two-byte release grows to four bytes of MIDI, a delta of 0 included, which is what
    // takes the track past 65535 bytes.
    for (int i = 0; i < 32766; ++i) {
        score.insert(score.end(), {0x00, 0x3C});
        expected.insert(expected.end(), {0x00, 0x80, 0x3C, 0x7F});
    }
    score.push_back(0x10);  // its note byte is the first zero after the score
    // Guards the sum above: with a shorter score the test would still pass but no longer reach the
    // limit.
    ASSERT_EQ(score.size(), 65535u);
    // The cut-off note reads as note 0 at the channel's volume, since a zero byte has no volume
    // flag. The track is then ended although the score holds no score end.
    expected.insert(expected.end(), {0x00, 0x90, 0x00, 0x7F, 0x00, 0xFF, 0x2F, 0x00});
    fixtures::TempDir dir;
    fixtures::writeBytes(dir.path("in.mus"), fixtures::musFile(score));
    fixtures::RunResult run = fixtures::runScorvert({"in.mus", "out.mid"}, dir.root);
    EXPECT_EQ(run.status, 0);
    Bytes midi = fixtures::readBytes(dir.path("out.mid"));
    EXPECT_EQ(fixtures::afterInfoTrack(midi), fixtures::trackChunk(expected));
    std::string listing = fixtures::midoListing(dir.path("out.mid"));
    // Only the start of the listing goes into a failure message, as this score has tens of
    // thousands of events.
    EXPECT_EQ(listing.rfind("format=1 division=96 tracks=2\n", 0), 0u) << listing.substr(0, 200);
}

// 9F is a note on MUS channel 15 with a delay after it, and A4 50 is note 36 at volume 80. The
// reader must find it on MIDI channel 9, and the release must carry the same 80.
TEST(IndependentReader, AgreesOnNotesAndTimes) {
    fixtures::TempDir dir;
    fixtures::writeBytes(dir.path("in.mus"), fixtures::musFile({0x9F, 0xA4, 0x50, 0x81, 0x0C, 0x0F, 0x24, 0x60}));
    // The division goes into the header but does not scale the times: the delay of 140 gives tick
    // 233 here just as it does at 96 in TimeOneFortyInTwoDelayBytes.
    ASSERT_EQ(fixtures::runScorvert({"-T160", "in.mus", "out.mid"}, dir.root).status, 0);
    // The whole listing is compared, so an event too many or too few fails as well as a wrong one.
    EXPECT_EQ(fixtures::midoListing(dir.path("out.mid")),
              "format=1 division=160 tracks=2\n"
              "1 0 note_on 9 note=36 velocity=80\n"
              "1 233 note_off 9 note=36 velocity=80\n");
}

// ---- Console text ----------------------------------------------------------

const Bytes everyEvent = {
    0x10, 0xBC, 0x64,        // play note 60 at volume 100
    0x81, 0x3C, 0x46,        // release 60 on channel 1, then a delay of 70
    0xA2, 0x80, 0x81, 0x00,  // pitch bend 128, then a delay of 128
    0x33, 0x0B,              // all notes off
    0x33, 0x03,              // a system event numbered like a controller
    0x33, 0x20,              // and one beyond every name
    0x44, 0x03, 0x64,        // volume 100
    0x44, 0x0F, 0x01,        // a controller beyond every name
    0x65,                    // score end on channel 5
    0x60,                    // score end
};

// What one pass prints for everyEvent. RTQ is the running time in unscaled MUS ticks and DLY the
// delay read before the event, so the delays of 70 and 128 show as 70, then 198. A system event
// takes its name from its number as a controller would, hence Volume for 3. A score end on channel
// 5 is reported and decoding goes on; the one on channel 0 ends the pass.
std::string everyEventListing() {
    return "RTQ:    0 DLY:    0 │ CHANNEL: 0 │ NOTE ON : 60  VELOCITY:100\n"
           "RTQ:    0 DLY:    0 │ CHANNEL: 1 │ NOTE OFF: 60\n"
           "RTQ:   70 DLY:   70 │ CHANNEL: 2 │ PITCH BEND CHANGE Val:128\n"
           "RTQ:  198 DLY:  128 │ CHANNEL: 3 │ ALL NOTES OFF\n"
           "RTQ:  198 DLY:    0 │ CHANNEL: 3 │ Volume\n"
           "RTQ:  198 DLY:    0 │ CHANNEL: 3 │ Unknown\n"
           "RTQ:  198 DLY:    0 │ CHANNEL: 4 │ Ctrl: 3(Volume) Val:100\n"
           "RTQ:  198 DLY:    0 │ CHANNEL: 4 │ Ctrl:15(Unknown) Val: 1\n"
           "(RTQ: 198)(DLY:   0)│ ERROR:====== END OF TRACK ====== :5\n"
           "RTQ:  198 DLY:    0 │ ====== END OF TRACK ======\n";
}

TEST(Listing, EveryEventSixteenTimesOver) {
    fixtures::TempDir dir;
    fixtures::writeBytes(dir.path("in.mus"), fixtures::musFile(everyEvent));
    fixtures::RunResult run = fixtures::runScorvert({"-V", "in.mus", "out.mid"}, dir.root);
    // The size of 24 is the length of everyEvent and 16 the length of the header before it, so a
    // change to everyEvent changes this text as well as everyEventListing.
    std::string expected = std::string(fixtures::bannerText) +
                           "VERBOSE:ON\nreading from file : in.mus\n(MUS header check ok)\n"
                           "MUS Buf Size           : 24\nMUS Buf Offset         : 16\n"
                           "Num of Primary Channels: 1\nNum of Patches Involved: 0\n"
                           "-=- Preparing Blank MIDI header.\n"
                           "MUS Patches are not used in MIDI files.\nIgnoring Patches.\nPatches used in MUS ...\n";
    // In verbose mode every pass decodes and lists the whole score again, whichever channel's
    // track it writes.
    for (int pass = 1; pass <= 16; ++pass) {
        expected += "-=- Track Scan #" + std::to_string(pass) + " of 16 -=-\n" + everyEventListing();
    }
    // An exact match, which also shows that verbose mode prints neither the progress bar nor "all
    // done!".
    EXPECT_EQ(run.output, expected);
    EXPECT_EQ(run.status, 0);
}

// 50 and D0 are the same undefined type without and with the delay flag, and so are 70 and F0. The
// message shows the upper four bits whole, hence 05 and 0D. E0 is a score end with the flag set,
// which has a report of its own.
TEST(Listing, OddEventsReportedOncePerPassInNormalMode) {
    fixtures::TempDir dir;
    fixtures::writeBytes(dir.path("in.mus"), fixtures::musFile({0x50, 0x70, 0xD0, 0xF0, 0xE0, 0x60}));
    fixtures::RunResult run = fixtures::runScorvert({"in.mus", "out.mid"}, dir.root);
    const std::string perPass =
        "░ <<Unknown MUS Event type 0x05>>\n <<Unknown MUS Event type 0x07>>\n"
        " <<Unknown MUS Event type 0x0D>>\n <<Unknown MUS Event type 0x0F>>\n"
        "ERROR. Encounter Event Type 0xE.\nThis event should NEVER happen.\nFinal MIDI file MAY be corrupt!\n";
    // Each of the 16 passes adds its progress cell and repeats the reports. Odd events do not fail
    // the run: the status stays 0.
    EXPECT_EQ(run.output, fixtures::bannerText + progressBar + repeat(perPass, 16) + "\n\nall done!\n");
    EXPECT_EQ(run.status, 0);
}

// ---- Esc halt through a replaced keyboard -------------------------------------

int polls = 0;
// The number of the poll that finds Esc waiting, counted from 1. At 0 no poll finds it, as polls
// is raised before the comparison.
int escapeAtPoll = 0;
// Equality, not "at least": the key waits at one poll only, like a single key press.
bool fakeKeyWaiting() { return ++polls == escapeAtPoll; }
// 27 is the ASCII code of Esc.
int fakeReadKey() { return 27; }
const platform::Keyboard fakeKeyboard = {fakeKeyWaiting, fakeReadKey};

// These tests call the program inside the test process, because a replaced keyboard and a captured
// console cannot reach a separate one.
class Halt : public ::testing::Test {
protected:
    // Runs even when an ASSERT has left the test early, so the next test in this process does not
    // inherit the fake keyboard or a capture into a string that is gone.
    void TearDown() override {
        platform::replaceKeyboard(nullptr);
        fixtures::captureConsole(nullptr);
    }
    // Runs the program in this process; the first poll is start-up's.
    int runWithEscapeAt(int poll, const Bytes& score, std::vector<std::string> arguments) {
        fixtures::writeBytes(dir.path("in.mus"), fixtures::musFile(score));
        // The count is global and earlier tests have raised it; without this reset Esc would come
        // at the wrong poll or not at all.
        polls = 0;
        escapeAtPoll = poll;
        platform::replaceKeyboard(&fakeKeyboard);
        fixtures::captureConsole(&console);
        // The program's name goes in front and the two files at the end, so the options given stay
        // between them, as on a command line: scorvert -v in.mus out.mid.
        arguments.insert(arguments.begin(), "scorvert");
        arguments.push_back(dir.path("in.mus"));
        arguments.push_back(dir.path("out.mid"));
        std::vector<char*> argv;
        // The pointers are taken only after the last string is added: growing the vector moves its
        // strings and would leave earlier pointers dangling.
        for (std::string& argument : arguments) argv.push_back(argument.data());
        // argv ends with a null pointer, as main's does, and argc does not count it; hence the
        // size of arguments, not of argv, below.
        argv.push_back(nullptr);
        int status = frontend::runScorvert(static_cast<int>(arguments.size()), argv.data());
        fixtures::captureConsole(nullptr);
        return status;
    }
    fixtures::TempDir dir;
    std::string console;
};

// One note on each channel, then the score end: 17 events a pass.
Bytes noteOnEveryChannel() {
    Bytes score;
    // The channel is the low half of the key byte: channel 5 gives 15 3C.
    for (std::uint8_t channel = 0; channel < 16; ++channel)
        score.insert(score.end(), {std::uint8_t(0x10 | channel), 0x3C});
    score.push_back(0x60);
    return score;
}

// In normal mode the first pass decodes the score and polls after every
// event, making the later channels' tracks as it goes; each later pass
// writes its track and polls once, after its last event.
constexpr int firstPassPolls = 17;

TEST_F(Halt, EscapeDuringTheFifthPass) {
    // Start-up polls once, then the first pass; pass 4 polls after its track.
    ASSERT_EQ(runWithEscapeAt(1 + firstPassPolls + 4, noteOnEveryChannel(), {}), 0);
    // Five progress cells, one for each pass begun. A halted run still prints "all done!" and
    // returns 0, as a finished one does.
    EXPECT_EQ(console, fixtures::bannerText + progressBar + repeat("░", 5) +
                           "\n[USER instigated Program HALT]\n\n\nall done!\n");
    Bytes midi = fixtures::readBytes(dir.path("out.mid"));
    ASSERT_GE(midi.size(), 14u);
    // The information track and channels 0 to 4. The first pass has met all 16 channels by then,
    // but the header counts only the tracks that reached the file.
    EXPECT_EQ(Bytes(midi.begin(), midi.begin() + 14), fixtures::midiHeader(6, 96));
    Bytes expected;
    // These channels keep their numbers in MIDI; only 9 and 15 change places, and the run stops
    // before either.
    for (std::uint8_t channel = 0; channel < 5; ++channel) {
        Bytes chunk = fixtures::trackChunk({0x00, std::uint8_t(0x90 | channel), 0x3C, 0x7F, 0x00, 0xFF, 0x2F, 0x00});
        expected.insert(expected.end(), chunk.begin(), chunk.end());
    }
    EXPECT_EQ(fixtures::afterInfoTrack(midi), expected);
    std::string listing = fixtures::midoListing(dir.path("out.mid"));
    EXPECT_EQ(listing.rfind("format=1 division=96 tracks=6\n", 0), 0u) << listing;
}

TEST_F(Halt, EscapeInTheFirstPassEndsItsTrackAndDropsTheTracksMadeAhead) {
    // Channel 0's note, then halted after channel 1's: the score end never came.
    Bytes score = {0x10, 0x3C, 0x11, 0x3C, 0x90, 0x40, 0x05, 0x60};
    // Poll 1 is start-up's, and polls 2 and 3 follow the first two events, so Esc comes right
    // after channel 1's note.
    ASSERT_EQ(runWithEscapeAt(1 + 2, score, {}), 0);
    EXPECT_EQ(console, fixtures::bannerText + progressBar + "░\n[USER instigated Program HALT]\n\n\nall done!\n");
    Bytes midi = fixtures::readBytes(dir.path("out.mid"));
    EXPECT_EQ(Bytes(midi.begin(), midi.begin() + 14), fixtures::midiHeader(2, 96));
    // Channel 0's track is still closed with an end of track, so the file stays well formed.
    // Channel 1's note was decoded but its track is not written.
    EXPECT_EQ(fixtures::afterInfoTrack(midi), fixtures::trackChunk({0x00, 0x90, 0x3C, 0x7F, 0x00, 0xFF, 0x2F, 0x00}));
}

TEST_F(Halt, EscapeBeforeTheTrackOpensAndInVerboseMode) {
    // Pass 4 halted after its first event: channel 4 has no track yet.
    ASSERT_EQ(runWithEscapeAt(1 + 4 * 17 + 1, noteOnEveryChannel(), {"-v"}), 0);
    std::string tail =
        "-=- Track Scan #5 of 16 -=-\nRTQ:    0 DLY:    0 │ CHANNEL: 0 │ NOTE ON : 60  VELOCITY:127\n"
        "\n[USER instigated Program HALT]\n";
    // Keeps the subtraction below from wrapping: on a shorter console the unsigned result would be
    // huge and substr would throw.
    ASSERT_GE(console.size(), tail.size());
    EXPECT_EQ(console.substr(console.size() - tail.size()), tail);
    Bytes midi = fixtures::readBytes(dir.path("out.mid"));
    // The information track and channels 0 to 3. Channel 4 had met no event of its own, so no
    // empty track is written or counted for it.
    EXPECT_EQ(Bytes(midi.begin(), midi.begin() + 14), fixtures::midiHeader(5, 96));
}

TEST_F(Halt, OtherKeysAreIgnored) {
    // Start-up finds no key; from then on a key other than Esc waits at every poll.
    polls = 0;
    // The lambdas capture nothing, so they convert to the plain function pointers that Keyboard
    // holds; that is why the count is a global.
    const platform::Keyboard otherKeys = {[] { return ++polls > 1; }, [] { return int('x'); }};
    platform::replaceKeyboard(&otherKeys);
    fixtures::captureConsole(&console);
    fixtures::writeBytes(dir.path("in.mus"), fixtures::musFile({0x10, 0x3C, 0x60}));
    std::string mus = dir.path("in.mus"), out = dir.path("out.mid");
    char program[] = "scorvert";
    char* argv[] = {program, mus.data(), out.data(), nullptr};
    EXPECT_EQ(frontend::runScorvert(3, argv), 0);
    fixtures::captureConsole(nullptr);
    EXPECT_EQ(console.find("HALT"), std::string::npos);
    // Later passes poll once even for the 15 channels that have no event in this score.
    EXPECT_EQ(polls, 1 + 2 + 15) << "start-up, the first pass's two events, once in each later pass";
    // Bytes 10 and 11 of the header hold the track count, high byte first, so byte 11 alone gives
    // a small count: the information track and channel 0.
    EXPECT_EQ(fixtures::readBytes(out)[11], 2) << "every pass ran";
}

}  // namespace
