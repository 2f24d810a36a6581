// The fuzz check of -M (see fuzz_midi.h): the conversion in memory, and a
// MUS reader of its own that holds the score against the rules.
#include "fuzz/fuzz_midi.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "convert/convert.h"

namespace fuzzing {
namespace {

// The reader's own tallies, which checkMidiInput holds against those of the conversion. After a
// fault they cover only the part read so far.
struct ReadScore {
    std::size_t events = 0;
    unsigned primaryChannels = 0;
    std::vector<std::uint16_t> instruments;
    std::string fault;
};

// Reads the score as an engine would, and notes the first thing wrong.
ReadScore readScore(const std::uint8_t* score, std::size_t length) {
    ReadScore read;
    // The program each channel has now: zero until a controller 0 event changes it, so a channel
    // that plays before any such event counts as instrument 0.
    std::array<std::uint8_t, 16> programs{};
    // One flag per instrument number, so that repeated plays count once and the list built at the
    // end comes out ascending.
    std::array<bool, 256> instruments{};
    std::size_t at = 0;
    // Steps over count data bytes. False means the score ended too early; a byte above 127 is
    // noted as a fault but still stepped over.
    auto data = [&](std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            if (at >= length) return read.fault = "an event cut short", false;
            if (score[at] > 127 && read.fault.empty()) read.fault = "a data byte above 127";
            ++at;
        }
        return true;
    };
    while (at < length && read.fault.empty()) {
        std::uint8_t byte = score[at++];
        // For example, 0x99 is type 1 on channel 9 with the Last bit set.
        unsigned type = (byte >> 4) & 7, channel = byte & 15;
        bool last = (byte & 0x80) != 0;
        if (type == 6) {
            if (last) read.fault = "a score end with the Last bit";
            // The type byte has been consumed already, so a score end in last place leaves at
            // equal to length.
            if (at != length) read.fault = "bytes after the score end";
            if (byte != 0x60) read.fault = "a score end on a channel";
            break;
        }
        ++read.events;
        // One past the highest channel so far: channels 0 and 4 give 5. Channel 15 is left out.
        if (channel < 15 && channel + 1 > read.primaryChannels) read.primaryChannels = channel + 1;
        if (type == 1) {
            if (at >= length) return read.fault = "a play cut short", read;
            std::uint8_t note = score[at++];
            // A volume byte follows only when the note's top bit is set; otherwise the next byte
            // belongs to the delay or the next event.
            if ((note & 0x80) != 0 && !data(1)) return read;
            unsigned key = note & 0x7F;
            if (channel != 15) {
                instruments[programs[channel]] = true;
            } else if (key >= 35 && key <= 81) {
                // On channel 15 the key picks the instrument: 35 marks 135 and 81 marks 181. Other
                // keys mark nothing.
                instruments[100 + key] = true;
            }
        } else if (type == 0) {
            if (!data(1)) return read;
        } else if (type == 2) {
            // A bend is all eight bits.
            if (at >= length) return read.fault = "a bend cut short", read;
            ++at;
        } else if (type == 3) {
            if (at >= length) return read.fault = "a system event cut short", read;
            if (score[at] < 10 || score[at] > 14) read.fault = "a system event outside 10 to 14";
            ++at;
        } else if (type == 4) {
            if (at + 1 >= length) return read.fault = "a controller cut short", read;
            if (score[at] > 9) read.fault = "a controller above 9";
            // Reads the value ahead, before data(2) moves past the number and value and checks
            // both.
            if (score[at] == 0) programs[channel] = score[at + 1];
            if (!data(2)) return read;
        } else {
            read.fault = "an event of type 5 or 7";
            break;
        }
        // Without the Last bit, the next event falls at the same time and no delay bytes stand
        // between.
        if (!last) continue;
        std::size_t groups = 0;
        do {
            if (at >= length) return read.fault = "a delay cut short", read;
            ++groups;
        } while ((score[at++] & 0x80) != 0);
        // Each delay byte with its top bit set announces another: 0x81 0x00 counts as two groups.
        if (groups > 5) read.fault = "a delay of more than five bytes";
    }
    // The length test comes first, so that an empty score is not indexed.
    if (read.fault.empty() && (length == 0 || score[length - 1] != 0x60)) read.fault = "no score end last";
    for (unsigned i = 0; i < instruments.size(); ++i) {
        if (instruments[i]) read.instruments.push_back(static_cast<std::uint16_t>(i));
    }
    return read;
}

}  // namespace

MidiCheck checkMidiInput(const std::uint8_t* data, std::size_t size) {
    MidiCheck check;
    convert::MusConversion conversion;
    midi::SmfFault fault = convert::convertToMus(data, size, conversion);
    if (fault != midi::SmfFault::none) {
        // A refusal is a valid outcome and leaves converted false, but the score pointer must then
        // be null.
        if (conversion.score != nullptr) check.fault = "a refused file left a score";
        return check;
    }
    check.converted = true;
    ReadScore read = readScore(conversion.score, conversion.scoreLength);
    check.fault = read.fault;
    // Each comparison runs only while there is no fault, so the first one found is kept and a
    // partial reading is never compared.
    if (check.fault.empty() && read.events != conversion.eventsWritten) check.fault = "not the events counted";
    if (check.fault.empty() && read.primaryChannels != conversion.primaryChannels)
        check.fault = "not the primary channels the events use";
    if (check.fault.empty() &&
        read.instruments !=
            std::vector<std::uint16_t>(conversion.instruments, conversion.instruments + conversion.instrumentCount))
        check.fault = "not the instruments the events play";
    // Released only after the last comparison, since the score and the instrument list are read
    // from the conversion until then.
    convert::releaseConversion(conversion);
    return check;
}

void checkOneMidiInput(const std::uint8_t* data, std::size_t size) {
    MidiCheck check = checkMidiInput(data, size);
    if (check.fault.empty()) return;
    std::fprintf(stderr, "-M check: %s\n", check.fault.c_str());
    std::abort();
}

}  // namespace fuzzing
