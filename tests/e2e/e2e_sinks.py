#!/usr/bin/env python3
"""The device's sound output on sinks that take sound in small and in large
blocks, as desktops have them: a null sink that nobody reads (PulseAudio's
"Dummy Output"), its monitor read at small and large latencies, a sink that
cannot rewind, and PipeWire with a large quantum. On each the device plays a
never-silent song for SECONDS, pauses for a second and plays on for as long
again (the server starts it anew): in both parts the song position must
follow the sink's clock within 2 %, and not run ahead of the time since Play
by more than 2 % of SECONDS (sound is heard after it is played), and the
recording of the sink, where something reads it, must have no gap. The
sink's clock is the recording's length where something reads it, else the
monotonic clock that a null sink keeps to. Each case has a sound server of
its own and plays through the output probe that the output benchmarks
drive; the cases run at once, or one at a time where the build is too slow
for that (a sanitizer's).

usage: e2e_sinks.py --probe OUTPUT_PROBE [--seconds SECONDS] [--one-at-a-time]"""

import argparse
import os
import shutil
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench", "output"))
from soundlab import Lab, Probe  # noqa: E402

CASES = [
    ("null sink, nobody reading", {"record_latency_ms": None}),
    ("monitor read at 20 ms", {"record_latency_ms": 20}),
    ("monitor read at 200 ms", {"record_latency_ms": 200}),
    ("monitor read at 1000 ms", {"record_latency_ms": 1000}),
    ("norewinds=1, read at 200 ms", {"sink_options": "norewinds=1", "record_latency_ms": 200}),
    ("PipeWire, quantum 8192, read at 20 ms", {"quantum": 8192, "record_latency_ms": 20}),
]
RATE_TOLERANCE = 0.02
POLL_S = 0.02
SETTLE_S = 1.0
PAUSE_S = 1.0


def positions_while_playing(probe, lab, seconds, recording, from_position_ms=0):
    """(seconds since Play, song position in s since from_position_ms,
    seconds recorded or None) every POLL_S, from Play on."""
    played = float(probe.send("Play")["t"])
    samples = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        answer = probe.send("status")
        samples.append(((float(answer["t"]) - played) / 1000, (int(answer["position"]) - from_position_ms) / 1000,
                        lab.now() if recording else None))
        time.sleep(POLL_S)
    return samples


def slope(points):
    """Least-squares slope through (x, y) points."""
    mean_x = sum(x for x, _ in points) / len(points)
    mean_y = sum(y for _, y in points) / len(points)
    return sum((x - mean_x) * (y - mean_y) for x, y in points) / sum((x - mean_x) ** 2 for x, _ in points)


def steps(samples, field):
    """(seconds since Play, value) where the field's value steps, past the
    first SETTLE_S: a value that moves in blocks (the position, as the server
    takes them; the recording, as the recorder gets them) is exact there but
    for the server's timing jitter."""
    return [(samples[i][0], samples[i][field]) for i in range(1, len(samples))
            if samples[i][field] != samples[i - 1][field] and samples[i][0] >= SETTLE_S]


def position_faults(samples, seconds):
    """What is wrong with the position's course, if anything, and its rate
    against the sink's clock. A start that skips or stalls shows as a
    position ahead of the time since Play, or as no steps."""
    moved = steps(samples, 1)
    if len(moved) < 3 or moved[-1][0] - moved[0][0] < seconds / 2:
        return [f"the position did not move on: {samples[-1][1]:.2f} s at {samples[-1][0]:.1f} s after Play"], None, None
    recorded = steps(samples, 2) if samples[0][2] is not None else None
    if recorded is not None and (len(recorded) < 3 or recorded[-1][0] - recorded[0][0] < seconds / 2):
        return [f"the recording did not go on: {samples[-1][2]:.2f} s at {samples[-1][0]:.1f} s after Play"], None, None
    sink_clock = slope(recorded) if recorded is not None else 1.0
    rate = slope(moved) / sink_clock
    faults = []
    if abs(rate - 1) > RATE_TOLERANCE:
        faults.append(f"the position ran at {rate:.3f} times the sink's clock (bound 1 +- {RATE_TOLERANCE})")
    ahead = max(p - t for t, p, _ in samples)
    if ahead > RATE_TOLERANCE * seconds:
        faults.append(f"the position ran {ahead:.2f} s ahead of the time since Play (bound "
                      f"{RATE_TOLERANCE * seconds:.2f} s)")
    return faults, rate, sink_clock


def play_part(probe, lab, seconds, recording, from_position_ms):
    """What is wrong with one stretch of play from Play on, its rate against
    the sink's clock, the sink's clock and the seconds of silence heard."""
    heard_from = lab.now() if recording else None
    samples = positions_while_playing(probe, lab, seconds, recording, from_position_ms)
    recorded_to = lab.now() if recording else None
    faults, rate, sink_clock = position_faults(samples, seconds)
    silence = None
    if recording:
        first = lab.first_sound(heard_from, bound_s=5)
        if first is None:
            faults.append("nothing was heard")
        else:
            start = heard_from + first
            if recorded_to - start < seconds / 2:
                faults.append(f"only {recorded_to - start:.1f} s recorded after the first sound")
            silence = lab.seconds_of_silence(start, recorded_to)
            if silence > 0:
                faults.append(f"{silence:.2f} s of silence in the recording")
    return faults, rate, sink_clock, silence


def run_case(program, seconds, options, result):
    lab = None
    try:
        lab = Lab(**options)
        probe = Probe(lab, program)
        probe.send("open " + lab.song)
        recording = options["record_latency_ms"] is not None
        faults, result["rate"], result["sink_clock"], result["silence"] = play_part(probe, lab, seconds, recording, 0)
        paused_at = int(probe.send("Pause")["position"])
        time.sleep(PAUSE_S)
        resumed, rate, _, silence = play_part(probe, lab, seconds, recording, paused_at)
        probe.send("Stop")
        faults += [f"after a Pause: {fault}" for fault in resumed]
        result["resumed_rate"], result["resumed_silence"] = rate, silence
        result["faults"] = faults
    except Exception as error:  # a server that did not start, a probe that died
        result["faults"] = [f"{type(error).__name__}: {error}"]
    finally:
        if lab is not None:
            lab.close()
            if result.get("faults"):
                result["kept"] = lab.root
            else:
                shutil.rmtree(lab.root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--one-at-a-time", action="store_true",
                        help="run the cases in turn, not at once")
    args = parser.parse_args()

    results = [{} for _ in CASES]
    threads = [threading.Thread(target=run_case, args=(args.probe, args.seconds, options, result))
               for (_, options), result in zip(CASES, results)]
    for thread in threads:
        thread.start()
        if args.one_at_a_time:
            thread.join()
    for thread in threads:
        thread.join()

    failed = 0
    for (name, _), result in zip(CASES, results):
        def shown(key, form):
            return form.format(result[key]) if result.get(key) is not None else "-"
        verdict = "ok" if not result["faults"] else "FAILED: " + "; ".join(result["faults"])
        print(f"{name:40s} position/sink clock {shown('rate', '{:.4f}'):>7s}, after a Pause "
              f"{shown('resumed_rate', '{:.4f}'):>7s} (sink clock/wall clock {shown('sink_clock', '{:.4f}'):>7s})  "
              f"silence {shown('silence', '{:.2f} s'):>7s}, after a Pause {shown('resumed_silence', '{:.2f} s'):>7s}  "
              f"{verdict}")
        if result["faults"]:
            failed += 1
            if "kept" in result:
                print(f"    recordings kept in {result['kept']}")
    print(f"{len(CASES) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
