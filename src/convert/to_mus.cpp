// A Standard MIDI File made a MUS score: every track's events on one time
// line from the tempo map, in the order the engines need, as MUS events on
// the MUS channels. The tracks are merged as they are read, straight into
// the score's bytes. The conversion keeps nothing of its own between
// calls: it works on the record it is given and the memory it takes for it.
#include <algorithm>
#include <array>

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
constexpr std::uint64_t largestDelay = 0xFFFFFFFFu;  // the 32 bits an engine reads

// How a track's next event takes part in the merge. A release that opens
// its track's events at a time leads that time; a tempo change, like a
// dropped event, lets the releases after it lead still. The roles that
// lead come first.
enum class Role : std::uint8_t { release, tempo, other, ended };

// The MUS event of a MIDI controller number: the other way's tables read
// backwards, once.
struct Mapped {
    bool written;
    mus::EventType type;
    std::uint8_t first;
};

inline constexpr auto controllerMap = [] {
    std::array<Mapped, 128> map{};
    for (std::size_t i = 1; i < translation::controllerNumbers.size(); ++i)
        map[translation::controllerNumbers[i]] = {true, mus::EventType::controller, static_cast<std::uint8_t>(i)};
    for (std::size_t i = 0; i < translation::systemControllers.size(); ++i)
        map[translation::systemControllers[i]] = {true, mus::EventType::systemEvent,
                                                  static_cast<std::uint8_t>(translation::firstSystemEvent + i)};
    return map;
}();

// One track as the merge reads it: its next event to be written (or its
// next tempo change), read ahead of the time in hand.
struct TrackStream {
    midi::SmfCursor cursor;
    std::uint64_t tick = 0;  // of the next event; once ended, of the track's end
    Role role = Role::other;
    mus::EventType type = mus::EventType::release;
    std::uint8_t channel = 0;  // MUS
    std::uint8_t first = 0;
    std::uint8_t second = 0;
    std::uint32_t tempo = 0;
    midi::SmfEvent read;  // the event last read, kept here so that no read starts it afresh
};

// A channel message as the MUS event it becomes; false for one dropped,
// which is counted.
bool takeChannelMessage(TrackStream& track, const midi::SmfEvent& event, DroppedEvents& dropped) {
    // MIDI channel 9 (percussion) and 15 change places: the swap the other
    // way makes, which is its own inverse.
    track.channel = midiChannelOf(event.status & 0x0Fu);
    track.first = event.data[0];
    track.second = event.data[1];
    track.role = Role::other;
    switch (event.status & 0xF0) {
        case 0x80:
            track.type = mus::EventType::release;
            track.role = Role::release;
            return true;
        case 0x90:
            // A note-on of velocity 0 is a release.
            track.type = track.second == 0 ? mus::EventType::release : mus::EventType::play;
            if (track.second == 0) track.role = Role::release;
            return true;
        case 0xA0:
            ++dropped.keyPressure;
            return false;
        case 0xB0: {
            Mapped mapped = controllerMap[track.first & 0x7F];
            if (!mapped.written) {
                ++dropped.otherControllers;
                return false;
            }
            track.type = mapped.type;
            track.first = mapped.first;
            return true;
        }
        case 0xC0:
            track.type = mus::EventType::controller;
            track.second = track.first;
            track.first = 0;
            return true;
        case 0xD0:
            ++dropped.channelPressure;
            return false;
        default: {  // 0xE0, the pitch bend: 14 bits to 8, rounded
            unsigned value = track.first | (static_cast<unsigned>(track.second) << 7);
            unsigned bend = (value + 32) >> 6;
            track.type = mus::EventType::pitchBend;
            track.first = static_cast<std::uint8_t>(bend > largestBend ? largestBend : bend);
            track.second = 0;
            return true;
        }
    }
}

