// The MIDI container: header chunk, track framing, output buffer boundaries,
// variable-length numbers and the information track.
#include "midi/midi.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "midi/testing.h"
#include "platform/platform.h"
#include "runstate/runstate.h"
#include "support/fixtures.h"

using fixtures::Bytes;

namespace {

// Each test gets a zeroed runState, a reset heap and a new file open on runState.midiFile, lets
// the writer fill that file, and compares what lies on disk with bytes built by hand or by the
// fixtures. Track bytes pass through a 4096-byte buffer, so a test calls beginTrackOutput first,
// then the put functions, and finishTrackOutput before it reads the contents. File length, buffer
// fill and track byte count show at which byte the buffer goes out. Tests that write several times
// share one descriptor and depend on where its offset stands.
class MidiWriter : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset replaces the whole struct, midiFile included, so it must come before the open
        // below.
        runState = RunState{};
        platform::resetHeap();
        path = dir.path("out.mid");
        runState.midiFile = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(runState.midiFile, 0);
    }
    void TearDown() override { close(runState.midiFile); }
    // Asks the system for the size, so bytes still waiting in the track buffer are not counted.
    // This lets a test see when a buffer is written.
    off_t fileLength() {
        struct stat status {};
        fstat(runState.midiFile, &status);
        return status.st_size;
    }
    // Reads by path and not through midiFile, so the offset at which the writer goes on is left
    // alone.
    Bytes contents() { return fixtures::readBytes(path); }
    Bytes trackOf(void (*put)()) {
        midi::beginTrackOutput();
        put();
        midi::finishTrackOutput();
        return contents();
    }
    fixtures::TempDir dir;
    std::string path;
};

// The values lie on both sides of each change of length. 0x4000 is 1 << 14, giving the seven-bit
// groups 1, 0, 0: the bytes 81 80 00, with the high bit set on all but the last.
TEST_F(MidiWriter, VariableLengthNumbers) {
    struct VarLenCase {
        std::uint32_t value;
        Bytes bytes;
    };
    const VarLenCase cases[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x81, 0x00}},
        {0x3FFF, {0xFF, 0x7F}},
        {0x4000, {0x81, 0x80, 0x00}},
        {0x1FFFFF, {0xFF, 0xFF, 0x7F}},
        {0x200000, {0x81, 0x80, 0x80, 0x00}},
        {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
        // Beyond four bytes: the largest number a MIDI file can hold.
        {0x10000000, {0xFF, 0xFF, 0xFF, 0x7F}},
        {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const VarLenCase& c : cases) {
        ASSERT_EQ(ftruncate(runState.midiFile, 0), 0);
        // Truncating does not move the offset. Without this seek the next write would land behind
        // a gap of zeros.
        lseek(runState.midiFile, 0, SEEK_SET);
        midi::beginTrackOutput();
        midi::putVarLen(c.value);
        EXPECT_EQ(midi::testing::trackBytes(), c.bytes.size()) << c.value;
        midi::finishTrackOutput();
        EXPECT_EQ(contents(), c.bytes) << c.value;
        // The same number as the delta time of an event, stored with its message in one go.
        ASSERT_EQ(ftruncate(runState.midiFile, 0), 0);
        lseek(runState.midiFile, 0, SEEK_SET);
        midi::beginTrackOutput();
        midi::putEvent(c.value, midi::channelMessage(0x93, 60, 100));
        midi::finishTrackOutput();
        // putEvent must encode the delta, its upper limit included, as putVarLen does, with the
        // three message bytes right behind: 128 gives 81 00 93 3C 64.
        Bytes event = c.bytes;
        event.insert(event.end(), {0x93, 60, 100});
        EXPECT_EQ(contents(), event) << c.value;
    }
}

