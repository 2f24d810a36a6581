// The fuzz check of -M: any bytes as a MIDI file, made a MUS score in
// memory. The conversion must not crash, and every score it makes is read
// back by a MUS reader of the check's own, which must find: each event of a
// type MUS has, its data bytes below 128 (a play's note byte but for its
// volume flag, a bend's all eight bits), a controller 0 to 9 and a system event 10 to 14; each
// time's delay after its Last bit in at most five bytes; exactly one score
// end, the last byte, without a Last bit; as many events as the conversion
// counted; primary channels one past the highest channel of 0 to 14 used;
// and the instrument list, ascending, as the events give it (each channel's
// program when it plays, 100 + key for percussion keys 35 to 81).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzing {

struct MidiCheck {
    bool converted = false;
    std::string fault;  // empty when the input passed
};

MidiCheck checkMidiInput(const std::uint8_t* data, std::size_t size);

// checkMidiInput for the fuzzer: aborts with the fault on standard error.
void checkOneMidiInput(const std::uint8_t* data, std::size_t size);

}  // namespace fuzzing
