#!/usr/bin/env python3
"""The first Open after the player starts, against a second Open of the same
song: the real device control with its sound output (bench/output/
output_probe, which makes its synthesizer ahead as the player does once its
window is shown) on a private PulseAudio null sink. Each round starts a new
probe, waits DELAY seconds (3 by default: the user finds the file meanwhile),
then opens a small song twice; the time of each Open is from the command
sent to its answer. With AGAINST=OTHER_BUILD_DIR, that build's probe is
measured in the same rounds, the order rotated. Prints each round, then the
medians and the machine's load.

usage: [DELAY=3] [AGAINST=DIR] first_open.py BUILD_DIR [ROUNDS]"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "output"))
from soundlab import Lab, Probe, builds_to_compare, load_note, median, probe_program, rotated  # noqa: E402


def timed_open(probe, song):
    start = time.monotonic()
    answer = probe.send("open " + song)
    elapsed_ms = (time.monotonic() - start) * 1000
    if answer.get("error") != "0":
        sys.exit(f"Open failed: {answer}")
    return elapsed_ms


def one_round(lab, program, delay_s):
    """The first and the second Open of one run of the probe, in ms."""
    probe = Probe(lab, program)
    time.sleep(delay_s)
    first = timed_open(probe, lab.song)
    second = timed_open(probe, lab.song)
    probe.proc.stdin.close()
    probe.proc.wait(30)
    return first, second


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    build = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) == 3 else 5
    delay_s = float(os.environ.get("DELAY", "3"))
    builds = builds_to_compare(build)
    print(f"before: {load_note()}; {rounds} rounds, {delay_s:g} s from start to the first Open")
    lab = Lab(record_latency_ms=None)
    try:
        times = {name: ([], []) for name in builds}
        for round_ in range(rounds):
            for name in rotated(list(builds), round_):
                first, second = one_round(lab, probe_program(builds[name]), delay_s)
                times[name][0].append(first)
                times[name][1].append(second)
                print(f"round {round_ + 1} {name}: first Open {first:.1f} ms, second Open {second:.1f} ms")
    finally:
        lab.close()
    print()
    print(f"{'build':8} {'first Open ms':>14} {'second Open ms':>15} {'difference ms':>14}")
    for name, (first, second) in times.items():
        print(f"{name:8} {median(first):14.1f} {median(second):15.1f} {median(first) - median(second):14.1f}")
    print(f"after: {load_note()} (medians of {rounds} rounds)")


if __name__ == "__main__":
    main()
