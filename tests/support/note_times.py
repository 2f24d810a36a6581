"""Lists the notes of a MIDI file with mido, for the tests: one line a note
event, "seconds channel key on|off", the tracks merged and the tempo map
applied by mido itself. A note-on of velocity 0 is an off. With --ticks the
time is the event's tick in its track instead of seconds. With --system
the controllers that MUS keeps as system events (120, 121, 123, 126, 127)
are listed too, as "seconds channel controller system".

    note_times.py [--ticks | --system] file.mid"""
import sys

import mido


SYSTEM_CONTROLLERS = (120, 121, 123, 126, 127)


def show(now, message, system=False):
    if system and message.type == "control_change" and message.control in SYSTEM_CONTROLLERS:
        print(f"{now:.6f} {message.channel} {message.control} system")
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
    system = sys.argv[1] == "--system"
    now = 0.0
    for message in mido.MidiFile(sys.argv[-1]):
        now += message.time
        show(now, message, system)
    return 0


if __name__ == "__main__":
    sys.exit(main())