// Reads the track on to its next event that is written or changes the
// tempo, counting the dropped ones; at its End of Track, or its chunk's
// end, it has ended.
midi::SmfFault readAhead(TrackStream& track, bool smpte, DroppedEvents& dropped) {
    midi::SmfEvent& event = track.read;
    while (track.cursor.next < track.cursor.end) {
        midi::SmfFault fault = midi::nextEvent(track.cursor, event);
        if (fault != midi::SmfFault::none) [[unlikely]]
            return fault;
        track.tick += event.delta;
        if (event.status < 0xF0) {
            if (takeChannelMessage(track, event, dropped)) return midi::SmfFault::none;
        } else if (event.status != midi::metaEvent) {
            ++dropped.systemExclusive;
        } else if (event.metaType == midi::metaEndOfTrack) {
            break;  // what follows it is not the track's
        } else if (event.metaType == midi::metaTempo && event.payloadLength >= 3 && !smpte) {
            track.role = Role::tempo;
            track.tempo = (static_cast<std::uint32_t>(event.payload[0]) << 16) |
                          (static_cast<std::uint32_t>(event.payload[1]) << 8) | event.payload[2];
            return midi::SmfFault::none;
        } else {
            ++dropped.metaEvents;
        }
    }
    track.role = Role::ended;
    return midi::SmfFault::none;
}

// A time exactly, as whole seconds and a fraction rest / unit, which may
// hold whole seconds too.
struct Moment {
    std::uint64_t seconds = 0;
    std::uint64_t rest = 0;
    std::uint64_t unit = 1;
};

// The fraction of a moment is carried into whole seconds only once it
// passes this, so that most steps take no division: 280 times it, and a
// unit, still fit in 64 bits, as the rounding to MUS ticks asks.
constexpr std::uint64_t largestRest = std::uint64_t{1} << 55;

// Adds count × step / unit seconds to moment, where step × unit fits in
// 60 bits: count is split at the unit so that no product overflows.
void advance(Moment& moment, std::uint64_t count, std::uint64_t step) {
    if (count < moment.unit) [[likely]] {
        moment.rest += count * step;
        if (moment.rest >= largestRest) [[unlikely]] {
            moment.seconds += moment.rest / moment.unit;
            moment.rest %= moment.unit;
        }
        return;
    }
    std::uint64_t whole = count / moment.unit, part = count % moment.unit;
    std::uint64_t wholeSeconds = 0;
    if (__builtin_mul_overflow(whole, step, &wholeSeconds)) wholeSeconds = ~std::uint64_t{0} / 2;
    std::uint64_t fraction = moment.rest + part * step;
    moment.seconds += wholeSeconds + fraction / moment.unit;
    moment.rest = fraction % moment.unit;
}

// The MIDI time in hand as an exact moment, moved on tick by tick along
// the tempo map; the step is the seconds of a tick times the unit.
struct TimeLine {
    std::uint64_t tick = 0;
    Moment moment;
    std::uint64_t step = defaultTempo;
};

TimeLine startTimeLine(const midi::SmfFile& file) {
    TimeLine line;
    if (file.smpte) {
        // A tick is 1 / (frames a second × ticks a frame) s, code 29 being
        // 30000/1001 frames a second: 1001 / (frames × 1001 × ticks) s.
        std::uint64_t frames = file.framesPerSecond == 29 ? 30000 : std::uint64_t{file.framesPerSecond} * 1001;
        line.moment.unit = frames * file.ticksPerFrame;
        line.step = 1001;
    } else {
        // A tick at the tempo is tempo µs over the ticks a quarter.
        line.moment.unit = std::uint64_t{1000000} * file.ticksPerQuarter;
    }
    return line;
}

void moveTo(TimeLine& line, std::uint64_t tick) {
    advance(line.moment, tick - line.tick, line.step);
    line.tick = tick;
}

std::uint64_t musTickOf(const Moment& moment) {
    return moment.seconds * musTicksPerSecond + (2 * musTicksPerSecond * moment.rest + moment.unit) / (2 * moment.unit);
}

// How far a MUS tick lies from the moment it was rounded from, in units of
// 1 / (140 × the moment's unit) s: |(k − 140 s) × unit − 140 × rest|, where
// k − 140 s, the rounded fraction, lies within 0 to 140.
std::uint64_t roundingError(const Moment& moment, std::uint64_t musTick) {
    std::uint64_t written = (musTick - moment.seconds * musTicksPerSecond) * moment.unit;
    std::uint64_t exact = musTicksPerSecond * moment.rest;
    return written > exact ? written - exact : exact - written;
}

