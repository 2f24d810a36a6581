/*
 * Converts a MUS file into a MIDI file by decoding the whole score sixteen times, each pass
 * keeping the events of one channel. runPass reads events and adds up their delays, emit turns
 * those of the current channel into MIDI messages, and a pass that kept something appends one
 * track chunk. referenceConversion must fill the score and the starting velocities before the
 * passes, and writes the MIDI header after them, when the number of tracks is known. The
 * velocities and the printed text carry over from pass to pass.
 */
#include "support/reference.h"

#include <cstdarg>
#include <cstdio>
#include <initializer_list>

namespace fixtures {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Indexed by controller number for 0 to 9 and by system event number for 10 to 14, so one table
// serves both kinds of event.
const char* const names[15] = {
    "Program Change/Patch Change",
    "Bank Select",
    "Modulation",
    "Volume",
    "Panpot",
    "Expression",
    "Reverb Depth",
    "Chorus Depth",
    "Hold1",
    "Soft",
    "ALL SOUNDS OFF",
    "ALL NOTES OFF",
    "MONO",
    "POLY",
    "RESET ALL CONTROLLERS",
};
// Indexed by MUS controller number. Entry 0 is only a filler, because number 0 becomes a program
// change; number 3, for example, gives MIDI controller 7.
const std::uint8_t controllers[10] = {0, 0, 1, 7, 10, 11, 91, 93, 64, 67};
const std::uint8_t systemControllers[5] = {120, 123, 126, 127, 121};

// The report of an undefined event, formatted once for each key.
const std::string& unknownEventReport(unsigned key) {
    static const std::vector<std::string> reports = [] {
        std::vector<std::string> made;
        for (unsigned k = 0; k < 16; ++k) {
            char line[64];
            std::snprintf(line, sizeof line, " <<Unknown MUS Event type 0x%02X>>\n", k);
            made.emplace_back(line);
        }
        return made;
    }();
    return reports[key];
}

struct Reference {
    // The zeros let an event that starts on the last score byte still read its operands.
    Bytes score;  // the score with its sixteen zero bytes after it
    std::uint32_t readPos = 0, bytesRead = 0;
    // Not reset between passes: a note without its own velocity takes the last one its channel
    // had, even from the pass before.
    std::uint16_t velocity[16];
    bool verbose = false;
    std::string text;
    Bytes tracks;
    // Starts at 1 to count the info track that goes in front.
    std::uint16_t trackCount = 1;
    // The pass in progress.
    Bytes track;
    bool trackOpen = false, trackEnded = false;
    std::uint32_t lastTime = 0;

    // Past the end it yields zeros while the counters still advance, so a delay cut short ends
    // there and the loop in runPass terminates.
    std::uint8_t next() {
        ++bytesRead;
        std::uint32_t at = readPos++;
        return at < score.size() ? score[at] : 0;
    }
    // Seven bits a byte, highest group first, with the top bit set on all but the last: 0x81 0x05
    // gives 1 * 128 + 5 = 133.
    std::uint32_t delay() {
        std::uint32_t value = 0;
        std::uint8_t byte;
        do {
            byte = next();
            value = (value << 7) + (byte & 0x7F);
        } while (byte & 0x80);
        return value;
    }
    // The format is argument 2 because the hidden this is argument 1. A line must stay below 512
    // bytes, since vsnprintf returns the full length even when it cuts the text.
    void print(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char line[512];
        va_list arguments;
        va_start(arguments, format);
        int length = std::vsnprintf(line, sizeof line, format, arguments);
        va_end(arguments);
        text.append(line, static_cast<std::size_t>(length));
    }
    static std::uint8_t data(unsigned value) { return static_cast<std::uint8_t>(value > 127 ? 127 : value); }
    static const char* name(unsigned number) { return number < 15 ? names[number] : "Unknown"; }

