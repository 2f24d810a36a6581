// Writes samples/sample.mus, the short tune that comes with SCORVERT:
// four bars in 4/4 for a flute melody, a bass line and a drum kit.
//
//   make_sample samples/sample.mus
//
// A quarter note is 70 MUS ticks (the game plays 140 ticks a second), so
// the tune runs at 120 beats a minute in the game.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "mus_delay.h"

namespace {

constexpr unsigned quarter = 70;

struct Event {
    unsigned time;
    std::vector<std::uint8_t> bytes;
};

std::vector<Event> events;

void controller(unsigned time, unsigned channel, unsigned number, unsigned value) {
    events.push_back({time,
                      {static_cast<std::uint8_t>(0x40 | channel), static_cast<std::uint8_t>(number),
                       static_cast<std::uint8_t>(value)}});
}

void pitchBend(unsigned time, unsigned channel, unsigned value) {
    events.push_back({time, {static_cast<std::uint8_t>(0x20 | channel), static_cast<std::uint8_t>(value)}});
}

// A note from start for length ticks; a volume of 0 sends no volume byte, so
// the note plays at the channel's last volume.
void note(unsigned start, unsigned length, unsigned channel, unsigned pitch, unsigned volume = 0) {
    auto play = static_cast<std::uint8_t>(0x10 | channel);
    if (volume != 0) {
        events.push_back({start, {play, static_cast<std::uint8_t>(pitch | 0x80), static_cast<std::uint8_t>(volume)}});
    } else {
        events.push_back({start, {play, static_cast<std::uint8_t>(pitch)}});
    }
    events.push_back({start + length, {static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(pitch)}});
}

void compose() {
    constexpr unsigned melody = 0, bass = 1, drums = 15;
    controller(0, melody, 0, 73);  // flute
    controller(0, melody, 3, 110);
    controller(0, bass, 0, 33);  // fingered bass
    controller(0, bass, 4, 48);  // a little to the left

    struct Step {
        unsigned beat, beats, pitch;
    };
    constexpr Step tune[] = {
        {0, 1, 72},  {1, 1, 76}, {2, 1, 79},  {3, 1, 76},   // C E G E
        {4, 2, 77},  {6, 2, 81},                            // F  A
        {8, 1, 79},  {9, 1, 77}, {10, 1, 76}, {11, 1, 74},  // G F E D
        {12, 4, 72},                                        // C, bent up and back at the end
    };
    bool first = true;
    for (const Step& step : tune) {
        note(step.beat * quarter, step.beats * quarter - 4, melody, step.pitch, first ? 100 : 0);
        first = false;
    }
    pitchBend(14 * quarter, melody, 160);
    pitchBend(15 * quarter, melody, 128);

    constexpr unsigned bassLine[] = {48, 41, 43, 36};  // C F G C, a bar each
    for (unsigned bar = 0; bar < 4; ++bar) {
        note(bar * 4 * quarter, 4 * quarter - 4, bass, bassLine[bar], bar == 0 ? 90 : 0);
    }

    constexpr unsigned kick = 36, snare = 38, hiHat = 42;
    for (unsigned beat = 0; beat < 16; ++beat) {
        unsigned time = beat * quarter;
        note(time, quarter / 2, drums, hiHat, beat == 0 ? 70 : 0);
        note(time, quarter / 2, drums, beat % 2 == 0 ? kick : snare);
    }
}

std::vector<std::uint8_t> scoreBytes() {
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.time < b.time; });
    unsigned end = events.back().time + quarter;
    events.push_back({end, {0x60}});  // score end
    std::vector<std::uint8_t> score;
    for (std::size_t i = 0; i < events.size(); ++i) {
        std::vector<std::uint8_t> bytes = events[i].bytes;
        unsigned delay = i + 1 < events.size() ? events[i + 1].time - events[i].time : 0;
        if (delay > 0) bytes[0] |= 0x80;
        score.insert(score.end(), bytes.begin(), bytes.end());
        if (delay > 0) appendMusDelay(score, delay);
    }
    return score;
}

void putWord(std::vector<std::uint8_t>& file, unsigned value) {
    file.push_back(static_cast<std::uint8_t>(value & 0xFF));
    file.push_back(static_cast<std::uint8_t>(value >> 8));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample <output.mus>\n");
        return 1;
    }
    compose();
    std::vector<std::uint8_t> score = scoreBytes();
    constexpr unsigned instruments[] = {73, 33, 136, 138, 142};  // a drum entry is 100 + its key
    std::vector<std::uint8_t> file = {'M', 'U', 'S', 0x1A};
    unsigned patchCount = sizeof instruments / sizeof instruments[0];
    putWord(file, static_cast<unsigned>(score.size()));
    putWord(file, 16 + 2 * patchCount);
    putWord(file, 2);  // primary channels
    putWord(file, 0);  // secondary channels
    putWord(file, patchCount);
    putWord(file, 0);
    for (unsigned instrument : instruments) putWord(file, instrument);
    file.insert(file.end(), score.begin(), score.end());

    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size() || std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
