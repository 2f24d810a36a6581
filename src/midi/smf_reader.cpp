// Reading a Standard MIDI File: the header chunk (inside a RIFF RMID
// wrapper too), the track chunks, and the events of a track with running
// status. Every byte is read through the cursor's bounds; nothing here
// keeps state of its own, so a file can be read wherever it is asked.
#include <cstring>
#include <iterator>

#include "midi/midi.h"

namespace midi {
namespace {

constexpr std::size_t chunkHeaderLength = 8;
constexpr std::size_t headerDataLength = 6;

std::uint32_t big32(const std::uint8_t* at) {
    return (static_cast<std::uint32_t>(at[0]) << 24) | (static_cast<std::uint32_t>(at[1]) << 16) |
           (static_cast<std::uint32_t>(at[2]) << 8) | at[3];
}
std::uint16_t big16(const std::uint8_t* at) { return static_cast<std::uint16_t>((at[0] << 8) | at[1]); }
std::uint32_t little32(const std::uint8_t* at) {
    return at[0] | (static_cast<std::uint32_t>(at[1]) << 8) | (static_cast<std::uint32_t>(at[2]) << 16) |
           (static_cast<std::uint32_t>(at[3]) << 24);
}

bool isId(const std::uint8_t* at, const char* id) { return std::memcmp(at, id, 4) == 0; }

bool isRiffMidi(const std::uint8_t* bytes, std::size_t length) {
    return length >= 12 && isId(bytes, "RIFF") && isId(bytes + 8, "RMID");
}

// The Standard MIDI File inside a RIFF RMID file: its "data" chunk, which
// must start with MThd; nullptr when there is none.
const std::uint8_t* unwrapRiff(const std::uint8_t* bytes, std::size_t length, std::size_t& inner) {
    if (!isRiffMidi(bytes, length)) return nullptr;
    std::size_t at = 12;
    while (at + chunkHeaderLength <= length) {
        std::size_t size = little32(bytes + at + 4);
        const std::uint8_t* data = bytes + at + chunkHeaderLength;
        std::size_t left = length - at - chunkHeaderLength;
        if (isId(bytes + at, "data")) {
            inner = size < left ? size : left;
            return inner >= 4 && isId(data, "MThd") ? data : nullptr;
        }
        if (size > left) return nullptr;
        at += chunkHeaderLength + size + (size & 1);  // RIFF chunks are padded to even lengths
    }
    return nullptr;
}

SmfFault readHeader(const std::uint8_t* bytes, std::size_t length, SmfFile& file) {
    if (length < chunkHeaderLength + headerDataLength) return SmfFault::headerCutShort;
    std::uint32_t headerLength = big32(bytes + 4);
    if (headerLength < headerDataLength) return SmfFault::headerCutShort;
    file.format = big16(bytes + 8);
    file.trackCount = big16(bytes + 10);
    std::uint16_t division = big16(bytes + 12);
    if (file.format > 1) return SmfFault::formatAboveOne;
    if ((division & 0x8000) != 0) {
        file.smpte = true;
        file.framesPerSecond = static_cast<std::uint8_t>(-static_cast<std::int8_t>(division >> 8));
        file.ticksPerFrame = static_cast<std::uint8_t>(division & 0xFF);
        if (file.framesPerSecond == 0 || file.ticksPerFrame == 0) return SmfFault::divisionZero;
    } else {
        file.ticksPerQuarter = division;
        if (division == 0) return SmfFault::divisionZero;
    }
    std::size_t after = chunkHeaderLength + headerLength;
    file.chunks = after < length ? bytes + after : bytes + length;
    file.chunksLength = after < length ? length - after : 0;
    return SmfFault::none;
}

// A variable-length number of at most four bytes, read from next; where
// it ends, or nullptr when it runs past end or on to a fifth byte.
const std::uint8_t* readVarLen(const std::uint8_t* next, const std::uint8_t* end, std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (next >= end) return nullptr;
        std::uint8_t byte = *next++;
        value = (value << 7) | (byte & 0x7Fu);
        if ((byte & 0x80) == 0) return next;
    }
    return nullptr;
}

// The data bytes of a channel message by its status's high nibble.
std::size_t dataLengthOf(std::uint8_t status) {
    std::uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

// A channel message's data bytes cut short by the track's end: the fault of
// the first byte read.
SmfFault dataCutShort(const std::uint8_t* next, const std::uint8_t* end) {
    for (; next < end; ++next)
        if (*next >= 0x80) return SmfFault::statusInPlaceOfData;
    return SmfFault::eventCutShort;
}

SmfFault readMetaOrSysex(SmfCursor& cursor, const std::uint8_t* next, SmfEvent& event) {
    // Meta and system exclusive events end running status.
    cursor.runningStatus = 0;
    event.metaType = 0;
    if (event.status == 0xFF) {
        if (next >= cursor.end) return SmfFault::eventCutShort;
        event.metaType = *next++;
    } else if (event.status != 0xF0 && event.status != 0xF7) {
        return SmfFault::undefinedStatus;
    }
    std::uint32_t length = 0;
    next = readVarLen(next, cursor.end, length);
    if (next == nullptr || length > static_cast<std::size_t>(cursor.end - next)) return SmfFault::eventCutShort;
    event.payload = next;
    event.payloadLength = length;
    cursor.next = next + length;
    return SmfFault::none;
}

}  // namespace

bool startsAsSmf(const std::uint8_t* bytes, std::size_t count) {
    return (count >= 4 && isId(bytes, "MThd")) || isRiffMidi(bytes, count);
}

const char* smfFaultText(SmfFault fault) {
    // By the fault's number.
    static constexpr const char* texts[] = {
        "",
        "No MIDI file",
        "Header cut short",
        "Format 2 or above",
        "Division 0",
        "Event cut short",
        "Status byte in place of a data byte",
        "Data byte without a status",
        "Undefined status byte",
    };
    static_assert(std::size(texts) == static_cast<std::size_t>(SmfFault::undefinedStatus) + 1);
    return texts[static_cast<std::size_t>(fault)];
}

SmfFault openSmf(const std::uint8_t* bytes, std::size_t length, SmfFile& file) {
    file = SmfFile{};
    std::size_t inner = 0;
    if (const std::uint8_t* wrapped = unwrapRiff(bytes, length, inner); wrapped != nullptr) {
        bytes = wrapped;
        length = inner;
    }
    if (length < 4 || !isId(bytes, "MThd")) return SmfFault::notMidi;
    return readHeader(bytes, length, file);
}

bool nextTrack(const SmfFile& file, SmfTrackCursor& tracks, SmfCursor& track, bool& cutShort) {
    while (tracks.read < file.trackCount && tracks.at + chunkHeaderLength <= file.chunksLength) {
        const std::uint8_t* chunk = file.chunks + tracks.at;
        std::size_t size = big32(chunk + 4);
        std::size_t left = file.chunksLength - tracks.at - chunkHeaderLength;
        cutShort = size > left;
        if (cutShort) size = left;
        tracks.at += chunkHeaderLength + size;
        if (!isId(chunk, "MTrk")) continue;  // other chunk types are passed over
        ++tracks.read;
        track = SmfCursor{chunk + chunkHeaderLength, chunk + chunkHeaderLength + size, 0};
        return true;
    }
    return false;
}

SmfFault nextEvent(SmfCursor& cursor, SmfEvent& event) {
    // Only what the event's kind uses is set: a channel message leaves the
    // meta fields as they were. Most deltas are one byte.
    const std::uint8_t* next = cursor.next;
    const std::uint8_t* end = cursor.end;
    if (next < end && *next < 0x80) [[likely]] {
        event.delta = *next++;
    } else {
        next = readVarLen(next, end, event.delta);
        if (next == nullptr) return SmfFault::eventCutShort;
    }
    if (next >= end) return SmfFault::eventCutShort;
    std::uint8_t status = *next;
    if (status >= 0x80) {
        ++next;
    } else if (cursor.runningStatus == 0) {
        return SmfFault::dataWithoutStatus;
    } else {
        status = cursor.runningStatus;
    }
    event.status = status;
    if (status >= 0xF0) [[unlikely]]
        return readMetaOrSysex(cursor, next, event);
    cursor.runningStatus = status;
    std::size_t count = dataLengthOf(status);
    if (static_cast<std::size_t>(end - next) < count) return dataCutShort(next, end);
    std::uint8_t first = next[0], second = count == 2 ? next[1] : 0;
    if (((first | second) & 0x80) != 0) return SmfFault::statusInPlaceOfData;
    event.data[0] = first;
    event.data[1] = second;
    cursor.next = next + count;
    return SmfFault::none;
}

}  // namespace midi
