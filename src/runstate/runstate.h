// The run-wide state that several modules share, and the verbose printer.
// State with one owner lives in its own module; only this is shared.
#pragma once

#include <cstdint>
#include <type_traits>

#include "mus/mus.h"

struct RunState {
    // The settings of the command line.
    bool verbose = false;
    std::uint16_t tempo = 96;  // the MIDI division, ticks per quarter note
    bool quiet = false;        // -Q: no progress bar, no "all done!"
    bool toMus = false;        // -M: MIDI files made MUS files
    // Set by Esc during the passes; the run then ends as a finished one.
    bool halted = false;
    int musFile = -1;
    int midiFile = -1;
    MusHeader musHeader{};
    // Track chunks begun, counted by the MIDI writer and cleared before the first.
    std::uint16_t tracksWritten = 0;
};
// A process end may leave the run by a jump (the fuzz harness does): there
// must be nothing here that needs a destructor.
static_assert(std::is_trivially_destructible_v<RunState>);

extern RunState runState;

// Formats like printf and prints only in verbose mode.
void verbosePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
