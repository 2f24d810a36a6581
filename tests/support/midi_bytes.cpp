/*
 * Builds MIDI chunks from raw bytes, cuts finished files apart at the end of their first track,
 * and checks a whole file's structure. The check walks from chunk to chunk by the stated lengths
 * and hands each track's range to an event parser, which returns a reason or an empty string.
 * Bounds are tested before the bytes are read, because bigEndian itself tests none.
 */
#include "support/midi_bytes.h"

#include <algorithm>
#include <cstring>

namespace fixtures {

// The bytes 00 00 01 2C give 300. The caller must make sure that at + count does not pass the end
// of bytes.
std::uint32_t bigEndian(const Bytes& bytes, std::size_t at, int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
    return value;
}

namespace {

// The header takes 14 bytes and the track's own head 8, with its length at offset 18, so a length
// of 25 puts the end at 47. A file too short to hold that length gives size + 1, an impossible end
// that callers recognise by comparing it with the size.
std::size_t infoTrackEnd(const Bytes& midiFile) {
    return midiFile.size() < 22 ? midiFile.size() + 1 : 14 + 8 + bigEndian(midiFile, 14 + 4, 4);
}

// Reads a variable-length number of at most four bytes at position.
bool readVarLen(const Bytes& bytes, std::size_t end, std::size_t& position, std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (position >= end) return false;
        std::uint8_t byte = bytes[position++];
        value = (value << 7) | (byte & 0x7Fu);
        if ((byte & 0x80) == 0) return true;
    }
    return false;
}

// Reads pairs of delta time and event up to end, which must lie within the file. Each event needs
// its own status byte, so running status is refused, as are system messages from 0xF0 to 0xFE.
std::string trackFault(const Bytes& file, std::size_t position, std::size_t end) {
    bool ended = false;
    while (position < end) {
        if (ended) return "data after the end-of-track event";
        std::uint32_t delta = 0;
        if (!readVarLen(file, end, position, delta)) return "delta time longer than four bytes or cut off";
        if (position >= end) return "event missing after a delta time";
        std::uint8_t status = file[position++];
        if (status == 0xFF) {
            if (position >= end) return "meta event cut off";
            std::uint8_t type = file[position++];
            std::uint32_t length = 0;
            // Comparing with the bytes that remain avoids a sum of position and length; position
            // is never past end here.
            if (!readVarLen(file, end, position, length) || length > end - position) return "meta event cut off";
            if (type == 0x2F) {
                if (length != 0) return "end-of-track event with data";
                ended = true;
            }
            position += length;
            continue;
        }
        if (status < 0x80 || status >= 0xF0) return "not a channel status byte";
        // Program change (0xC0) and channel pressure (0xD0) carry one data byte, the other channel
        // messages two.
        std::size_t dataBytes = ((status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0) ? 1 : 2;
        for (std::size_t i = 0; i < dataBytes; ++i) {
            if (position >= end) return "channel message cut off";
            if (file[position++] > 127) return "data byte above 127";
        }
    }
    return ended ? "" : "track without an end-of-track event";
}

}  // namespace

// Checks the header, then each chunk, and the track count last; the first fault found is returned.
// Tracks are numbered from 0 in the messages, and the division field is not examined.
std::string midiFileFault(const Bytes& file) {
    if (file.size() < 14 || std::memcmp(file.data(), "MThd", 4) != 0) return "no header chunk";
    if (bigEndian(file, 4, 4) != 6 || bigEndian(file, 8, 2) != 1) return "header not of format 1";
    std::uint32_t stated = bigEndian(file, 10, 2);
    std::uint32_t chunks = 0;
    std::size_t position = 14;
    while (position < file.size()) {
        if (file.size() - position < 8 || std::memcmp(file.data() + position, "MTrk", 4) != 0)
            return "bad track header";
        std::uint32_t length = bigEndian(file, position + 4, 4);
        // Must precede trackFault, which trusts the end it is given. At least 8 bytes remain at
        // this point, so the subtraction cannot wrap.
        if (length > file.size() - position - 8) return "track length past the end of the file";
        std::string why = trackFault(file, position + 8, position + 8 + length);
        if (!why.empty()) return "track " + std::to_string(chunks) + ": " + why;
        position += 8 + length;
        ++chunks;
    }
    if (chunks != stated)
        return "header counts " + std::to_string(stated) + " tracks, file has " + std::to_string(chunks);
    return "";
}

// The fixed bytes state a length of 6 and format 1, which midiFileFault requires. A division of
// 480 is stored as 01 E0.
Bytes midiHeader(std::uint16_t trackCount, std::uint16_t division) {
    return {'M',
            'T',
            'h',
            'd',
            0,
            0,
            0,
            6,
            0,
            1,
            static_cast<std::uint8_t>(trackCount >> 8),
            static_cast<std::uint8_t>(trackCount & 0xFF),
            static_cast<std::uint8_t>(division >> 8),
            static_cast<std::uint8_t>(division & 0xFF)};
}

// The stored length counts data alone, without the 8 bytes of the head: 300 bytes of data give 00
// 00 01 2C and a chunk of 308.
Bytes trackChunk(const Bytes& data) {
    auto length = static_cast<std::uint32_t>(data.size());
    Bytes bytes(8 + data.size());
    const std::uint8_t head[8] = {'M',
                                  'T',
                                  'r',
                                  'k',
                                  static_cast<std::uint8_t>(length >> 24),
                                  static_cast<std::uint8_t>(length >> 16),
                                  static_cast<std::uint8_t>(length >> 8),
                                  static_cast<std::uint8_t>(length)};
    std::copy(head, head + 8, bytes.begin());
    std::copy(data.begin(), data.end(), bytes.begin() + 8);
    return bytes;
}

// An empty result means either that nothing follows the first track or that its stated length runs
// past the end of the file.
Bytes afterInfoTrack(const Bytes& midiFile) {
    std::size_t end = infoTrackEnd(midiFile);
    if (end > midiFile.size()) return {};
    return Bytes(midiFile.begin() + static_cast<std::ptrdiff_t>(end), midiFile.end());
}

Bytes infoTrackChunk(const Bytes& midiFile) {
    std::size_t end = infoTrackEnd(midiFile);
    if (end > midiFile.size()) return {};
    return Bytes(midiFile.begin() + 14, midiFile.begin() + static_cast<std::ptrdiff_t>(end));
}

// Gives each element its own track head, so an empty element still yields an 8-byte chunk, whereas
// join adds nothing between its parts.
Bytes joinChunks(std::initializer_list<Bytes> trackData) {
    Bytes all;
    for (const Bytes& data : trackData) {
        Bytes chunk = trackChunk(data);
        all.insert(all.end(), chunk.begin(), chunk.end());
    }
    return all;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

}  // namespace fixtures
