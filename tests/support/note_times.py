"""Lists the notes of a MIDI file with mido, for the tests: one line a note
event, "seconds channel key on|off", the tracks merged and the tempo map
applied by mido itself. A note-on of velocity 0 is an off. With --ticks the
time is the event's tick in its track instead of seconds. With --resets
the resets of all controllers (controller 121) are listed too, as
"seconds channel 121 reset".

    note_times.py [--ticks | --resets] file.mid"""
import sys

import mido


def show(now, message, resets=False):
    if resets and message.type == "control_change" and message.control == 121:
        print(f"{now:.6f} {message.channel} 121 reset")
    if message.type in ("note_on", "note_off"):
        on = message.type == "note_on" and message.velocity > 0
        print(f"{now:.6f} {message.channel} {message.note} {'on' if on else 'off'}")


def main():
    if sys.argv[1] == "--ticks":
        for track in mido.MidiFile(sys.argv[2]).tracks:
            tick = 0
            for message in track:
                tick += message.time
                show(tick, message)
        return 0
    resets = sys.argv[1] == "--resets"
    now = 0.0
    for message in mido.MidiFile(sys.argv[-1]):
        now += message.time
        show(now, message, resets)
    return 0


if __name__ == "__main__":
    sys.exit(main())
