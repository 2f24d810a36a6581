// The channel passes: one track per MUS channel, in channel order. A pass
// decodes the whole score and writes its own channel's events; in normal
// mode it also makes the tracks of the channels after its own, held until
// their passes, which then only write them. Owns each pass's state.
#include <array>

#include "convert/convert.h"
#include "convert/decoder.h"
#include "convert/listing.h"
#include "convert/translation.h"
#include "midi/midi.h"
#include "mus/mus.h"
#include "platform/platform.h"
#include "runstate/runstate.h"

namespace convert {
namespace {

constexpr int escapeKey = 27;

// The MIDI time of each channel's last event on its track: a track's
// delta times count from it.
std::array<std::uint32_t, channelCount> lastTimes{};
// Tracks made ahead of their pass, complete: the pass only writes them.
std::array<bool, channelCount> trackReady{};
// Kept from pass to pass of a conversion, as the decoding of every pass
// leaves it for the next.
VelocityTable velocities{};

// The pass in progress.
struct PassState {
    unsigned channel = 0;
    // Polls of the keyboard to let pass before the next: the first looks.
    unsigned pollsToPass = 1;
};
PassState pass;

// The reports of the score in order, which every pass shows: kept from the
// first pass for the passes that only write their held track.
constexpr std::size_t largestEventCount = 65535;  // every event takes a byte
SCORVERT_LARGE_BUFFER std::array<std::uint8_t, largestEventCount> reportKeys;
std::uint32_t reportCount = 0;

[[gnu::noinline]] void readWaitingKey() {
    if (platform::readKey() != escapeKey) return;
    runState.halted = true;
    showHalt();
}

[[gnu::noinline]] void askKeyboard() {
    platform::KeyPoll poll = platform::pollKeyboard();
    pass.pollsToPass = poll.pollsToPass;
    if (poll.keyWaiting) readWaitingKey();
}

// Most polls only count down to the next look at the keyboard.
[[gnu::always_inline]] inline void pollKeyboard() {
    if (--pass.pollsToPass == 0) askKeyboard();
}

[[gnu::always_inline]] inline std::uint32_t deltaTime(unsigned channel, std::uint32_t musTime) {
    std::uint32_t midiTime = midiTimeOf(musTime);
    std::uint32_t delta = midiTime - lastTimes[channel];
    lastTimes[channel] = midiTime;
    return delta;
}

// The score end ends every track of the pass that is open; it never opens one.
[[gnu::noinline]] void endTracks(std::uint32_t musTime) {
    for (unsigned channel = 0; channel < channelCount; ++channel) {
        if (midi::trackTakesEvents(channel)) midi::endTrack(channel, deltaTime(channel, musTime));
    }
}

// An event goes to its channel's track, which drops it unless the pass
// makes the track; the delta times of a track count only its own events.
template <unsigned key>
[[gnu::always_inline]] inline void emitEvent(const midi::TrackRoutes& routes, const ScoreEvent& event) {
    if constexpr (isScoreEnd(key)) {
        endTracks(event.time);
    } else {
        midi::Message message = translateEvent<key>(event);
        if (message.length == 0) return;
        std::uint32_t delta = deltaTime(event.channel, event.time);
        if constexpr (isNote(key)) {
            if (event.velocityAwaited) [[unlikely]] {
                midi::putNoteAwaitingVelocity(routes, event.channel, delta, message);
                return;
            }
        }
        midi::putTrackEvent(routes, event.channel, delta, message);
    }
}

// In normal mode, and in verbose mode once the listing's reader has gone, a
// pass holds the tracks of the later channels not yet made. The routes of
// its events to their tracks are the pass's to hand to the writer.
const midi::TrackRoutes& startPass(unsigned channel) {
    pass = PassState{};
    pass.channel = channel;
    const midi::TrackRoutes& routes = midi::startTracks();
    midi::makeOwnTrack(channel);
    lastTimes[channel] = 0;
    if (runState.verbose && !platform::consoleQuiet()) return routes;
    for (unsigned later = channel + 1; later < channelCount; ++later) {
        if (trackReady[later]) continue;
        midi::startHeldTrack(later);
        lastTimes[later] = 0;
    }
    return routes;
}

// The whole score is decoded: the held notes whose velocity was awaited,
// held with the starting velocity, get what the score leaves their channel.
void keepHeldTracks() {
    for (unsigned channel = pass.channel + 1; channel < channelCount; ++channel) {
        if (!midi::trackHeld(channel)) continue;
        std::uint8_t velocity = dataByte(lastVelocity(velocities, channel));
        if (velocity != dataByte(startingVelocity)) midi::setAwaitedVelocities(channel, velocity);
        trackReady[channel] = true;
    }
    settleVelocities(velocities);
}

void recordReport(std::uint8_t key) {
    if (pass.channel == 0) reportKeys[reportCount++] = key;
}

// A halt, or a score without its end, leaves the track to be ended here.
void endPassTrack() {
    if (midi::trackHasEvents(pass.channel) && !midi::trackEnded(pass.channel)) midi::putEvent(0, midi::endOfTrack);
    midi::finishTrackOutput();
}

// The per-event path is one loop, with every call on it inlined but the
// rare ones: it runs once for every event of the score. The listing is made
// only where it is shown, and the keyboard polled only where there is one.
template <bool listing, bool keyboard>
void decodingPass(unsigned channel, std::uint32_t scoreLength) {
    const midi::TrackRoutes& routes = startPass(channel);
    showPassStart(channel);
    midi::beginTrackOutput();
    decodeScore(
        scoreLength, velocities, [&routes](auto key, const ScoreEvent& event) __attribute__((always_inline)) {
            if constexpr (listing || isReported(key)) showEvent(event);
            if constexpr (isReported(key)) recordReport(key);
            emitEvent<key>(routes, event);
            if constexpr (keyboard) {
                pollKeyboard();
                return !runState.halted;
            }
            return true;
        });
    if (!runState.halted) keepHeldTracks();
    endPassTrack();
}

void decodingPass(unsigned channel, std::uint32_t scoreLength) {
    // Without a keyboard nothing can be waiting: the poll is left out.
    bool keyboard = platform::keyboardPresent();
    if (runState.verbose) {
        keyboard ? decodingPass<true, true>(channel, scoreLength) : decodingPass<true, false>(channel, scoreLength);
    } else {
        keyboard ? decodingPass<false, true>(channel, scoreLength) : decodingPass<false, false>(channel, scoreLength);
    }
}

// A pass whose track was made ahead shows what a decoding pass shows and
// writes the held track; the keyboard is looked at after its last event.
void heldPass(unsigned channel) {
    pass = PassState{};
    pass.channel = channel;
    showPassStart(channel);
    for (std::uint32_t i = 0; i < reportCount; ++i) showReport(reportKeys[i]);
    midi::beginTrackOutput();
    if (midi::trackHasEvents(channel)) {
        midi::openTrack();
        midi::putHeldTrack(channel);
    }
    endPassTrack();
    pollKeyboard();
}

}  // namespace

void checkForHalt() {
    if (platform::pollKeyboard().keyWaiting) readWaitingKey();
}

void listScore(std::uint32_t scoreLength) {
    mus::loadScore(mus::ScoreReading::everyPass);
    startVelocities(velocities);
    decodeScore(scoreLength, velocities, [](auto, const ScoreEvent& event) {
        showEvent(event);
        return true;
    });
    mus::releaseScore();
}

void convertChannels(std::uint32_t scoreLength) {
    // In normal mode the first pass holds every later track, where the store
    // holds them all: it alone reads the score.
    bool onePass = !runState.verbose && midi::storeHoldsEveryScore();
    mus::loadScore(onePass ? mus::ScoreReading::onePass : mus::ScoreReading::everyPass);
    startVelocities(velocities);
    midi::clearHeldTracks();
    trackReady.fill(false);
    reportCount = 0;
    if (progressShown()) showProgressBar();
    for (unsigned channel = 0; channel < channelCount && !runState.halted; ++channel) {
        if (trackReady[channel]) {
            heldPass(channel);
        } else {
            decodingPass(channel, scoreLength);
        }
    }
    mus::releaseScore();
    if (progressShown()) showAllDone();
}

}  // namespace convert
