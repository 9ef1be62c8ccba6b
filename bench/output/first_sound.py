#!/usr/bin/env python3
"""Play to first sound on a private PulseAudio null sink, ten tries in each of
three states: the first Play after Open, Play after a Pause of one second, and
Play after a rest of seven seconds (past the device's 5 s rest). Against it,
fluidsynth -a pulseaudio from its start (with loading its font) to the first
sound of the same song. The song has a note every 20 ms, so wherever play
resumes the wait is the output's (plus at most 20 ms). The time is read from
the recording of the sink's monitor.

With SINK=large in the environment the server is PipeWire taking large blocks
(see soundlab.SINKS); by default a PulseAudio null sink taking small ones.
With AGAINST=OTHER_BUILD_DIR, that build's player is measured in the same
rounds, the order rotated.

usage: [SINK=small|large] [AGAINST=DIR] first_sound.py BUILD_DIR [TRIES]"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from soundlab import (SINKS, Lab, Probe, builds_to_compare, chosen_sink, load_note, median,  # noqa: E402
                      probe_program, rotated)

SOUND_FONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"


def play_to_sound(lab, probe):
    mark = lab.now()
    probe.send("Play")
    return lab.first_sound(mark)


def one_try(lab, probe):
    """Play to first sound once in each state, by state."""
    probe.send("Close")
    probe.send("open " + lab.busy_song)
    time.sleep(0.3)
    states = {"first Play after Open": play_to_sound(lab, probe)}
    time.sleep(0.5)
    probe.send("Pause")
    time.sleep(1.0)
    states["Play after Pause"] = play_to_sound(lab, probe)
    time.sleep(0.5)
    probe.send("Stop")
    time.sleep(7.0)
    states["Play after rest"] = play_to_sound(lab, probe)
    time.sleep(0.5)
    probe.send("Stop")
    return states


def ours(lab, builds, tries):
    """By build, by state, the times of each try."""
    probes = {name: Probe(lab, probe_program(build)) for name, build in builds.items()}
    times = {name: {} for name in probes}
    for round_ in range(tries):
        for name in rotated(list(probes), round_):
            for state, value in one_try(lab, probes[name]).items():
                times[name].setdefault(state, []).append(value)
    for probe in probes.values():
        probe.proc.stdin.close()
        probe.proc.wait(10)
    return times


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
    sink = chosen_sink()
    lab = Lab(**SINKS[sink])
    try:
        print(f"{sink} blocks;", load_note())
        for name, states in ours(lab, builds_to_compare(build), tries).items():
            for state, values in states.items():
                row(f"{name}: {state}", values)
        row("fluidsynth -a pulseaudio: start", fluidsynth(lab, tries))
        print(load_note())
    finally:
        lab.close()


if __name__ == "__main__":
    main()
