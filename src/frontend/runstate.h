// The run-wide state shared by every module, and the verbose printer.
// This is the only place that declares state outside its own module.
#pragma once

#include <bit>
#include <cstdint>

// The file records below are read and written in place, byte for byte.
static_assert(std::endian::native == std::endian::little, "the file records assume a little-endian host");

// The 16-byte header at the start of a MUS file (numbers little-endian).
struct MusHeader {
    char id[4];
    std::uint16_t bufSize;
    std::uint16_t bufOffset;
    std::uint16_t primaryChannels;
    std::uint16_t unknown02;
    std::uint16_t patchCount;
    std::uint16_t unknown03;
};
static_assert(sizeof(MusHeader) == 16);

#pragma pack(push, 1)
// The 14-byte MIDI header chunk (numbers big-endian, as in the file).
struct MidiHeader {
    char id[4];
    std::uint32_t length;
    std::uint16_t format;
    std::uint16_t trackCount;
    std::uint16_t division;
};
// The 8-byte header of a track chunk (length big-endian).
struct TrackHeader {
    char id[4];
    std::uint32_t length;
};
#pragma pack(pop)
static_assert(sizeof(MidiHeader) == 14);
static_assert(sizeof(TrackHeader) == 8);

struct RunState {
    bool verbose = false;
    bool halted = false;
    std::uint16_t tempo = 96;  // the MIDI division, ticks per quarter note
    int musFile = -1;
    int midiFile = -1;

    MusHeader musHeader{};
    std::uint8_t* MusBuf = nullptr;
    std::uint32_t readPos = 0;  // 32 bits, so a 65535-byte score never wraps
    std::uint32_t bytesRead = 0;

    MidiHeader midiHeader{};
    TrackHeader trackHeader{};
    std::uint8_t* MidiBuf = nullptr;
    std::uint16_t midiFill = 0;
    std::uint32_t trackBytes = 0;
    std::int64_t trackStart = 0;
    std::uint16_t tracksWritten = 0;

    bool trackOpen = false;
    bool trackEnded = false;  // the open track has its end-of-track event
    std::uint32_t lastTime = 0;
};

extern RunState runState;

// Formats like printf and prints only in verbose mode.
void verbosePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
