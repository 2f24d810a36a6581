"""Lists the notes of a MIDI file with mido, for the tests: one line a note
event, "seconds channel key on|off", the tracks merged and the tempo map
applied by mido itself. A note-on of velocity 0 is an off."""
import sys

import mido


def main():
    now = 0.0
    for message in mido.MidiFile(sys.argv[1]):
        now += message.time
        if message.type not in ("note_on", "note_off"):
            continue
        on = message.type == "note_on" and message.velocity > 0
        print(f"{now:.6f} {message.channel} {message.note} {'on' if on else 'off'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
