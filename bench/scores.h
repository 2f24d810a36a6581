// The scores the benchmarks convert, as whole MUS files:
// - dense: the largest score a MUS file holds, 65535 bytes packed with
//   events on all sixteen channels;
// - song: a large song as DOOM's music is made, about five minutes of a
//   rock band (drums, bass, rhythm guitars, a lead, pads) over 48 KB.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "mus_delay.h"

namespace scores {

using Bytes = std::vector<std::uint8_t>;

inline void putWord(Bytes& file, unsigned value) {
    file.push_back(static_cast<std::uint8_t>(value & 0xFF));
    file.push_back(static_cast<std::uint8_t>(value >> 8));
}

inline Bytes musFile(const Bytes& score, unsigned primaryChannels, const std::vector<unsigned>& instruments) {
    Bytes file = {'M', 'U', 'S', 0x1A};
    putWord(file, static_cast<unsigned>(score.size()));
    putWord(file, 16 + 2 * static_cast<unsigned>(instruments.size()));
    putWord(file, primaryChannels);
    putWord(file, 0);
    putWord(file, static_cast<unsigned>(instruments.size()));
    putWord(file, 0);
    for (unsigned instrument : instruments) putWord(file, instrument);
    file.insert(file.end(), score.begin(), score.end());
    return file;
}

inline Bytes denseScore() {
    Bytes score;
    unsigned step = 0;
    while (score.size() < 65535) {
        auto channel = static_cast<std::uint8_t>(step % 16);
        auto note = static_cast<std::uint8_t>(36 + step % 48);
        switch (step % 5) {
            case 0:
                score.insert(score.end(), {std::uint8_t(0x90 | channel), std::uint8_t(note | 0x80), 100, 3});
                break;
            case 1:
                score.insert(score.end(), {std::uint8_t(0x10 | channel), note});
                break;
            case 2:
                score.insert(score.end(), {std::uint8_t(0xA0 | channel), std::uint8_t(step & 0xFF), 0x81, 0x00});
                break;
            case 3:
                score.insert(score.end(), {std::uint8_t(0x40 | channel), 3, 90});
                break;
            default:
                score.insert(score.end(), {std::uint8_t(0x80 | channel), note, 1});
                break;
        }
        ++step;
    }
    score.resize(65535);
    return musFile(score, 15, {});
}

// The largest score, ending in notes far apart: delays of up to 2^28 MUS
// ticks, so that the times near the end pass 32 bits.
inline Bytes longDelays() {
    Bytes score;
    for (unsigned i = 0; score.size() < 65535 - 600; ++i) {
        score.insert(score.end(), {std::uint8_t(0x90 | (i % 16)), std::uint8_t(40 + i % 40), 0x01});
    }
    for (unsigned i = 0; score.size() < 65535 - 8; ++i) {
        score.insert(score.end(), {std::uint8_t(0x90 | (i % 16)), std::uint8_t(40 + i % 40)});
        appendMusDelay(score, 0x0FFFFFFF - i * 4099);
    }
    score.resize(65535, 0x60);
    return musFile(score, 15, {});
}

// ---- The song ---------------------------------------------------------------

struct TimedEvent {
    unsigned time;
    Bytes bytes;
};

class Song {
public:
    void controller(unsigned time, unsigned channel, unsigned number, unsigned value) {
        events_.push_back({time, {std::uint8_t(0x40 | channel), std::uint8_t(number), std::uint8_t(value)}});
    }
    void bend(unsigned time, unsigned channel, unsigned value) {
        events_.push_back({time, {std::uint8_t(0x20 | channel), std::uint8_t(value)}});
    }
    // A note with a volume byte when volume is not 0.
    void note(unsigned start, unsigned length, unsigned channel, unsigned pitch, unsigned volume = 0) {
        auto play = std::uint8_t(0x10 | channel);
        if (volume != 0) {
            events_.push_back({start, {play, std::uint8_t(pitch | 0x80), std::uint8_t(volume)}});
        } else {
            events_.push_back({start, {play, std::uint8_t(pitch)}});
        }
        events_.push_back({start + length, {std::uint8_t(channel), std::uint8_t(pitch)}});
    }
    // The events in time order with delays between them, and the score end.
    Bytes score() const {
        std::vector<TimedEvent> events = events_;
        std::stable_sort(events.begin(), events.end(),
                         [](const TimedEvent& a, const TimedEvent& b) { return a.time < b.time; });
        events.push_back({events.back().time + 70, {0x60}});
        Bytes bytes;
        for (std::size_t i = 0; i < events.size(); ++i) {
            Bytes event = events[i].bytes;
            unsigned delay = i + 1 < events.size() ? events[i + 1].time - events[i].time : 0;
            if (delay > 0) event[0] |= 0x80;
            bytes.insert(bytes.end(), event.begin(), event.end());
            if (delay > 0) appendMusDelay(bytes, delay);
        }
        return bytes;
    }

private:
    std::vector<TimedEvent> events_;
};

// One bar of the band over the chord with root (a MIDI note), from start.
inline void playBar(Song& song, unsigned start, unsigned bar, unsigned root, bool minor) {
    constexpr unsigned eighth = 35, lead = 0, rhythm = 1, rhythm2 = 2, bass = 3, pad = 4, drums = 15;
    const unsigned third = root + (minor ? 3 : 4), fifth = root + 7;
    for (unsigned i = 0; i < 8; ++i) {
        unsigned time = start + i * eighth;
        song.note(time, eighth - 5, drums, 42, i % 2 == 0 ? 80 : 60);        // closed hi-hat, accents
        if (i % 4 == 0) song.note(time, eighth, drums, 36, 110);             // kick
        if (i % 4 == 2) song.note(time, eighth, drums, 38, 100);             // snare
        if (bar % 8 == 7 && i >= 6) song.note(time, eighth, drums, 49, 90);  // crash into the next phrase
        song.note(time, eighth - 8, bass, root - 12, 0);
        song.note(time, eighth - 6, rhythm, root, 0);  // power chords
        song.note(time, eighth - 6, rhythm, fifth, 0);
        if (i % 2 == 0) song.note(time, 2 * eighth - 6, rhythm2, root + 12, 0);
    }
    song.note(start, 8 * eighth - 10, pad, root + 12, 0);
    song.note(start, 8 * eighth - 10, pad, third + 12, 0);
    song.note(start, 8 * eighth - 10, pad, fifth + 12, 0);
    // A lead line that walks the chord, with a bend at the end of each phrase.
    static constexpr int steps[8] = {0, 7, 12, 7, 3, 5, 7, 12};
    for (unsigned i = 0; i < 4; ++i) {
        unsigned pitch = root + 12 + static_cast<unsigned>(steps[(bar + i) % 8]);
        song.note(start + i * 2 * eighth, 2 * eighth - 4, lead, pitch, i == 0 ? 105 : 0);
    }
    if (bar % 4 == 3) {
        song.bend(start + 6 * eighth, lead, 160);
        song.bend(start + 7 * eighth, lead, 192);
        song.bend(start + 8 * eighth - 2, lead, 128);
    }
    if (bar % 16 == 0) song.controller(start, pad, 3, 70 + bar % 40);  // the pads swell
}

inline Bytes largeSong() {
    Song song;
    constexpr unsigned programs[] = {30, 29, 29, 34, 89};  // distortion, overdrive, overdrive, picked bass, pad
    for (unsigned channel = 0; channel < 5; ++channel) {
        song.controller(0, channel, 0, programs[channel]);
        song.controller(0, channel, 3, 100);
        song.controller(0, channel, 4, 32 + 16 * channel);
    }
    song.controller(0, 15, 3, 110);
    // E minor, C, D, B minor: a four-bar progression, phrase after phrase.
    constexpr unsigned roots[] = {52, 48, 50, 47};
    constexpr bool minor[] = {true, false, false, true};
    constexpr unsigned barLength = 8 * 35;
    for (unsigned bar = 0; song.score().size() < 48000;) {
        for (unsigned i = 0; i < 8; ++i, ++bar) playBar(song, bar * barLength, bar, roots[bar % 4], minor[bar % 4]);
    }
    return musFile(song.score(), 6, {30, 29, 34, 89, 135, 136, 138, 142, 149});
}

// A format 0 MIDI file of notes on eight channels, a few ticks apart, of
// about bytes bytes: four bytes an event, running status not used.
inline Bytes denseMidi(std::uint32_t bytes) {
    Bytes track;
    for (std::uint32_t event = 0; track.size() + 8 < bytes; ++event) {
        auto channel = static_cast<std::uint8_t>(event / 2 % 8);
        auto key = static_cast<std::uint8_t>(36 + event / 2 % 48);
        bool on = event % 2 == 0;
        track.insert(track.end(), {static_cast<std::uint8_t>(on ? 0 : 1 + event % 7),
                                   static_cast<std::uint8_t>((on ? 0x90 : 0x80) | channel), key, 100});
    }
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    Bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k'};
    for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<std::uint8_t>(track.size() >> shift));
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

}  // namespace scores