double inMilliseconds(std::uint64_t error, std::uint64_t unit) {
    return static_cast<double>(error) * 1000.0 / static_cast<double>(musTicksPerSecond * unit);
}

// What the writing of the score keeps, by channel where it is the
// channel's: each in a table of its own, so that a channel is an index.
constexpr std::uint8_t noVolume = 0xFF;  // above every data byte
inline constexpr auto noVolumes = [] {
    std::array<std::uint8_t, 16> volumes{};
    volumes.fill(noVolume);
    return volumes;
}();

struct ScoreWriting {
    mus::ScoreBytes score;
    std::uint32_t usedChannels = 0;  // a bit a channel
    std::array<std::uint8_t, 16> lastVolume = noVolumes;
    std::array<std::uint8_t, 16> program{};
    std::array<std::array<bool, 128>, 16> sounding{};
    std::array<bool, 256> instruments{};
    bool begun = false;              // an event is written
    std::uint64_t timeTick = 0;      // the MIDI tick of the time last written
    std::uint64_t musTick = 0;       // and its MUS tick
    std::uint64_t largestError = 0;  // of a time written, as roundingError gives it
};

void writeEvent(ScoreWriting& writing, mus::EventType type, std::uint8_t channel, std::uint8_t first,
                std::uint8_t second) {
    writing.usedChannels |= 1u << channel;
    std::uint8_t data = first;
    std::size_t length = 1;
    switch (type) {
        case mus::EventType::release:
            writing.sounding[channel][first & 0x7F] = false;
            break;
        case mus::EventType::play:
            // The volume byte where it changes, and on a channel's first note.
            if (writing.lastVolume[channel] != second) {
                data = static_cast<std::uint8_t>(first | mus::volumeFollows);
                length = 2;
                writing.lastVolume[channel] = second;
            }
            writing.sounding[channel][first & 0x7F] = true;
            if (channel != percussionMusChannel) {
                writing.instruments[writing.program[channel]] = true;
            } else if (first >= lowestPercussionKey && first <= highestPercussionKey) {
                writing.instruments[percussionInstrumentBase + first] = true;
            }
            break;
        case mus::EventType::systemEvent:
            // All sounds off and all notes off end every note of the channel.
            if (first == 10 || first == 11) writing.sounding[channel].fill(false);
            break;
        case mus::EventType::controller:
            if (first == 0) writing.program[channel] = second;
            length = 2;
            break;
        default:
            break;
    }
    mus::putEvent(writing.score, type, channel, data, second, length);
}

// Ends the time last written with the delay to the MUS tick given.
void endTimeAt(ScoreWriting& writing, std::uint64_t musTick, MusConversion& out) {
    std::uint64_t delay = musTick - writing.musTick;
    if (delay > largestDelay) out.restTooLong = true;
    mus::endTime(writing.score, static_cast<std::uint32_t>(delay));
    writing.musTick = musTick;
}

// Opens the time in hand for an event of the channel given, where it is
// not open yet: the time before it ends with its delay; a score whose first
// event lies after 0 starts with a release of key 0 on that channel, which
// carries the leading rest (a score cannot start with a delay).
void openTime(ScoreWriting& writing, const TimeLine& line, std::uint8_t channel, MusConversion& out) {
    std::uint64_t musTick = musTickOf(line.moment);
    if (!writing.begun && musTick > 0) {
        writeEvent(writing, mus::EventType::release, channel, 0, 0);
        ++out.eventsWritten;
    }
    if (writing.begun || musTick > 0) endTimeAt(writing, musTick, out);
    writing.begun = true;
    writing.timeTick = line.tick;
    writing.largestError = std::max(writing.largestError, roundingError(line.moment, musTick));
}

// A tempo change at the time in hand holds after it: of several, the last
// in track order, then file order.
struct TempoAtTime {
    bool changed = false;
    std::size_t track = 0;
    std::uint32_t tempo = 0;
};

