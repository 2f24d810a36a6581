// What the files of the MIDI writer share: the rooms that the events of the
// tracks a pass makes go to.
#pragma once

#include "midi/midi.h"

namespace midi {

// The output buffer's room, where the pass's own track takes its events
// (writer.cpp); it has none while no track is in progress.
EventRoom& outputRoom();

// The store of held tracks (held_tracks.cpp).
// Gives the track's chunks back for the tracks still held: the track is
// empty, with no room until its first chunk.
void dropHeldTrack(unsigned track);
EventRoom& heldRoom(unsigned track);
// Holds an event that found no room where its track stands, in a new last
// chunk where need be, a note awaiting its velocity with its velocity byte
// marked; false when the store has no room left for it.
bool holdEvent(unsigned track, std::uint32_t delta, Message message, bool velocityAwaited);

}  // namespace midi
