// MIDI file bytes for the tests and the fuzz target: chunks built and
// taken apart, and the well-formedness check of a finished file.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace fixtures {

using Bytes = std::vector<std::uint8_t>;

// The 14-byte header chunk of a MIDI file.
Bytes midiHeader(std::uint16_t trackCount, std::uint16_t division);
// A track chunk around data.
Bytes trackChunk(const Bytes& data);
// Track chunks around each of trackData, one after another.
Bytes joinChunks(std::initializer_list<Bytes> trackData);
// The parts one after another.
Bytes join(std::initializer_list<Bytes> parts);
// What follows the header and the information track.
Bytes afterInfoTrack(const Bytes& midiFile);
// The information track chunk, header included.
Bytes infoTrackChunk(const Bytes& midiFile);

// Why a MIDI file is not well formed, or empty if it is: the header counts
// the chunks present, every length is right, every track ends with exactly
// one end-of-track event, no data byte is above 127, no delta time is longer
// than four bytes.
std::string midiFileFault(const std::vector<std::uint8_t>& file);

// A number of count bytes (at most four) in big-endian order at position at.
std::uint32_t bigEndian(const std::vector<std::uint8_t>& bytes, std::size_t at, int count);

}  // namespace fixtures