    // The groups are collected lowest first and written in reverse: 200 becomes 0x81 0x48. The
    // clamp keeps the value to 28 bits, which fit the four groups.
    void putVarLen(std::uint32_t value) {
        if (value > 0x0FFFFFFF) value = 0x0FFFFFFF;
        std::uint8_t groups[4];
        int count = 0;
        groups[count++] = static_cast<std::uint8_t>(value & 0x7F);
        while (value >>= 7) groups[count++] = static_cast<std::uint8_t>(0x80 | (value & 0x7F));
        while (count > 0) track.push_back(groups[--count]);
    }
    // One event of the pass; message empty for the score end.
    void emit(unsigned channel, unsigned pass, std::uint32_t time, std::initializer_list<std::uint8_t> message,
              bool scoreEnd) {
        if (channel != pass || trackEnded) return;
        // A score end alone opens no track, so a channel without events gets no chunk.
        if (!trackOpen && scoreEnd) return;
        trackOpen = true;
        // Scaling the absolute time, not each delay, keeps rounding from adding up: times 1, 2, 3
        // become 1, 3, 5. The product needs 64 bits, as time * 5 can exceed 32.
        std::uint32_t midiTime = static_cast<std::uint32_t>(std::uint64_t{time} * 5 / 3);
        putVarLen(midiTime - lastTime);
        lastTime = midiTime;
        if (scoreEnd) {
            track.insert(track.end(), {0xFF, 0x2F, 0x00});
            trackEnded = true;
        } else {
            track.insert(track.end(), message.begin(), message.end());
        }
    }

    void runPass(unsigned pass) {
        readPos = bytesRead = 0;
        track.clear();
        trackOpen = trackEnded = false;
        lastTime = 0;
        if (verbose) {
            print("-=- Track Scan #%d of 16 -=-\n", static_cast<int>(pass + 1));
        } else {
            text += "░";
        }
        // MUS has percussion on channel 15 and MIDI on 9 (counted from 0), so the two swap places.
        std::uint8_t m = static_cast<std::uint8_t>(pass == 15 ? 9 : pass == 9 ? 15 : pass);
        std::uint32_t rtq = 0, pending = 0;
        std::uint32_t length = static_cast<std::uint32_t>(score.size() - 16);
        // Only the start of an event is checked against the length; its operands may run into the
        // zeros. A score end does not stop the loop, so later events are still decoded and
        // printed.
        while (bytesRead < length) {
            // The delay read after one event counts before the next, so events without a delay
            // between them share the same time.
            std::uint32_t dly = pending;
            rtq += dly;
            pending = 0;
            std::uint8_t event = next();
            unsigned c = event & 0x0F, key = event >> 4;
            unsigned long r = rtq, d = dly;
            // The low three bits of key give the event type; the fourth marks that a delay may
            // follow.
            switch (key & 7) {
                case 0:
                case 1: {
                    std::uint8_t note = next();
                    // The top bit announces a velocity byte, for note off as well as note on. It
                    // is stored for every channel, not just the one of this pass.
                    if (note & 0x80) {
                        velocity[c] = next();
                        note &= 0x7F;
                    }
                    if ((key & 7) == 0) {
                        if (verbose) print("RTQ:%5lu DLY:%5lu │ CHANNEL:%2u │ NOTE OFF:%3u\n", r, d, c, note);
                        emit(c, pass, rtq, {std::uint8_t(0x80 + m), data(note), data(velocity[c])}, false);
                    } else {
                        if (verbose)
                            print("RTQ:%5lu DLY:%5lu │ CHANNEL:%2u │ NOTE ON :%3u  VELOCITY:%3u\n", r, d, c, note,
                                  unsigned{velocity[c]});
                        emit(c, pass, rtq, {std::uint8_t(0x90 + m), data(note), data(velocity[c])}, false);
                    }
                    break;
                }
                case 2: {
                    std::uint8_t bend = next();
                    if (verbose) print("RTQ:%5lu DLY:%5lu │ CHANNEL:%2u │ PITCH BEND CHANGE Val:%u\n", r, d, c, bend);
                    // Widens 8 bits to MIDI's 14: 128 becomes 8192, the centre, sent as low byte 0
                    // and high byte 64.
                    unsigned w = bend * 64u;
                    emit(c, pass, rtq, {std::uint8_t(0xE0 + m), std::uint8_t(w & 0x7F), std::uint8_t((w >> 7) & 0x7F)},
                         false);
                    break;
                }
                case 3: {
                    std::uint8_t value = next();
                    if (verbose) print("RTQ:%5lu DLY:%5lu │ CHANNEL:%2u │ %s\n", r, d, c, name(value));
                    if (value >= 10 && value <= 14)
                        emit(c, pass, rtq, {std::uint8_t(0xB0 + m), systemControllers[value - 10], 0}, false);
                    break;
                }
                case 4: {
                    std::uint8_t number = next(), value = next();
                    if (verbose)
                        print("RTQ:%5lu DLY:%5lu │ CHANNEL:%2u │ Ctrl:%2u(%s) Val:%2u\n", r, d, c, number, name(number),
                              value);
                    if (number == 0) emit(c, pass, rtq, {std::uint8_t(0xC0 + m), data(value)}, false);
                    if (number >= 1 && number <= 9)
                        emit(c, pass, rtq, {std::uint8_t(0xB0 + m), controllers[number], data(value)}, false);
                    break;
                }
                case 6:
                    if (key == 14) {
                        text += "ERROR. Encounter Event Type 0xE.\nThis event should NEVER happen.\n";
                        text += "Final MIDI file MAY be corrupt!\n";
                    }
                    if (verbose && c == 0) print("RTQ:%5lu DLY:%5lu │ ====== END OF TRACK ======\n", r, d);
                    if (verbose && c != 0)
                        print("(RTQ:%4lu)(DLY:%4lu)│ ERROR:====== END OF TRACK ====== :%u\n", r, d, c);
                    // Passing pass as the channel ends the track whatever channel the event names.
                    emit(pass, pass, rtq, {}, true);
                    break;
                default:
                    break;
            }
            if (key == 5 || key == 7 || key == 13 || key == 15) text += unknownEventReport(key);
            // Types 13 to 15 have the top bit too but are followed by no delay bytes.
            if (key >= 8 && key <= 12) pending = delay();
        }
        if (!trackOpen) return;
        // The score ran out without an end event, so the track is closed here, before its size is
        // taken.
        if (!trackEnded) track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
        std::uint32_t size = static_cast<std::uint32_t>(track.size());
        tracks.insert(tracks.end(), {'M', 'T', 'r', 'k', std::uint8_t(size >> 24), std::uint8_t(size >> 16),
                                     std::uint8_t(size >> 8), std::uint8_t(size)});
        tracks.insert(tracks.end(), track.begin(), track.end());
        ++trackCount;
    }
};

// A header cut short reads as zeros from where it ends: a field whose high
// byte is missing keeps its low byte.
std::uint8_t byteAt(const Bytes& bytes, std::size_t at) { return at < bytes.size() ? bytes[at] : 0; }

// Little-endian: bytes 0x34 0x12 give 0x1234.
std::uint16_t word(const Bytes& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(byteAt(bytes, at) | (byteAt(bytes, at + 1) << 8));
}

}  // namespace