// A held track of many chunks, its notes now and then awaiting their
// velocity: only those get the velocity given at the end, wherever they
// fall in their chunks.
TEST_F(MidiWriter, AwaitedVelocitiesAreSetWhereTheNotesWereHeld) {
    // Held tracks are cleared before and after the test, so that it neither meets nor leaves
    // events of another one.
    midi::clearHeldTracks();
    const midi::TrackRoutes& routes = midi::startTracks();
    midi::startHeldTrack(3);
    Bytes expected;
    for (std::uint32_t i = 0; i < 1500; ++i) {
        // The deltas stay below 20000 and take one to three bytes (111 at i = 3, 148 at i = 4,
        // 16391 at i = 443), so events are four to six bytes long and the velocity bytes fall at
        // shifting places.
        std::uint32_t delta = i * 37 % 20000;
        bool awaited = i % 3 != 0;
        auto note = static_cast<std::uint8_t>(i % 128);
        // Both kinds of event are held with velocity 90. An awaiting one that is missed therefore
        // keeps 90 instead of 55, and one wrongly set shows 55 instead of 90.
        midi::Message message = midi::channelMessage(i % 2 == 0 ? 0x93 : 0x83, note, 90);
        if (awaited) {
            midi::putNoteAwaitingVelocity(routes, 3, delta, message);
        } else {
            midi::putTrackEvent(routes, 3, delta, message);
        }
        Bytes number;
        // Builds the delta apart from the code under test, putting higher groups in front: 148
        // leaves rest = 1, so 0x81, then the low seven bits 0x14.
        for (std::uint32_t rest = delta >> 7; rest > 0; rest >>= 7)
            number.insert(number.begin(), static_cast<std::uint8_t>(0x80 | (rest & 0x7F)));
        number.push_back(static_cast<std::uint8_t>(delta & 0x7F));
        expected.insert(expected.end(), number.begin(), number.end());
        expected.insert(expected.end(), {messageByte(message, 0), note, std::uint8_t(awaited ? 55 : 90)});
    }
    EXPECT_TRUE(midi::trackHeld(3));
    // The velocities must be set while the track is still held, before putHeldTrack sends its
    // bytes to the output.
    midi::setAwaitedVelocities(3, 55);
    midi::beginTrackOutput();
    midi::putHeldTrack(3);
    midi::finishTrackOutput();
    EXPECT_EQ(contents(), expected);
    midi::clearHeldTracks();
}

// A full buffer stays in memory until there is a byte that no longer fits, so a track of exactly
// 4096 bytes reaches the file only at the finish.
TEST_F(MidiWriter, FullBufferIsWrittenOnlyWhenAFurtherByteArrives) {
    midi::beginTrackOutput();
    for (int i = 0; i < 4096; ++i) midi::putByte(static_cast<std::uint8_t>(i));
    EXPECT_EQ(fileLength(), 0) << "4096 bytes wait for finishTrackOutput";
    midi::putByte(0x55);
    EXPECT_EQ(fileLength(), 4096) << "the 4097th byte sends the full buffer";
    EXPECT_EQ(midi::testing::bufferFill(), 1);
    EXPECT_EQ(midi::testing::trackBytes(), 4097u);
    midi::finishTrackOutput();
    Bytes bytes = contents();
    ASSERT_EQ(bytes.size(), 4097u);
    // 4095 cast to a byte is 0xFF. Together with the 0x55 behind it, this shows that no byte is
    // lost or doubled where two buffers meet.
    EXPECT_EQ(bytes[4095], 0xFF);
    EXPECT_EQ(bytes[4096], 0x55);
}

TEST_F(MidiWriter, PutBytesWritesAsPutByteDoes) {
    Bytes data(4096 + 4096 + 10);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    midi::beginTrackOutput();
    midi::putBytes(data.data(), 4096);
    EXPECT_EQ(fileLength(), 0) << "a full buffer waits for a further byte";
    // This call begins on a full buffer: its first byte sends that one, the next 4096 fill
    // another, which goes out in turn, and ten bytes remain.
    midi::putBytes(data.data() + 4096, 4096 + 10);
    EXPECT_EQ(fileLength(), 8192) << "two full buffers went out, each when a further byte came";
    EXPECT_EQ(midi::testing::bufferFill(), 10);
    EXPECT_EQ(midi::testing::trackBytes(), data.size());
    midi::finishTrackOutput();
    EXPECT_EQ(contents(), data);
}

TEST_F(MidiWriter, ExactlyFullBufferIsOneWrite) {
    midi::beginTrackOutput();
    for (int i = 0; i < 4096; ++i) midi::putByte(0x11);
    midi::finishTrackOutput();
    EXPECT_EQ(fileLength(), 4096);
    // An empty track writes nothing and still gives its buffer back.
    std::uint32_t before = platform::heapFree();
    midi::beginTrackOutput();
    midi::finishTrackOutput();
    EXPECT_EQ(fileLength(), 4096);
    EXPECT_EQ(platform::heapFree(), before);
}

TEST_F(MidiWriter, HeaderBytes) {
    // The tempo goes into the last two bytes of the header: 1000 is 0x03E8, high byte first. The
    // second header lands behind the first in the same file.
    runState.tempo = 96;
    midi::writeMidiHeader(0);
    runState.tempo = 1000;
    midi::writeMidiHeader(3);
    Bytes expected = fixtures::midiHeader(0, 96);
    Bytes second = fixtures::midiHeader(3, 1000);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(contents(), expected);
    // Literal bytes check the fixture's header too, since the comparison above would miss a
    // mistake shared by both.
    EXPECT_EQ(second, (Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 3, 0x03, 0xE8}));
}

