// The MUS reader: header check, verbose header and patch displays, score
// loading and delay decoding.
#include "mus/mus.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "runstate/runstate.h"
#include "support/fixtures.h"

using fixtures::Bytes;

namespace {

// Each test writes a MUS file by hand, opens it on runState.musFile and checks what the reader
// returns, leaves in runState or prints to a console captured in a string. A score is read in a
// fixed order: readMusHeader, a file position at the score, loadScore, startReading, the read
// calls, and releaseScore at the end. The later tests walk whole scores event by event and compare
// the two ways of loading. A test that opens several files closes each one itself and, after the
// last, sets musFile to -1 so that TearDown does not close it twice.
class MusReader : public ::testing::Test {
protected:
    void SetUp() override {
        runState = RunState{};
        runState.verbose = true;
        platform::resetHeap();
        fixtures::captureConsole(&console);
    }
    void TearDown() override {
        // The capture points into this fixture's string, so it must end before the string is
        // destroyed.
        fixtures::captureConsole(nullptr);
        if (runState.musFile >= 0) close(runState.musFile);
    }
    // Writes the same name each time and overwrites musFile without closing it, so a caller that
    // opens again must close the earlier descriptor first.
    void openMus(const Bytes& bytes) {
        std::string path = dir.path("in.mus");
        fixtures::writeBytes(path, bytes);
        runState.musFile = open(path.c_str(), O_RDONLY);
        ASSERT_GE(runState.musFile, 0);
    }
    // Loads a score as the channel passes do: header read, file at the score.
    void loadScore(const Bytes& score, mus::ScoreReading reading = mus::ScoreReading::everyPass) {
        openMus(fixtures::musFile(score));
        ASSERT_TRUE(mus::readMusHeader("in.mus"));
        // loadScore reads from where the file stands, so this seek has to follow the header read,
        // which moves the position.
        lseek(runState.musFile, runState.musHeader.bufOffset, SEEK_SET);
        mus::loadScore(reading);
    }
    fixtures::TempDir dir;
    std::string console;
};

// Only the id decides: a size and an offset of zero are accepted as well.
TEST_F(MusReader, AcceptsTheIdWithAllOtherFieldsZero) {
    openMus({'M', 'U', 'S', 0x1A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(mus::readMusHeader("in.mus"));
    EXPECT_EQ(console, "reading from file : in.mus\n(MUS header check ok)\n");
}

// One wrong bit in the fourth byte is enough. With verbose off the usual progress lines are
// missing, but the error still appears.
TEST_F(MusReader, RejectsAWrongIdInEveryMode) {
    runState.verbose = false;
    openMus({'M', 'U', 'S', 0x1B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_FALSE(mus::readMusHeader("in.mus"));
    EXPECT_EQ(console,
              "\n\n>> INVALID HEADER INFORMATION IN MUS FILE [in.mus] <<\n"
              ">> UNABLE TO CONVERT. CHECK FILE AND TRY AGAIN <<\n");
}

TEST_F(MusReader, ShortFileLeavesTheRestOfTheHeaderZero) {
    // The fifth byte is the low half of bufSize. With its high half missing and taken as zero, the
    // size is 5, and the short file is still accepted.
    openMus({'M', 'U', 'S', 0x1A, 0x05});
    EXPECT_TRUE(mus::readMusHeader("in.mus"));
    EXPECT_EQ(runState.musHeader.bufSize, 5);
    EXPECT_EQ(runState.musHeader.bufOffset, 0);
    EXPECT_EQ(runState.musHeader.unknown03, 0);
}

TEST_F(MusReader, HeaderDisplay) {
    struct DisplayCase {
        fixtures::MusFields fields;
        std::string unknownLines02, unknownLines03;
    };
    // The two unknown fields get a line only when they are not zero, shown as four hexadecimal
    // digits.
    const DisplayCase cases[] = {
        {{7, 0, 3, 0}, "", ""},
        {{7, 0x0001, 3, 0xBEEF}, "<unknown:02>           : 0x0001\n", "<unknown:03>           : 0xBEEF\n"},
    };
    for (const DisplayCase& c : cases) {
        console.clear();
        runState.musHeader = MusHeader{};
        // Closes the file of the case before, whose descriptor openMus would otherwise overwrite.
        if (runState.musFile >= 0) close(runState.musFile);
        openMus(fixtures::musHeader(1234, 40, c.fields));
        ASSERT_TRUE(mus::readMusHeader("in.mus"));
        // Drops the lines printed by readMusHeader, so that only the display is compared.
        console.clear();
        mus::showMusHeader();
        EXPECT_EQ(console, "MUS Buf Size           : 1234\nMUS Buf Offset         : 40\nNum of Primary Channels: 7\n" +
                               c.unknownLines02 + "Num of Patches Involved: 3\n" + c.unknownLines03);
    }
    console.clear();
    // The header of the last case is still loaded, so the silence comes from verbose alone.
    runState.verbose = false;
    mus::showMusHeader();
    EXPECT_EQ(console, "");
}

// The patch area runs from the end of the 16-byte header up to bufOffset, so bufOffset - 16 is its
// size, whatever the file really holds.
struct PatchCase {
    const char* name;
    std::uint16_t bufOffset;
    Bytes patchBytes;  // what the file holds after the header
    std::uint16_t count;
    std::string entries;
};

// GoogleTest finds this by the argument's namespace and prints the name in its messages instead of
// the raw bytes of the struct.
void PrintTo(const PatchCase& c, std::ostream* out) { *out << c.name; }

// MusReader is already a Test, so only the parameter interface is added. TestWithParam would bring
// in a second Test base.
class PatchDisplay : public MusReader, public ::testing::WithParamInterface<PatchCase> {};

TEST_P(PatchDisplay, ShowsEntriesThatFitTheArea) {
    const PatchCase& c = GetParam();
    Bytes file = fixtures::musHeader(0, c.bufOffset);
    file.insert(file.end(), c.patchBytes.begin(), c.patchBytes.end());
    openMus(file);
    ASSERT_TRUE(mus::readMusHeader("in.mus"));
    console.clear();
    // Taken just before the call, so a buffer that is not released shows as a difference.
    std::uint32_t before = platform::heapFree();
    mus::showPatches(c.count);
    EXPECT_EQ(console,
              "MUS Patches are not used in MIDI files.\nIgnoring Patches.\nPatches used in MUS ...\n" + c.entries);
    EXPECT_EQ(platform::heapFree(), before) << "patchbuf is given back";
}

// Both numbers are shown one higher than stored: 1D 00 gives 30:1. A second byte of 1 means that a
// third holds the value, so 05 01 07 gives 6:8. At offset 20 the area has four bytes: after 05 02,
// the entry 06 01 lacks its third byte and is left out. A count larger than the area stops at its
// end, while bytes missing from the file but inside the area read as zero.
INSTANTIATE_TEST_SUITE_P(
    Entries, PatchDisplay,
    ::testing::Values(
        PatchCase{"TwoByteEntry", 18, {0x1D, 0x00}, 1, "    30:1     \n"},
        PatchCase{"ThreeByteEntry", 21, {0x05, 0x01, 0x07, 0x02, 0x03}, 2, "     6:8     \n     3:4     \n"},
        PatchCase{"ValueOneAtTheEdgeDoesNotFit", 20, {0x05, 0x02, 0x06, 0x01}, 2, "     6:3     \n"},
        PatchCase{
            "CountRunsPastTheArea", 20, {0x01, 0x02, 0x03, 0x04, 0x60, 0x60}, 9, "     2:3     \n     4:5     \n"},
        PatchCase{"MissingBytesReadAsZero", 22, {0x09}, 3, "    10:1     \n     1:1     \n     1:1     \n"},
        PatchCase{"ZeroCount", 20, {0x01, 0x02, 0x03, 0x04}, 0, ""},
        PatchCase{"OffsetBelowSixteen", 4, {0x01, 0x02}, 5, ""}, PatchCase{"OffsetZero", 0, {}, 65535, ""},
        PatchCase{"LargestCountEmptyArea", 16, {0x01, 0x02}, 65535, ""}),
    [](const ::testing::TestParamInfo<PatchCase>& test) { return std::string(test.param.name); });

// Each byte adds seven bits and a set high bit announces another: 83 FF 7F is 3 * 16384 + 127 *
// 128 + 127 = 65535. Five bytes beginning with 8F fill all 32 bits.
TEST_F(MusReader, DelaysAreSevenBitGroups) {
    struct DelayCase {
        Bytes bytes;
        std::uint32_t delay;
        std::uint32_t length;
    };
    const DelayCase cases[] = {
        {{0x81, 0x00}, 128, 2},
        {{0x83, 0xFF, 0x7F}, 65535, 3},
        {{0x05}, 5, 1},
        {{0x00}, 0, 1},
        {{0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, 0xFFFFFFFF, 5},
        // A delay running off the end of the score stops at the first zero after it.
        {{0xFF, 0xFF}, (0x7Fu << 14) | (0x7Fu << 7), 3},
    };
    for (const DelayCase& c : cases) {
        loadScore(c.bytes);
        mus::ScoreReader reader = mus::startReading(static_cast<std::uint32_t>(c.bytes.size()));
        const std::uint8_t* start = reader.next;
        EXPECT_EQ(mus::readDelay(reader), c.delay);
        EXPECT_EQ(static_cast<std::uint32_t>(reader.next - start), c.length);
        mus::releaseScore();
        close(runState.musFile);
        // Marks the file as closed, since TearDown closes any descriptor that is not negative.
        runState.musFile = -1;
    }
}

// moreEvents alone watches the score's length; readScoreByte goes on past it. An event cut off by
// the end therefore takes its missing bytes from the zeros.
TEST_F(MusReader, ScoreIsFollowedBySixteenZeros) {
    loadScore({0x10, 0xBC});
    mus::ScoreReader reader = mus::startReading(2);
    EXPECT_EQ(mus::readScoreByte(reader), 0x10);
    EXPECT_TRUE(mus::moreEvents(reader));
    EXPECT_EQ(mus::readScoreByte(reader), 0xBC);
    EXPECT_FALSE(mus::moreEvents(reader)) << "no event starts past the score";
    for (int i = 0; i < 16; ++i) EXPECT_EQ(mus::readScoreByte(reader), 0) << i;
    mus::releaseScore();
}

TEST_F(MusReader, LargestScoreLoadsWhole) {
    Bytes score(65535);
    // The first byte is 1, not 0, so a 16-bit position that wrapped after 65535 bytes would be
    // noticed when the next byte is read.
    for (std::size_t i = 0; i < score.size(); ++i) score[i] = static_cast<std::uint8_t>(i * 7 + 1);
    loadScore(score);
    mus::ScoreReader reader = mus::startReading(65535);
    const std::uint8_t* start = reader.next;
    for (std::size_t i = 0; i < score.size(); ++i) ASSERT_EQ(mus::readScoreByte(reader), score[i]) << i;
    EXPECT_FALSE(mus::moreEvents(reader));
    EXPECT_EQ(mus::readScoreByte(reader), 0) << "the slack follows, the score does not wrap";
    EXPECT_EQ(reader.next - start, 65536);
    mus::releaseScore();
}

TEST_F(MusReader, ScoreShorterOnDiskReadsAsZeros) {
    // The header promises six bytes and the file holds two. The score starts at 16, right behind
    // the header, so no seek is needed before loading.
    Bytes file = fixtures::musHeader(6, 16);
    file.push_back(0x10);
    file.push_back(0x3C);
    openMus(file);
    ASSERT_TRUE(mus::readMusHeader("in.mus"));
    mus::loadScore(mus::ScoreReading::everyPass);
    mus::ScoreReader reader = mus::startReading(6);
    EXPECT_EQ(mus::readScoreByte(reader), 0x10);
    EXPECT_EQ(mus::readScoreByte(reader), 0x3C);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(mus::readScoreByte(reader), 0);
    EXPECT_FALSE(mus::moreEvents(reader));
    mus::releaseScore();
}

// What a pass reads of a score, event by event: each event's byte, its
// data bytes and its delay, as a MUS event lays them out.
std::vector<std::uint32_t> eventsRead(std::uint32_t scoreLength) {
    std::vector<std::uint32_t> read;
    // Reading starts from the beginning at each call, so one loaded score can be walked more than
    // once.
    mus::ScoreReader reader = mus::startReading(scoreLength);
    while (mus::moreEvents(reader)) {
        std::uint8_t event = mus::readScoreByte(reader);
        read.push_back(event);
        // Bits 4 to 6 hold the type and bit 7 says that a delay follows. 91 3C 05 is type 1 with
        // note 60 and delay 5.
        unsigned type = (event >> 4) & 7;
        unsigned data = type == 4 ? 2 : type < 4 ? 1 : 0;
        if (type < 2) {
            std::uint8_t note = mus::readScoreByte(reader);
            read.push_back(note);
            // A note with its high bit set is followed by one more byte. This is looked at for
            // types 0 and 1 only.
            if ((note & 0x80) != 0) read.push_back(mus::readScoreByte(reader));
        } else {
            for (unsigned i = 0; i < data; ++i) read.push_back(mus::readScoreByte(reader));
        }
        // Types 5 to 7 take no delay here, even with the high bit set.
        if ((event & 0x80) != 0 && type != 6 && type != 5 && type != 7) read.push_back(mus::readDelay(reader));
    }
    return read;
}

// Events with a delay each, their delays taking one to four bytes.
Bytes eventsWithDelays(std::size_t size) {
    Bytes score;
    for (unsigned i = 0; score.size() < size; ++i) {
        // Type 1 with the delay bit, then a note below 128, so no further note byte follows. For i
        // = 3 the event is 93 03 83 82 81 03.
        score.insert(score.end(), {std::uint8_t(0x90 | (i % 16)), std::uint8_t(i % 128)});
        for (unsigned b = i % 4; b > 0; --b) score.push_back(std::uint8_t(0x80 | b));
        score.push_back(std::uint8_t(i % 128));
    }
    // The loop may overshoot by a few bytes. Cutting to the exact size can split the last event,
    // whose rest then reads as zeros.
    score.resize(size);
    return score;
}

// A score read by one pass through a window reads as the whole score does,
// wherever the window's ends fall.
TEST_F(MusReader, AWindowOfTheScoreReadsAsTheWholeScore) {
    struct WindowCase {
        const char* name;
        Bytes score;
        std::uint32_t scoreLength;
        std::size_t onDisk;  // bytes of the score in the file
    };
    // A delay of more continuation bytes than two windows hold, after notes
    // with a one-byte delay each.
    Bytes longDelay;
    while (longDelay.size() < 9000) longDelay.insert(longDelay.end(), {0x91, 60, 5});
    longDelay.insert(longDelay.end(), {0x91, 60});
    // With the 9002 bytes before it, the delay reaches from offset 9002 to 21002, where 0x10 ends
    // it. The notes behind it show whether reading goes on at the right byte.
    longDelay.insert(longDelay.end(), 12000, 0xFF);
    longDelay.push_back(0x10);
    while (longDelay.size() < 30000) longDelay.insert(longDelay.end(), {0x91, 60, 5});
    Bytes endsInADelay = eventsWithDelays(20000);
    // The filling begins inside a delay, and 0x85 always announces another byte, so this delay
    // ends only at the first zero after the score.
    std::fill(endsInADelay.end() - 10, endsInADelay.end(), 0x85);
    const WindowCase cases[] = {
        {"delays of every length", eventsWithDelays(65535), 65535, 65535},
        {"a delay longer than a window", longDelay, 30000, 30000},
        {"a delay cut by the score's end", endsInADelay, 20000, 20000},
        {"events start before the score length", eventsWithDelays(20000), 12345, 20000},
        {"shorter on disk", eventsWithDelays(20000), 20000, 9000},
        {"a window's worth", eventsWithDelays(4096), 4096, 4096},
        {"a byte more", eventsWithDelays(4097), 4097, 4097},
    };
    for (const WindowCase& c : cases) {
        Bytes file = fixtures::musFile(c.score);
        // Takes bytes off the end while the header keeps the full size: 20000 stated and 9000 on
        // disk removes 11000.
        file.resize(file.size() - (c.score.size() - c.onDisk));
        std::vector<std::uint32_t> read[2];
        const mus::ScoreReading readings[] = {mus::ScoreReading::everyPass, mus::ScoreReading::onePass};
        for (int mode = 0; mode < 2; ++mode) {
            openMus(file);
            ASSERT_TRUE(mus::readMusHeader("in.mus"));
            lseek(runState.musFile, runState.musHeader.bufOffset, SEEK_SET);
            std::uint32_t before = platform::heapFree();
            mus::loadScore(readings[mode]);
            // The score and its 16 zeros, rounded up to a multiple of 16: 4097 + 16 = 4113 becomes
            // 4128.
            EXPECT_EQ(before - platform::heapFree(), (c.score.size() + 16 + 15) / 16 * 16)
                << c.name << ": the buffer holds the whole score in either way";
            read[mode] = eventsRead(c.scoreLength);
            if (mode == 1) {
                // A second walk in the one-pass mode must go back to the score's first bytes after
                // the window has moved on.
                EXPECT_EQ(eventsRead(c.scoreLength), read[1]) << c.name << ": read again from the start";
            }
            mus::releaseScore();
            close(runState.musFile);
            runState.musFile = -1;
        }
        // Guards the comparison below, which two empty or early ended readings would also pass.
        EXPECT_GT(read[0].size(), 1000u) << c.name;
        EXPECT_EQ(read[1], read[0]) << c.name;
    }
}

}  // namespace