// Writes the track's next event, or keeps its tempo change, and reads on.
midi::SmfFault takeNext(TrackStream& track, std::size_t number, ScoreWriting& writing, const TimeLine& line,
                        TempoAtTime& tempo, bool smpte, MusConversion& out) {
    if (track.role == Role::tempo) {
        if (!tempo.changed || number >= tempo.track) tempo = TempoAtTime{true, number, track.tempo};
    } else {
        if (!writing.begun || writing.timeTick != line.tick) openTime(writing, line, track.channel, out);
        writeEvent(writing, track.type, track.channel, track.first, track.second);
        ++out.eventsWritten;
    }
    return readAhead(track, smpte, out.dropped);
}

// The tracks still to be read, by the tick of their next event, then by
// their number. A few tracks are kept in a queue in that order, the ones
// at the earliest tick at its front, put back in by their next ticks once
// their events there are written. Many are kept in a tree of matches whose
// leaves are the tracks in order, each node holding the earlier track of
// its two halves, so that the root holds the earliest and the tracks at
// its tick are found in order from it; a track's tick is changed, then its
// path from the root settled.
constexpr std::uint64_t trackEnded = ~std::uint64_t{0};
constexpr std::size_t mostTracksQueued = 32;

struct TrackOrder {
    std::uint64_t* ticks = nullptr;  // by track, and one more, ended, for the leaves past the last
    std::uint32_t* nodes = nullptr;  // in the tree, node 1 the root, the leaves from `leaves` on;
                                     // in the queue, the tracks that go on, in order
    std::size_t leaves = 1;          // a power of two
    bool queued = true;              // few tracks: no tree
    std::size_t queueLength = 0;
    std::uint64_t others = trackEnded;  // queued: the earliest tick after the tracks found at theirs
};

std::uint32_t earlierOf(const TrackOrder& order, std::uint32_t left, std::uint32_t right) {
    return order.ticks[right] < order.ticks[left] ? right : left;  // on a tie either: only the tick counts
}

bool queuedBefore(const TrackOrder& order, std::uint32_t a, std::uint32_t b) {
    return order.ticks[a] != order.ticks[b] ? order.ticks[a] < order.ticks[b] : a < b;
}

// Puts the track into the queue's tracks at from, at its place among them.
void putInPlace(const TrackOrder& order, std::uint32_t* from, std::size_t& length, std::uint32_t track) {
    std::size_t at = length++;
    for (; at > 0 && queuedBefore(order, track, from[at - 1]); --at) from[at] = from[at - 1];
    from[at] = track;
}

void buildOrder(TrackOrder& order, std::size_t count) {
    order.queued = count <= mostTracksQueued;
    if (order.queued) {
        for (std::uint32_t track = 0; track < count; ++track)
            if (order.ticks[track] != trackEnded) putInPlace(order, order.nodes, order.queueLength, track);
        return;
    }
    for (std::size_t leaf = 0; leaf < order.leaves; ++leaf)
        order.nodes[order.leaves + leaf] = static_cast<std::uint32_t>(leaf < count ? leaf : count);
    for (std::size_t node = order.leaves - 1; node >= 1; --node)
        order.nodes[node] = earlierOf(order, order.nodes[2 * node], order.nodes[2 * node + 1]);
}

std::uint64_t earliestTick(const TrackOrder& order) {
    if (order.queued) return order.queueLength > 0 ? order.ticks[order.nodes[0]] : trackEnded;
    return order.ticks[order.nodes[1]];
}

// The tracks whose next event is at tick, the earliest, in order: the
// queue's front, or the nodes of the tree that hold such a track, walked
// from the root, the left half first.
std::size_t tracksAt(TrackOrder& order, std::uint64_t tick, std::uint32_t* found) {
    std::size_t count = 0;
    if (order.queued) {
        while (count < order.queueLength && order.ticks[order.nodes[count]] == tick) {
            found[count] = order.nodes[count];
            ++count;
        }
        order.others = count < order.queueLength ? order.ticks[order.nodes[count]] : trackEnded;
        return count;
    }
    std::size_t stack[2 * 17];  // two a level at the most, 17 levels for 65536 leaves
    std::size_t depth = 0;
    stack[depth++] = 1;
    while (depth > 0) {
        std::size_t node = stack[--depth];
        if (order.ticks[order.nodes[node]] != tick) continue;
        if (node >= order.leaves) {
            found[count++] = static_cast<std::uint32_t>(node - order.leaves);
        } else {
            stack[depth++] = 2 * node + 1;
            stack[depth++] = 2 * node;
        }
    }
    return count;
}

