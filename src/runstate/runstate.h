// The run-wide state shared by every module, and the verbose printer.
// This is the only place that declares state outside its own module; the
// records it holds belong to the modules that read and write them.
#pragma once

#include <array>
#include <cstdint>
#include <type_traits>

#include "midi/midi.h"
#include "mus/mus.h"

// The channel pass in progress: which track it writes and how far it got.
struct PassState {
    unsigned channel = 0;  // the MUS channel whose track this pass writes
    // What each channel's notes carry before their first volume byte: 127 in
    // the first pass, then what the pass before left, which is each channel's
    // last volume of the score, since every pass decodes the same bytes.
    std::array<std::uint8_t, 16> startVelocity{};
    bool trackOpen = false;
    bool trackEnded = false;     // the open track has its end-of-track event
    std::uint32_t lastTime = 0;  // MIDI time of the last event written on the track
};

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

    PassState pass{};
};
// A process end may leave the run by a jump (the fuzz harness does): there
// must be nothing here that needs a destructor.
static_assert(std::is_trivially_destructible_v<RunState>);

extern RunState runState;

// Formats like printf and prints only in verbose mode.
void verbosePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
