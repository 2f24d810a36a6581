// A Standard MIDI File made a MUS score: every track's events on one time
// line from the tempo map, in the order the engines need, as MUS events on
// the MUS channels. The conversion keeps nothing of its own between calls:
// it works on the record it is given and the memory it takes for it.
#include <algorithm>
#include <array>
#include <cstring>

#include "convert/convert.h"
#include "convert/translation.h"
#include "midi/midi.h"
#include "mus/mus.h"
#include "resources/resources.h"

namespace convert {
namespace {

constexpr std::uint32_t defaultTempo = 500000;  // µs a quarter note until the first tempo event
constexpr std::uint64_t musTicksPerSecond = 140;
using translation::percussionMusChannel;
constexpr std::uint8_t lowestPercussionKey = 35;
constexpr std::uint8_t highestPercussionKey = 81;
constexpr std::uint16_t percussionInstrumentBase = 100;
constexpr std::uint8_t largestBend = 255;

// A written event at its MIDI time, with what orders it among the events
// of that time: a release that opens its track's events there leads.
// Within a track the events stand in file order, which the merge of the
// tracks keeps, so no field needs to hold it.
struct TimedEvent {
    std::uint64_t tick;
    std::uint16_t track;
    std::uint8_t leads;  // 0: a leading release; 1: any other
    mus::EventType type;
    std::uint8_t channel;  // MUS
    std::uint8_t first;
    std::uint8_t second;
};

struct TempoChange {
    std::uint64_t tick;
    std::uint32_t order;
    std::uint16_t track;
    std::uint32_t microseconds;
};

bool before(const TimedEvent& a, const TimedEvent& b) {
    if (a.tick != b.tick) return a.tick < b.tick;
    if (a.leads != b.leads) return a.leads < b.leads;
    return a.track < b.track;
}

bool tempoBefore(const TempoChange& a, const TempoChange& b) {
    if (a.tick != b.tick) return a.tick < b.tick;
    if (a.track != b.track) return a.track < b.track;
    return a.order < b.order;
}

// MIDI channel 9 (percussion) and 15 change places: the swap the other way
// makes, which is its own inverse.
std::uint8_t musChannelOf(std::uint8_t midiChannel) { return midiChannelOf(midiChannel); }

struct Mapped {
    bool written;
    mus::EventType type;
    std::uint8_t first;
};

// The MUS controller or system event of a MIDI controller number: the
// other way's tables read backwards.
Mapped controllerOf(std::uint8_t number) {
    for (std::size_t i = 1; i < translation::controllerNumbers.size(); ++i) {
        if (translation::controllerNumbers[i] == number)
            return {true, mus::EventType::controller, static_cast<std::uint8_t>(i)};
    }
    for (std::size_t i = 0; i < translation::systemControllers.size(); ++i) {
        if (translation::systemControllers[i] == number)
            return {true, mus::EventType::systemEvent, static_cast<std::uint8_t>(translation::firstSystemEvent + i)};
    }
    return {false, mus::EventType::controller, 0};
}

// The tables of one conversion, taken for it and given back by releaseTables.
struct Tables {
    TimedEvent* events = nullptr;
    std::size_t eventCount = 0;
    TempoChange* tempos = nullptr;
    std::size_t tempoCount = 0;
    std::size_t room = 0;
    // Where each track's events start, for the tracks that have any, and
    // one more place for the end.
    std::size_t* runStarts = nullptr;
    std::size_t runCount = 0;
    std::size_t runRoom = 0;
};

void releaseTables(Tables& tables) {
    resources::releaseTable(tables.events, tables.room * sizeof(TimedEvent));
    resources::releaseTable(tables.tempos, tables.room * sizeof(TempoChange));
    resources::releaseTable(tables.runStarts, tables.runRoom * sizeof(std::size_t));
    tables = Tables{};
}

// Where one track stands while its events are read.
struct TrackReading {
    std::uint16_t number = 0;
    std::uint64_t tick = 0;
    std::uint64_t leadingTick = ~std::uint64_t{0};
    bool leadingOpen = false;
};

void addEvent(Tables& tables, TrackReading& track, mus::EventType type, std::uint8_t channel, std::uint8_t first,
              std::uint8_t second) {
    if (track.tick != track.leadingTick) {
        track.leadingTick = track.tick;
        track.leadingOpen = true;
    }
    bool leads = track.leadingOpen && type == mus::EventType::release;
    if (!leads) track.leadingOpen = false;
    tables.events[tables.eventCount++] =
        TimedEvent{track.tick, track.number, static_cast<std::uint8_t>(leads ? 0 : 1), type, channel, first, second};
}

void takeChannelMessage(Tables& tables, TrackReading& track, const midi::SmfEvent& event, MusConversion& out) {
    std::uint8_t channel = musChannelOf(event.status & 0x0F);
    std::uint8_t first = event.data[0], second = event.data[1];
    switch (event.status & 0xF0) {
        case 0x80:
            addEvent(tables, track, mus::EventType::release, channel, first, 0);
            return;
        case 0x90:
            // A note-on of velocity 0 is a release.
            addEvent(tables, track, second == 0 ? mus::EventType::release : mus::EventType::play, channel, first,
                     second);
            return;
        case 0xA0:
            ++out.dropped.keyPressure;
            return;
        case 0xB0: {
            Mapped mapped = controllerOf(first);
            if (!mapped.written) {
                ++out.dropped.otherControllers;
                return;
            }
            addEvent(tables, track, mapped.type, channel, mapped.first, second);
            return;
        }
        case 0xC0:
            addEvent(tables, track, mus::EventType::controller, channel, 0, first);
            return;
        case 0xD0:
            ++out.dropped.channelPressure;
            return;
        default: {  // 0xE0, the pitch bend: 14 bits to 8, rounded
            unsigned value = first | (static_cast<unsigned>(second) << 7);
            unsigned bend = (value + 32) >> 6;
            addEvent(tables, track, mus::EventType::pitchBend, channel,
                     static_cast<std::uint8_t>(bend > largestBend ? largestBend : bend), 0);
            return;
        }
    }
}

// Reads one track into the tables; the tick at which it ends.
midi::SmfFault readTrack(const midi::SmfFile& file, midi::SmfCursor cursor, Tables& tables, TrackReading& track,
                         std::uint32_t& order, MusConversion& out) {
    std::uint64_t end = 0;
    while (cursor.next < cursor.end) {
        midi::SmfEvent event;
        midi::SmfFault fault = midi::nextEvent(cursor, event);
        if (fault != midi::SmfFault::none) return fault;
        track.tick += event.delta;
        end = track.tick;
        ++order;
        if (event.status < 0xF0) {
            takeChannelMessage(tables, track, event, out);
        } else if (event.status != midi::metaEvent) {
            ++out.dropped.systemExclusive;
        } else if (event.metaType == midi::metaEndOfTrack) {
            break;  // what follows it is not the track's
        } else if (event.metaType == midi::metaTempo && event.payloadLength >= 3 && !file.smpte) {
            std::uint32_t microseconds = (static_cast<std::uint32_t>(event.payload[0]) << 16) |
                                         (static_cast<std::uint32_t>(event.payload[1]) << 8) | event.payload[2];
            tables.tempos[tables.tempoCount++] = TempoChange{track.tick, order, track.number, microseconds};
        } else {
            ++out.dropped.metaEvents;
        }
    }
    out.endTick = std::max(out.endTick, end);
    return midi::SmfFault::none;
}

midi::SmfFault readTracks(const midi::SmfFile& file, Tables& tables, MusConversion& out) {
    midi::SmfTrackCursor tracks;
    midi::SmfCursor cursor;
    bool cutShort = false;
    std::uint32_t order = 0;
    std::uint16_t number = 0;
    while (midi::nextTrack(file, tracks, cursor, cutShort)) {
        out.trackCutShort = out.trackCutShort || cutShort;
        TrackReading track;
        track.number = number++;
        std::size_t start = tables.eventCount;
        midi::SmfFault fault = readTrack(file, cursor, tables, track, order, out);
        if (fault != midi::SmfFault::none) return fault;
        if (tables.eventCount > start) tables.runStarts[tables.runCount++] = start;
    }
    return midi::SmfFault::none;
}

// A time exactly, as whole seconds and a fraction rest / unit of one.
struct Moment {
    std::uint64_t seconds = 0;
    std::uint64_t rest = 0;
    std::uint64_t unit = 1;
};

// Adds count × step / unit seconds to moment, where step × unit fits in
// 64 bits: count is split at the unit so that no product overflows.
void advance(Moment& moment, std::uint64_t count, std::uint64_t step) {
    if (count < moment.unit) [[likely]] {  // one division, which gives both
        std::uint64_t fraction = moment.rest + count * step;
        moment.seconds += fraction / moment.unit;
        moment.rest = fraction % moment.unit;
        return;
    }
    std::uint64_t whole = count / moment.unit, part = count % moment.unit;
    std::uint64_t wholeSeconds = 0;
    if (__builtin_mul_overflow(whole, step, &wholeSeconds)) wholeSeconds = ~std::uint64_t{0} / 2;
    std::uint64_t fraction = moment.rest + part * step;
    moment.seconds += wholeSeconds + fraction / moment.unit;
    moment.rest = fraction % moment.unit;
}

// MIDI ticks to MUS ticks along the tempo map, exactly, rounded half up
// once; asked in ticks that never go back.
struct TimeLine {
    const midi::SmfFile* file;
    const TempoChange* tempos;
    std::size_t tempoCount;
    std::size_t nextTempo = 0;
    std::uint64_t tempoTick = 0;
    Moment atTempo{0, 0, 1};  // the time at tempoTick
    std::uint32_t tempo = defaultTempo;
};

TimeLine startTimeLine(const midi::SmfFile& file, const TempoChange* tempos, std::size_t tempoCount) {
    TimeLine line{&file, tempos, tempoCount};
    // A tick at the tempo is tempo µs over the ticks a quarter: the unit of
    // a second is 10^6 × ticks a quarter.
    line.atTempo.unit = std::uint64_t{1000000} * (file.smpte ? 1 : file.ticksPerQuarter);
    return line;
}

Moment momentAt(TimeLine& line, std::uint64_t tick) {
    const midi::SmfFile& file = *line.file;
    if (file.smpte) {
        // A tick is 1 / (frames a second × ticks a frame) s, code 29 being
        // 30000/1001 frames a second: 1001 / (frames × 1001 × ticks) s.
        std::uint64_t frames = file.framesPerSecond == 29 ? 30000 : std::uint64_t{file.framesPerSecond} * 1001;
        Moment moment{0, 0, frames * file.ticksPerFrame};
        advance(moment, tick, 1001);
        return moment;
    }
    while (line.nextTempo < line.tempoCount && line.tempos[line.nextTempo].tick <= tick) {
        const TempoChange& change = line.tempos[line.nextTempo++];
        advance(line.atTempo, change.tick - line.tempoTick, line.tempo);
        line.tempoTick = change.tick;
        line.tempo = change.microseconds;
    }
    Moment moment = line.atTempo;
    advance(moment, tick - line.tempoTick, line.tempo);
    return moment;
}

std::uint64_t musTickOf(const Moment& moment) {
    return moment.seconds * musTicksPerSecond + (2 * musTicksPerSecond * moment.rest + moment.unit) / (2 * moment.unit);
}

double errorInMilliseconds(const Moment& moment, std::uint64_t musTick) {
    // Both times from the moment's whole second, so that no precision goes.
    double exact = static_cast<double>(moment.rest) / static_cast<double>(moment.unit);
    double written =
        static_cast<double>(musTick - moment.seconds * musTicksPerSecond) / static_cast<double>(musTicksPerSecond);
    return (written > exact ? written - exact : exact - written) * 1000.0;
}

// What the writing of the score keeps by channel.
struct ChannelState {
    int lastVolume = -1;
    std::uint8_t program = 0;
    std::array<bool, 128> sounding{};
    bool used = false;
};

struct ScoreWriting {
    mus::ScoreBytes score;
    std::array<ChannelState, 16> channels{};
    std::array<bool, 256> instruments{};
};

void writeEvent(ScoreWriting& writing, const TimedEvent& event) {
    ChannelState& channel = writing.channels[event.channel];
    channel.used = true;
    std::uint8_t data[2] = {event.first, event.second};
    std::size_t length = 1;
    switch (event.type) {
        case mus::EventType::release:
            channel.sounding[event.first & 0x7F] = false;
            break;
        case mus::EventType::play:
            // The volume byte where it changes, and on a channel's first note.
            if (channel.lastVolume != event.second) {
                data[0] = static_cast<std::uint8_t>(event.first | mus::volumeFollows);
                length = 2;
                channel.lastVolume = event.second;
            }
            channel.sounding[event.first & 0x7F] = true;
            if (event.channel != percussionMusChannel) {
                writing.instruments[channel.program] = true;
            } else if (event.first >= lowestPercussionKey && event.first <= highestPercussionKey) {
                writing.instruments[percussionInstrumentBase + event.first] = true;
            }
            break;
        case mus::EventType::systemEvent:
            // All sounds off and all notes off end every note of the channel.
            if (event.first == 10 || event.first == 11) channel.sounding.fill(false);
            break;
        case mus::EventType::controller:
            if (event.first == 0) channel.program = event.second;
            length = 2;
            break;
        default:
            break;
    }
    mus::putEvent(writing.score, event.type, event.channel, data, length);
}

void finishFigures(const ScoreWriting& writing, MusConversion& out) {
    for (unsigned number = 0; number < writing.channels.size(); ++number) {
        const ChannelState& channel = writing.channels[number];
        if (!channel.used) continue;
        ++out.channels;
        if (number < percussionMusChannel) out.primaryChannels = static_cast<std::uint16_t>(number + 1);
        for (bool sounding : channel.sounding) out.notesSounding += sounding ? 1 : 0;
    }
    for (unsigned instrument = 0; instrument < writing.instruments.size(); ++instrument) {
        if (writing.instruments[instrument])
            out.instruments[out.instrumentCount++] = static_cast<std::uint16_t>(instrument);
    }
}

// The events in their order, each time ended by its delay; a leading rest
// as a release of key 0 at time 0; the score end last, with no delay.
void writeScore(const Tables& tables, TimeLine& line, MusConversion& out) {
    ScoreWriting writing;
    writing.score = mus::ScoreBytes{out.score, out.scoreRoom, 0, 0};
    std::size_t count = tables.eventCount;
    std::uint64_t endTick = std::max<std::uint64_t>(out.endTick, count > 0 ? tables.events[count - 1].tick : 0);
    // The time in hand: its MIDI tick, its exact moment and its MUS tick.
    std::uint64_t tick = count > 0 ? tables.events[0].tick : endTick;
    Moment moment = momentAt(line, tick);
    std::uint64_t musTick = musTickOf(moment);
    double error = errorInMilliseconds(moment, musTick);
    if (musTick > 0) {
        std::uint8_t channel = count > 0 ? tables.events[0].channel : 0;
        writeEvent(writing, TimedEvent{0, 0, 0, mus::EventType::release, channel, 0, 0});
        ++out.eventsWritten;
        if (musTick > 0xFFFFFFFFu) out.restTooLong = true;
        mus::endTime(writing.score, static_cast<std::uint32_t>(musTick));
    }
    for (std::size_t i = 0; i < count; ++i) {
        const TimedEvent& event = tables.events[i];
        out.largestErrorMs = std::max(out.largestErrorMs, error);
        writeEvent(writing, event);
        ++out.eventsWritten;
        std::uint64_t nextTick = i + 1 < count ? tables.events[i + 1].tick : endTick;
        if (nextTick == event.tick) continue;  // the time goes on, or the score end joins it
        Moment next = momentAt(line, nextTick);
        std::uint64_t nextMusTick = musTickOf(next);
        if (nextMusTick - musTick > 0xFFFFFFFFu) out.restTooLong = true;
        mus::endTime(writing.score, static_cast<std::uint32_t>(nextMusTick - musTick));
        musTick = nextMusTick;
        error = errorInMilliseconds(next, nextMusTick);
    }
    mus::putEvent(writing.score, mus::EventType::scoreEnd, 0, nullptr, 0);
    out.scoreLength = writing.score.length;
    finishFigures(writing, out);
}

// The events of the whole file in their order. Each track's events are in
// it already (their ticks never go back, and the releases that lead a
// tick come first), so the tracks are merged, two runs at a time.
void putInOrder(Tables& tables) {
    std::size_t count = tables.eventCount, runs = tables.runCount;
    if (runs < 2) return;  // one track, as format 0 has
    std::size_t* bounds = tables.runStarts;
    bounds[runs] = count;
    auto* scratch = static_cast<TimedEvent*>(resources::allocTable(count * sizeof(TimedEvent), "MidiEvents"));
    TimedEvent* from = tables.events;
    TimedEvent* to = scratch;
    for (std::size_t left = runs; left > 1; left = (left + 1) / 2) {
        std::size_t kept = 0;
        for (std::size_t first = 0; first < left; first += 2) {
            std::size_t begin = bounds[first], middle = bounds[std::min(first + 1, left)];
            std::size_t end = bounds[std::min(first + 2, left)];
            // std::merge takes from the first run on a tie: a track's order stays.
            std::merge(from + begin, from + middle, from + middle, from + end, to + begin, before);
            bounds[kept++] = begin;
        }
        bounds[kept] = count;
        std::swap(from, to);
    }
    if (from != tables.events) std::copy(from, from + count, tables.events);
    resources::releaseTable(scratch, count * sizeof(TimedEvent));
}

}  // namespace

midi::SmfFault convertToMus(const std::uint8_t* bytes, std::size_t length, MusConversion& out) {
    out = MusConversion{};
    midi::SmfFile file;
    midi::SmfFault fault = midi::openSmf(bytes, length, file);
    out.format = file.format;
    if (fault != midi::SmfFault::none) return fault;
    Tables tables;
    // Every event takes two bytes of a track at the least.
    tables.room = file.chunksLength / 2 + 2;
    tables.events = static_cast<TimedEvent*>(resources::allocTable(tables.room * sizeof(TimedEvent), "MidiEvents"));
    tables.tempos = static_cast<TempoChange*>(resources::allocTable(tables.room * sizeof(TempoChange), "MidiEvents"));
    tables.runRoom = std::size_t{file.trackCount} + 1;
    tables.runStarts =
        static_cast<std::size_t*>(resources::allocTable(tables.runRoom * sizeof(std::size_t), "MidiEvents"));
    fault = readTracks(file, tables, out);
    if (fault != midi::SmfFault::none) {
        releaseTables(tables);
        return fault;
    }
    std::sort(tables.tempos, tables.tempos + tables.tempoCount, tempoBefore);
    putInOrder(tables);
    // Each event takes at most three bytes and a delay of five, and the
    // leading rest and the score end eight more.
    out.scoreRoom = tables.eventCount * 8 + 16;
    out.score = static_cast<std::uint8_t*>(resources::allocTable(out.scoreRoom, "MusScore"));
    TimeLine line = startTimeLine(file, tables.tempos, tables.tempoCount);
    writeScore(tables, line, out);
    releaseTables(tables);
    return midi::SmfFault::none;
}

void releaseConversion(MusConversion& conversion) {
    resources::releaseTable(conversion.score, conversion.scoreRoom);
    conversion.score = nullptr;
    conversion.scoreRoom = 0;
}

}  // namespace convert
