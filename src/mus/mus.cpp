// The MUS input: the header check and displays, and the score reader, which
// owns the score buffer and the read position.
#include "mus/mus.h"

#include <cstring>

#include "platform/platform.h"
#include "resources/resources.h"
#include "runstate/runstate.h"

namespace mus {
namespace {

constexpr char musId[4] = {'M', 'U', 'S', 0x1A};
constexpr std::uint32_t headerSize = sizeof(MusHeader);

// The score reader.
std::uint8_t* MusBuf = nullptr;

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

void loadScore() {
    // A score shorter on disk than its stated size reads as zeros.
    MusBuf = resources::allocFilledBuffer(runState.musFile, runState.musHeader.bufSize, "MusBuf");
}

const std::uint8_t* readFront = nullptr;

ScoreReader startReading(std::uint32_t scoreLength) {
    readFront = MusBuf;
    std::uint32_t length = scoreLength < runState.musHeader.bufSize ? scoreLength : runState.musHeader.bufSize;
    return ScoreReader{MusBuf, MusBuf + length};
}

std::uint8_t* scoreMemory() { return MusBuf; }

std::uint32_t scoreMemorySize() { return runState.musHeader.bufSize; }

void releaseScore() {
    resources::releaseBuffer(MusBuf, "MusBuf");
    MusBuf = nullptr;
}

}  // namespace mus