ReferenceRun referenceConversion(const Bytes& musFile, bool verbose, std::uint16_t division, const Bytes& infoTrack) {
    Reference run;
    run.verbose = verbose;
    for (std::uint16_t& v : run.velocity) v = 127;
    std::uint16_t size = word(musFile, 4), offset = word(musFile, 6);
    run.score.assign(std::size_t{size} + 16, 0);
    // Stops at the declared size or the end of the file, whichever comes first; the rest stays
    // zero.
    for (std::size_t i = 0; i < size && std::size_t{offset} + i < musFile.size(); ++i)
        run.score[i] = musFile[offset + i];
    if (!verbose) {
        run.text = " Extracting MIDI Track Status [";
        for (int i = 0; i < 16; ++i) run.text += "■";
        // Seventeen backspaces step over the bracket and the sixteen cells, so each pass then
        // overwrites one cell.
        run.text += "]" + std::string(17, '\b');
    }
    for (unsigned pass = 0; pass < 16; ++pass) run.runPass(pass);
    if (!verbose) run.text += "\n\nall done!\n";
    ReferenceRun result;
    result.midiFile = {'M',
                       'T',
                       'h',
                       'd',
                       0,
                       0,
                       0,
                       6,
                       0,
                       1,
                       std::uint8_t(run.trackCount >> 8),
                       std::uint8_t(run.trackCount),
                       std::uint8_t(division >> 8),
                       std::uint8_t(division)};
    result.midiFile.insert(result.midiFile.end(), infoTrack.begin(), infoTrack.end());
    result.midiFile.insert(result.midiFile.end(), run.tracks.begin(), run.tracks.end());
    result.passText = run.text;
    return result;
}

}  // namespace fixtures
