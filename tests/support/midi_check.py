"""Reads MIDI files with mido and lists what it found, for the tests.

Prints "format=F division=D tracks=N" and one line per channel message
("track time type channel data..."), times in ticks from the track start.
mido does not insist on the end-of-track event, so this checks that each
track ends with exactly one.
"""
import signal
import sys

import mido

# A reader that leaves early (| head) ends the listing quietly.
signal.signal(signal.SIGPIPE, signal.SIG_DFL)


def listing(path):
    midi = mido.MidiFile(path)
    lines = [f"format={midi.type} division={midi.ticks_per_beat} tracks={len(midi.tracks)}"]
    for number, track in enumerate(midi.tracks):
        ends = [i for i, message in enumerate(track) if message.type == "end_of_track"]
        if ends != [len(track) - 1]:
            raise ValueError(f"track {number} has end_of_track at {ends} of {len(track)}")
        now = 0
        for message in track:
            now += message.time
            if message.is_meta:
                continue
            fields = message.dict()
            data = " ".join(f"{key}={fields[key]}" for key in sorted(fields) if key not in ("type", "time", "channel"))
            lines.append(f"{number} {now} {message.type} {message.channel} {data}".rstrip())
    return lines


def main():
    for path in sys.argv[1:]:
        try:
            print("\n".join(listing(path)))
        except Exception as error:  # the tests read the reason
            print(f"error {type(error).__name__}: {error}")
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