TEST_F(MidiWriter, TracksAreFramedAndAppended) {
    // The four bytes in front make the first track start away from offset 0, so framing that
    // counts from the start of the file would spoil them.
    ASSERT_EQ(write(runState.midiFile, "HEAD", 4), 4);
    for (int track = 0; track < 2; ++track) {
        midi::beginTrackOutput();
        midi::openTrack();
        // The tracks differ in length, one byte before the text and then two, so a length put into
        // the wrong chunk shows up.
        for (int i = 0; i <= track; ++i) midi::putByte(static_cast<std::uint8_t>(0x40 + i));
        midi::putText("ab");
        midi::finishTrackOutput();
        EXPECT_EQ(lseek(runState.midiFile, 0, SEEK_CUR), fileLength()) << "the next track appends";
    }
    EXPECT_EQ(runState.tracksWritten, 2);
    Bytes expected = {'H', 'E', 'A', 'D'};
    for (const Bytes& data : {Bytes{0x40, 'a', 'b', 0}, Bytes{0x40, 0x41, 'a', 'b', 0}}) {
        Bytes chunk = fixtures::trackChunk(data);
        expected.insert(expected.end(), chunk.begin(), chunk.end());
    }
    EXPECT_EQ(contents(), expected);
}

TEST(ByteOrder, SwapsReverseTheBytes) {
    static_assert(midi::swap16(0x1234) == 0x3412);
    static_assert(midi::swap32(0x12345678) == 0x78563412);
    // On a little-endian machine the swapped 6 lies in memory as 00 00 00 06, the big-endian
    // length in the MIDI header.
    EXPECT_EQ(midi::swap32(6), 0x06000000u);
}

TEST_F(MidiWriter, InformationTrack) {
    runState.tempo = 96;
    midi::writeMidiHeader(0);
    midi::writeInfoTrack();
    EXPECT_EQ(runState.tracksWritten, 1);
    Bytes file = contents();
    Bytes chunk = fixtures::infoTrackChunk(file);
    ASSERT_FALSE(chunk.empty());
    ASSERT_EQ(file.size(), 14 + chunk.size()) << "nothing follows the information track";
    // Skips the chunk's id and its length, four bytes each.
    Bytes data(chunk.begin() + 8, chunk.end());
    // Two meta events with delta zero, a time signature of eight bytes and a tempo of seven, so
    // the texts start at offset 15.
    const Bytes preamble = {0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x60, 0xC0, 0x00, 0xFF, 0x51, 0x03, 0x0A, 0x76, 0x92};
    ASSERT_GT(data.size(), preamble.size());
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 15), preamble);

    const std::uint8_t metaTypes[7] = {0x02, 0x02, 0x01, 0x01, 0x01, 0x01, 0x01};
    std::size_t at = 15, textLengths = 0;
    for (int text = 0; text < 7; ++text) {
        ASSERT_LE(at + 4, data.size());
        EXPECT_EQ(data[at], 0x00);
        EXPECT_EQ(data[at + 1], 0xFF);
        EXPECT_EQ(data[at + 2], metaTypes[text]) << text;
        // One byte is enough for the length: at most 63 characters and the zero make 64, below the
        // 128 where a second byte would begin.
        std::size_t stated = data[at + 3];
        ASSERT_LE(at + 4 + stated, data.size());
        std::string content(data.begin() + static_cast<long>(at) + 4,
                            data.begin() + static_cast<long>(at + 4 + stated));
        EXPECT_EQ(content.back(), '\0') << "the stated length covers the terminating zero";
        content.pop_back();
        EXPECT_EQ(content.find('\0'), std::string::npos);
        EXPECT_LE(content.size(), 63u);
        EXPECT_GT(content.size(), 0u);
        for (char c : content) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << text;
        if (text == 0) {
            EXPECT_EQ(content.rfind("SCORVERT v1.0 - ", 0), 0u);
        }
        textLengths += content.size();
        at += 4 + stated;
    }
    EXPECT_EQ(Bytes(data.begin() + static_cast<long>(at), data.end()), (Bytes{0x00, 0xFF, 0x2F, 0x00}));
    // 19 is the preamble of 15 and the four-byte end of track. Each of the seven texts adds four
    // bytes in front and its closing zero.
    EXPECT_EQ(data.size(), 19 + 7 * 5 + textLengths);
}

}  // namespace
