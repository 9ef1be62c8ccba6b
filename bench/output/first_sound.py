#!/usr/bin/env python3
"""Play to first sound on a private PulseAudio null sink, ten tries in each of
three states: the first Play after Open, Play after a Pause of one second, and
Play after a rest of seven seconds (past the device's 5 s rest). Against it,
fluidsynth -a pulseaudio from its start (with loading its font) to the first
sound of the same song. The song has a note every 20 ms, so wherever play
resumes the wait is the output's (plus at most 20 ms). The time is read from
the recording of the sink's monitor.

usage: first_sound.py BUILD_DIR [TRIES]"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from soundlab import Lab, Probe, load_note, median  # noqa: E402

SOUND_FONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"


def play_to_sound(lab, probe):
    mark = lab.now()
    probe.send("Play")
    return lab.first_sound(mark)


def ours(lab, program, tries):
    probe = Probe(lab, program)
    states = {"first Play after Open": [], "Play after Pause": [], "Play after rest": []}
    for _ in range(tries):
        probe.send("Close")
        probe.send("open " + lab.busy_song)
        time.sleep(0.3)
        states["first Play after Open"].append(play_to_sound(lab, probe))
        time.sleep(0.5)
        probe.send("Pause")
        time.sleep(1.0)
        states["Play after Pause"].append(play_to_sound(lab, probe))
        time.sleep(0.5)
        probe.send("Stop")
        time.sleep(7.0)
        states["Play after rest"].append(play_to_sound(lab, probe))
        time.sleep(0.5)
        probe.send("Stop")
    probe.proc.stdin.close()
    probe.proc.wait(10)
    return states


def fluidsynth(lab, tries):
    times = []
    for _ in range(tries):
        mark = lab.now()
        proc = lab.start(["fluidsynth", "-a", "pulseaudio", "-q", "-n", "-i", SOUND_FONT, lab.busy_song],
                         stderr=open(os.devnull, "w"))
        times.append(lab.first_sound(mark))
        proc.terminate()
        proc.wait(10)
        time.sleep(1.0)
    return times


def row(name, values):
    found = [v for v in values if v is not None]
    missing = len(values) - len(found)
    text = f"{name:34s} median {1000 * median(found):7.1f} ms  max {1000 * max(found):7.1f} ms" if found else name
    if missing:
        text += f"  ({missing} with no sound)"
    print(text, flush=True)


def main():
    build = sys.argv[1]
    tries = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    lab = Lab()
    try:
        print(load_note())
        for name, values in ours(lab, os.path.join(build, "bin", "output_probe"), tries).items():
            row("ours: " + name, values)
        row("fluidsynth -a pulseaudio: start", fluidsynth(lab, tries))
        print(load_note())
    finally:
        lab.close()


if __name__ == "__main__":
    main()