// Settling in the tree: each found track's path from its leaf to the root.
[[gnu::noinline]] void settlePaths(TrackOrder& order, const std::uint32_t* found, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t node = (order.leaves + found[i]) / 2; node >= 1; node /= 2)
            order.nodes[node] = earlierOf(order, order.nodes[2 * node], order.nodes[2 * node + 1]);
    }
}

// The tracks found at a tick, their ticks changed, settled: in the queue,
// the ones that go on merged back among the others by their next ticks.
void settle(TrackOrder& order, const std::uint32_t* found, std::size_t count) {
    if (!order.queued) [[unlikely]] {
        settlePaths(order, found, count);
        return;
    }
    std::uint32_t back[mostTracksQueued];
    std::size_t backLength = 0;
    for (std::size_t i = 0; i < count; ++i)
        if (order.ticks[found[i]] != trackEnded) putInPlace(order, back, backLength, found[i]);
    std::uint32_t* queue = order.nodes;
    std::size_t from = count, to = 0, length = order.queueLength;
    for (std::size_t i = 0; i < backLength;) {
        if (from < length && queuedBefore(order, queue[from], back[i])) {
            queue[to++] = queue[from++];
        } else {
            queue[to++] = back[i++];
        }
    }
    // The rest is in place unless a track that ended left the queue.
    if (to != from) {
        while (from < length) queue[to++] = queue[from++];
    }
    order.queueLength = to + (length - from);
}

// The tables of one conversion, taken for it and given back by releaseTables.
struct Tables {
    TrackStream* tracks = nullptr;
    TrackOrder order;
    std::uint32_t* atTime = nullptr;  // the tracks with events at the time in hand, in order
    std::size_t count = 0;
    std::size_t size = 0;  // of the memory taken
};

std::size_t leavesFor(std::size_t count) {
    std::size_t leaves = 1;
    while (leaves < count) leaves *= 2;
    return leaves;
}

Tables takeTables(std::size_t count) {
    Tables tables;
    tables.count = count;
    tables.order.leaves = leavesFor(count);
    std::size_t tracksBytes = count * sizeof(TrackStream), ticksBytes = (count + 1) * sizeof(std::uint64_t);
    std::size_t nodesBytes = 2 * tables.order.leaves * sizeof(std::uint32_t);
    tables.size = tracksBytes + ticksBytes + nodesBytes + count * sizeof(std::uint32_t);
    auto* memory = static_cast<unsigned char*>(resources::allocTable(tables.size, "MidiTracks"));
    tables.tracks = reinterpret_cast<TrackStream*>(memory);
    tables.order.ticks = reinterpret_cast<std::uint64_t*>(memory + tracksBytes);
    tables.order.nodes = reinterpret_cast<std::uint32_t*>(memory + tracksBytes + ticksBytes);
    tables.atTime = reinterpret_cast<std::uint32_t*>(memory + tracksBytes + ticksBytes + nodesBytes);
    return tables;
}

void releaseTables(Tables& tables) {
    resources::releaseTable(tables.tracks, tables.size);
    tables = Tables{};
}

// The track chunks the file holds, at most the header's count; whether one
// runs past the file's end.
std::size_t countTracks(const midi::SmfFile& file, bool& cutShort) {
    midi::SmfTrackCursor tracks;
    midi::SmfCursor cursor;
    std::size_t count = 0;
    bool shortened = false;
    while (midi::nextTrack(file, tracks, cursor, shortened)) {
        cutShort = cutShort || shortened;
        ++count;
    }
    return count;
}

// A track's place in the order of the tracks: the tick of its next event,
// or none once it has ended.
std::uint64_t nextTickOf(const TrackStream& track) { return track.role == Role::ended ? trackEnded : track.tick; }

