// The tracks a channel pass makes: where each track's events go (the output
// buffer, the store of held tracks, or nowhere) and what each has had. The
// events that fit where their track's room stands are stored by the inline
// putTrackEvent; the rest come here.
#include "midi/internal.h"
#include "midi/midi.h"

namespace midi {
namespace {

enum class Making : std::uint8_t {
    none,  // not made by the pass, or dropped from the store
    own,   // the pass's own track, to the file
    held,  // held ahead of its pass
};

struct TrackState {
    Making making = Making::none;
    bool thisPass = false;  // made, or held, by the pass in progress
    bool hasEvents = false;
    bool ended = false;  // it has its end-of-track event
};
std::array<TrackState, channelTrackCount> tracks{};

// The room of a track that takes no events where it stands.
EventRoom noRoom;

constinit TrackRoutes routes = [] {
    TrackRoutes initial{};
    initial.rooms.fill(&noRoom);
    return initial;
}();

void takeNoEvents(unsigned track) { routes.rooms[track] = &noRoom; }

void putOwnEvent(unsigned track, std::uint32_t delta, Message message) {
    TrackState& state = tracks[track];
    if (!state.hasEvents) {
        openTrack();
        state.hasEvents = true;
        routes.rooms[track] = &outputRoom();
    }
    putEvent(delta, message);
}

// A track the store has no room for is dropped: its pass makes it again.
void dropFromStore(unsigned track) {
    dropHeldTrack(track);
    tracks[track].making = Making::none;
    takeNoEvents(track);
}

void holdSlowly(unsigned track, std::uint32_t delta, Message message, bool velocityAwaited) {
    if (!holdEvent(track, delta, message, velocityAwaited)) {
        dropFromStore(track);
        return;
    }
    tracks[track].hasEvents = true;
    routes.rooms[track] = &heldRoom(track);
}

bool takesEvents(const TrackState& state) { return state.thisPass && !state.ended; }

}  // namespace

namespace routing {

// The slow way stays out of the per-event loop, which the fast stores share.
[[gnu::noinline]] void putEventSlowly(unsigned track, std::uint32_t delta, Message message) {
    const TrackState& state = tracks[track];
    if (!takesEvents(state)) return;
    if (state.making == Making::own) putOwnEvent(track, delta, message);
    if (state.making == Making::held) holdSlowly(track, delta, message, false);
}

// A track the pass does not hold takes the note as any event.
[[gnu::noinline]] void putNoteSlowly(unsigned track, std::uint32_t delta, Message message) {
    const TrackState& state = tracks[track];
    if (state.making == Making::held && takesEvents(state)) {
        holdSlowly(track, delta, message, true);
    } else {
        putEventSlowly(track, delta, message);
    }
}

}  // namespace routing

const TrackRoutes& startTracks() {
    for (unsigned track = 0; track < channelTrackCount; ++track) {
        tracks[track].thisPass = false;
        takeNoEvents(track);
    }
    return routes;
}

void makeOwnTrack(unsigned track) {
    tracks[track] = TrackState{Making::own, true, false, false};
    takeNoEvents(track);
}

void startHeldTrack(unsigned track) {
    dropHeldTrack(track);
    tracks[track] = TrackState{Making::held, true, false, false};
    takeNoEvents(track);
}

void endTrack(unsigned track, std::uint32_t delta) {
    putTrackEvent(routes, track, delta, endOfTrack);
    tracks[track].ended = true;
    takeNoEvents(track);
}

bool trackHasEvents(unsigned track) { return tracks[track].making != Making::none && tracks[track].hasEvents; }

bool trackEnded(unsigned track) { return tracks[track].ended; }

bool trackTakesEvents(unsigned track) {
    const TrackState& state = tracks[track];
    return state.thisPass && state.making != Making::none && state.hasEvents && !state.ended;
}

bool trackHeld(unsigned track) { return tracks[track].thisPass && tracks[track].making == Making::held; }

}  // namespace midi
