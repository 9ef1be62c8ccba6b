#!/usr/bin/env python3
"""A song's file changed while the player's device plays it, on our PulseAudio
client and on FluidSynth's ALSA driver, each to a private PulseAudio server:
cut to nothing, cut to half, cut and grown back, cut and written anew,
removed; while playing, while paused and while stepping. The song holds more
events than the device decodes ahead, so the file is read again after the
change. Every run must end normally with nothing on stderr.

    file_change_test.py FILE_CHANGE_PLAYER"""

import os
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench", "output"))
import soundlab  # noqa: E402

CHANGES = ("cut", "half", "regrow", "rewrite", "remove")
STATES = ("playing", "paused", "seeking")
OUTPUTS = ("pulse", "alsa")


def dense_song(seconds=60, tracks=16):
    """A note every 10 ms in each of 16 tracks: 192,000 events in a minute."""
    chunks = []
    for track in range(tracks):
        channel = track % 16
        events = [soundlab.vlq(0) + bytes((0xC0 | channel, track * 7 % 128))]
        for step in range(seconds * 100):
            key = 48 + (step + track) % 24
            events.append(soundlab.vlq(0 if step == 0 else 5) + bytes((0x90 | channel, key, 40)))
            events.append(soundlab.vlq(5) + bytes((0x80 | channel, key, 0)))
        events.append(soundlab.vlq(0) + bytes((0xFF, 0x2F, 0)))
        body = b"".join(events)
        chunks.append(b"MTrk" + struct.pack(">I", len(body)) + body)
    # 500 ticks a quarter note at 120 bpm: a tick is 1 ms.
    return b"MThd" + struct.pack(">IHHH", 6, 1, tracks, 500) + b"".join(chunks)


def main():
    program = sys.argv[1]
    lab = soundlab.Lab()
    failures = []
    try:
        original = os.path.join(lab.root, "dense.mid")
        with open(original, "wb") as out:
            out.write(dense_song())
        for output in OUTPUTS:
            for change in CHANGES:
                for state in STATES:
                    song = os.path.join(lab.root, f"{output}-{change}-{state}.mid")
                    shutil.copyfile(original, song)
                    run = subprocess.run([program, output, change, state, song], env=lab.env,
                                         capture_output=True, text=True, timeout=60)
                    verdict = "ok" if run.returncode == 0 and not run.stderr else "FAILED"
                    print(f"{output:5} {change:7} {state:7} exit={run.returncode} {run.stdout.strip()} {verdict}")
                    if verdict != "ok":
                        failures.append(f"{output} {change} {state}: exit {run.returncode}, stderr {run.stderr!r}")
    finally:
        lab.close()
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