// Writes the track's events at tick while their roles lie below `below`
// (the ones that lead, or all), reading on.
midi::SmfFault takeEventsAt(TrackStream& track, std::uint32_t number, std::uint64_t tick, Role below,
                            ScoreWriting& writing, const TimeLine& line, TempoAtTime& tempo, bool smpte,
                            MusConversion& out) {
    while (track.tick == tick && track.role < below) {
        midi::SmfFault fault = takeNext(track, number, writing, line, tempo, smpte, out);
        if (fault != midi::SmfFault::none) return fault;
    }
    return midi::SmfFault::none;
}

// Every track started: its first event read ahead, and the order built.
midi::SmfFault startTracks(const midi::SmfFile& file, Tables& tables, DroppedEvents& dropped) {
    midi::SmfTrackCursor chunks;
    bool cutShort = false;
    for (std::uint32_t number = 0; number < tables.count; ++number) {
        TrackStream& track = tables.tracks[number];
        track = TrackStream{};
        midi::nextTrack(file, chunks, track.cursor, cutShort);
        midi::SmfFault fault = readAhead(track, file.smpte, dropped);
        if (fault != midi::SmfFault::none) return fault;
        tables.order.ticks[number] = nextTickOf(track);
    }
    tables.order.ticks[tables.count] = trackEnded;
    buildOrder(tables.order, tables.count);
    return midi::SmfFault::none;
}

// A track alone at the time in hand, and at every time after that comes
// before the other tracks' next events: alone, its events at a time keep
// their file order, which has its leading releases first.
midi::SmfFault writeTrackAlone(TrackStream& track, std::uint32_t number, std::uint64_t othersTick,
                               ScoreWriting& writing, TimeLine& line, bool smpte, MusConversion& out) {
    do {
        std::uint64_t tick = track.tick;
        moveTo(line, tick);
        TempoAtTime tempo;
        midi::SmfFault fault = takeEventsAt(track, number, tick, Role::ended, writing, line, tempo, smpte, out);
        if (fault != midi::SmfFault::none) return fault;
        if (tempo.changed) line.step = tempo.tempo;
    } while (track.role != Role::ended && track.tick < othersTick);
    return midi::SmfFault::none;
}

// The events of one time: the tracks at it in their order; first the
// releases that open each track's events there, track by track, then the
// rest of each track, so that a release in one track never ends a note
// that another plays at that time. A format 0 file keeps its order.
midi::SmfFault writeTime(Tables& tables, ScoreWriting& writing, TimeLine& line, bool smpte, MusConversion& out) {
    std::uint64_t tick = earliestTick(tables.order);
    std::size_t count = tracksAt(tables.order, tick, tables.atTime);
    if (count == 1) {
        // Queued, the others' earliest tick is known: the track goes on
        // alone until then.
        std::uint32_t number = tables.atTime[0];
        TrackStream& track = tables.tracks[number];
        midi::SmfFault fault =
            writeTrackAlone(track, number, tables.order.queued ? tables.order.others : 0, writing, line, smpte, out);
        if (fault != midi::SmfFault::none) return fault;
        tables.order.ticks[number] = nextTickOf(track);
        settle(tables.order, tables.atTime, 1);
        return midi::SmfFault::none;
    }
    moveTo(line, tick);
    TempoAtTime tempo;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t number = tables.atTime[i];
        midi::SmfFault fault =
            takeEventsAt(tables.tracks[number], number, tick, Role::other, writing, line, tempo, smpte, out);
        if (fault != midi::SmfFault::none) return fault;
    }
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t number = tables.atTime[i];
        midi::SmfFault fault =
            takeEventsAt(tables.tracks[number], number, tick, Role::ended, writing, line, tempo, smpte, out);
        if (fault != midi::SmfFault::none) return fault;
        tables.order.ticks[number] = nextTickOf(tables.tracks[number]);
    }
    settle(tables.order, tables.atTime, count);
    if (tempo.changed) line.step = tempo.tempo;
    return midi::SmfFault::none;
}

