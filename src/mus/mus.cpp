// The MUS input: the header check and displays, and the score reader, which
// owns the score buffer and the read position.
#include "mus/mus.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "resources/resources.h"
#include "runstate/runstate.h"

namespace mus {
namespace {

constexpr char musId[4] = {'M', 'U', 'S', 0x1A};
constexpr std::uint32_t headerSize = sizeof(MusHeader);

// The score reader. MusBuf has room for the whole score and holds it whole
// where every pass reads it; for one pass, it holds a window of the score at
// its front, read on as the pass goes, so that only the window's pages are
// touched.
std::uint8_t* MusBuf = nullptr;
constexpr std::uint32_t windowSize = 4096;

struct ScoreWindow {
    bool sliding = false;
    std::int64_t scoreStart = 0;  // in the MUS file
    std::uint32_t start = 0;      // the score offset of MusBuf's first byte
    std::uint32_t filled = 0;     // the score's bytes in MusBuf
    std::uint32_t eventsEnd = 0;  // the score offset events start before
};
ScoreWindow window;

std::uint32_t scoreSize() { return runState.musHeader.bufSize; }
bool windowReachesScoreEnd() { return window.start + window.filled == scoreSize(); }

// Reads up to count more of the score into the window. A score shorter on
// disk than its stated size reads as zeros, and so do the slack bytes
// after its end.
void readIntoWindow(std::uint32_t count) {
    count = std::min(count, scoreSize() - window.start - window.filled);
    std::uint8_t* to = MusBuf + window.filled;
    std::size_t got = resources::readChecked(runState.musFile, to, count);
    std::memset(to + got, 0, count - got);
    window.filled += count;
    if (windowReachesScoreEnd()) std::memset(MusBuf + window.filled, 0, resources::bufferSlack);
}

// How far into the window events may start: to its end where the score's
// end and its zeros follow; else before the three bytes ahead of its last
// byte that ends a delay, as an event reads no further than that.
std::uint32_t eventsInWindow() {
    if (windowReachesScoreEnd()) return window.filled;
    std::uint32_t delayEnd = window.filled;
    while (delayEnd > 0 && MusBuf[delayEnd - 1] >= 0x80) --delayEnd;
    return delayEnd > 3 ? delayEnd - 3 : 0;
}

// The bytes from offset on move to the window's front, and more are read
// after them; a window that holds no delay's end takes the rest whole.
ScoreReader slideWindow(std::uint32_t offset) {
    window.start += offset;
    window.filled -= offset;
    std::memmove(MusBuf, MusBuf + offset, window.filled);
    std::uint32_t count = windowSize;
    do {
        readIntoWindow(count);
        count = scoreSize();
    } while (eventsInWindow() == 0 && !windowReachesScoreEnd());
    std::uint32_t events = eventsInWindow();
    std::uint32_t limit = window.eventsEnd > window.start ? window.eventsEnd - window.start : 0;
    return ScoreReader{MusBuf, MusBuf + std::min(events, limit)};
}

// The bytes between the header and the score; none when the score starts
// inside the header.
std::uint32_t patchAreaSize() {
    std::uint32_t offset = runState.musHeader.bufOffset;
    return offset > headerSize ? offset - headerSize : 0;
}

struct PatchEntry {
    std::uint8_t patch;
    std::uint8_t value;
    std::uint32_t length;  // 2, or 3 when the second byte is 1
};

// Decodes the entry at position, or returns false if it does not lie
// wholly inside an area of areaSize bytes.
bool decodePatchEntry(const std::uint8_t* area, std::uint32_t areaSize, std::uint32_t position, PatchEntry& entry) {
    if (areaSize < 2 || position > areaSize - 2) return false;
    entry.patch = area[position];
    entry.value = area[position + 1];
    entry.length = 2;
    if (entry.value == 1) {
        if (position + 3 > areaSize) return false;
        entry.value = area[position + 2];
        entry.length = 3;
    }
    return true;
}

}  // namespace

bool hasMusId(const std::uint8_t* start) { return std::memcmp(start, musId, sizeof musId) == 0; }

bool readMusHeader(const char* musName) {
    MusHeader& header = runState.musHeader;
    header = MusHeader{};
    resources::readChecked(runState.musFile, &header, headerSize);
    verbosePrint("reading from file : %s\n", musName);
    if (hasMusId(reinterpret_cast<const std::uint8_t*>(header.id))) {
        verbosePrint("(MUS header check ok)\n");
        return true;
    }
    platform::consolePrintf("\n\n>> INVALID HEADER INFORMATION IN MUS FILE [%s] <<\n", musName);
    platform::consoleText(">> UNABLE TO CONVERT. CHECK FILE AND TRY AGAIN <<\n");
    return false;
}

void showMusHeader() {
    const MusHeader& header = runState.musHeader;
    verbosePrint("MUS Buf Size           : %u\n", header.bufSize);
    verbosePrint("MUS Buf Offset         : %u\n", header.bufOffset);
    verbosePrint("Num of Primary Channels: %u\n", header.primaryChannels);
    if (header.unknown02 != 0) {
        verbosePrint("<unknown:02>           : ");
        verbosePrint("0x%04X\n", header.unknown02);
    }
    verbosePrint("Num of Patches Involved: %u\n", header.patchCount);
    if (header.unknown03 != 0) {
        verbosePrint("<unknown:03>           : ");
        verbosePrint("0x%04X\n", header.unknown03);
    }
}

void showPatches(std::uint16_t count) {
    std::uint32_t areaSize = patchAreaSize();
    std::uint8_t* patchbuf = resources::allocBuffer(areaSize, "patchbuf");
    resources::readChecked(runState.musFile, patchbuf, areaSize);
    verbosePrint("MUS Patches are not used in MIDI files.\nIgnoring Patches.\n");
    verbosePrint("Patches used in MUS ...\n");
    std::uint32_t position = 0;
    PatchEntry entry{};
    for (std::uint32_t shown = 0; shown < count && decodePatchEntry(patchbuf, areaSize, position, entry); ++shown) {
        verbosePrint("%6u:", entry.patch + 1u);
        verbosePrint("%-6u\n", entry.value + 1u);
        position += entry.length;
    }
    resources::releaseBuffer(patchbuf, "patchbuf");
}

void loadScore(ScoreReading reading) {
    window = ScoreWindow{};
    window.sliding = reading == ScoreReading::onePass && scoreSize() > windowSize;
    if (!window.sliding) {
        // A score shorter on disk than its stated size reads as zeros.
        MusBuf = resources::allocFilledBuffer(runState.musFile, scoreSize(), "MusBuf");
        window.filled = scoreSize();
        return;
    }
    MusBuf = resources::reserveBuffer(scoreSize(), "MusBuf");
    window.scoreStart = resources::positionChecked(runState.musFile);
}

ScoreReader startReading(std::uint32_t scoreLength) {
    window.eventsEnd = std::min(scoreLength, scoreSize());
    if (!window.sliding) return ScoreReader{MusBuf, MusBuf + window.eventsEnd};
    // The window is read from the score's start, as often as a pass asks.
    if (window.start + window.filled != 0) resources::seekChecked(runState.musFile, window.scoreStart);
    window.start = 0;
    window.filled = 0;
    return slideWindow(0);
}

ScoreReader readOn(ScoreReader reader) {
    auto offset = static_cast<std::uint32_t>(reader.next - MusBuf);
    if (!window.sliding || windowReachesScoreEnd() || window.start + offset >= window.eventsEnd) return reader;
    return slideWindow(offset);
}

void releaseScore() {
    resources::releaseBuffer(MusBuf, "MusBuf");
    MusBuf = nullptr;
}

}  // namespace mus