void finishFigures(const ScoreWriting& writing, MusConversion& out) {
    for (unsigned channel = 0; channel < writing.sounding.size(); ++channel) {
        if ((writing.usedChannels & (1u << channel)) == 0) continue;
        ++out.channels;
        if (channel < percussionMusChannel) out.primaryChannels = static_cast<std::uint16_t>(channel + 1);
        for (bool sounding : writing.sounding[channel]) out.notesSounding += sounding ? 1 : 0;
    }
    for (unsigned instrument = 0; instrument < writing.instruments.size(); ++instrument) {
        if (writing.instruments[instrument])
            out.instruments[out.instrumentCount++] = static_cast<std::uint16_t>(instrument);
    }
}

// The score end, with no delay, at the latest track end: after a delay
// from the time last written, or after a leading rest when nothing is.
void endScore(const Tables& tables, ScoreWriting& writing, TimeLine& line, MusConversion& out) {
    // A track ends at its End of Track, or at its last event of any kind.
    for (std::size_t i = 0; i < tables.count; ++i) out.endTick = std::max(out.endTick, tables.tracks[i].tick);
    moveTo(line, out.endTick);
    if (!writing.begun) {
        openTime(writing, line, 0, out);
        writing.largestError = 0;  // no event is written at it
    } else if (writing.timeTick != out.endTick) {
        endTimeAt(writing, musTickOf(line.moment), out);
    }
    mus::putEvent(writing.score, mus::EventType::scoreEnd, 0, 0, 0, 0);
    out.scoreLength = writing.score.length;
    out.largestErrorMs = inMilliseconds(writing.largestError, line.moment.unit);
    finishFigures(writing, out);
}

// The first damaged event in file order, which the message names: the
// merge meets a file's faults in the order of their times.
midi::SmfFault firstFaultInFile(const midi::SmfFile& file) {
    midi::SmfTrackCursor chunks;
    midi::SmfCursor cursor;
    bool cutShort = false;
    while (midi::nextTrack(file, chunks, cursor, cutShort)) {
        while (cursor.next < cursor.end) {
            midi::SmfEvent event;
            midi::SmfFault fault = midi::nextEvent(cursor, event);
            if (fault != midi::SmfFault::none) return fault;
            if (event.status == midi::metaEvent && event.metaType == midi::metaEndOfTrack) break;
        }
    }
    return midi::SmfFault::none;
}

midi::SmfFault writeScore(const midi::SmfFile& file, Tables& tables, MusConversion& out) {
    midi::SmfFault fault = startTracks(file, tables, out.dropped);
    ScoreWriting writing;
    writing.score = mus::ScoreBytes{out.score, out.scoreRoom, 0, 0};
    TimeLine line = startTimeLine(file);
    while (fault == midi::SmfFault::none && earliestTick(tables.order) != trackEnded)
        fault = writeTime(tables, writing, line, file.smpte, out);
    if (fault != midi::SmfFault::none) return firstFaultInFile(file);
    endScore(tables, writing, line, out);
    return midi::SmfFault::none;
}

}  // namespace

midi::SmfFault convertToMus(const std::uint8_t* bytes, std::size_t length, MusConversion& out) {
    out = MusConversion{};
    midi::SmfFile file;
    midi::SmfFault fault = midi::openSmf(bytes, length, file);
    out.format = file.format;
    if (fault != midi::SmfFault::none) return fault;
    out.tracksNamed = file.trackCount;
    out.tracksRead = countTracks(file, out.trackCutShort);
    Tables tables = takeTables(out.tracksRead);
    // Every event takes two bytes of a track at the least, and at most
    // three bytes of the score and a delay of five; the leading rest and
    // the score end take eight more.
    out.scoreRoom = (file.chunksLength / 2) * 8 + 16;
    out.score = static_cast<std::uint8_t*>(resources::allocTable(out.scoreRoom, "MusScore"));
    fault = writeScore(file, tables, out);
    releaseTables(tables);
    if (fault != midi::SmfFault::none) releaseConversion(out);
    return fault;
}

void releaseConversion(MusConversion& conversion) {
    resources::releaseTable(conversion.score, conversion.scoreRoom);
    conversion.score = nullptr;
    conversion.scoreRoom = 0;
}

}  // namespace convert
