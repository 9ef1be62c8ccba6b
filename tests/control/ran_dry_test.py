#!/usr/bin/env python3
"""The player's device counts the times its sound server ran dry, and only
those: playing, pausing and playing on count nothing; a player held still
(SIGSTOP) for longer than the server holds of its sound counts at least once.
A song of one note at a time sheds none, even while the server fills again
after it ran dry: nothing plays then that the notes could be late for.

    ran_dry_test.py OUTPUT_PROBE"""

import os
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench", "output"))
import soundlab  # noqa: E402

# Longer than the 400 ms the server holds, shorter than the second after which
# the device takes a silent server for lost.
HELD_S = 0.8


def wait_for(probe, what, done, bound_s=10):
    """The first stats that satisfy `done`, asked every 50 ms."""
    deadline = time.monotonic() + bound_s
    while True:
        stats = probe.send("stats")
        if done(stats):
            return stats
        if time.monotonic() > deadline:
            raise SystemExit(f"FAILED: no {what} within {bound_s} s: {stats}")
        time.sleep(0.05)


def main():
    lab = soundlab.Lab()
    try:
        song = os.path.join(lab.root, "busy.mid")
        with open(song, "wb") as out:
            out.write(soundlab.busy_song(60))
        probe = soundlab.Probe(lab, sys.argv[1])
        probe.open(song)
        probe.send("Play")
        wait_for(probe, "second played", lambda s: int(s["position"]) >= 1000)
        probe.send("Pause")
        probe.send("Play")
        stats = wait_for(probe, "second played after the pause", lambda s: int(s["position"]) >= 2000)
        if stats.get("ran_dry") != "0":
            print(f"FAILED: counted as run dry while it played on: {stats}")
            return 1
        os.kill(probe.proc.pid, signal.SIGSTOP)
        time.sleep(HELD_S)
        os.kill(probe.proc.pid, signal.SIGCONT)
        stats = wait_for(probe, "count of the time it ran dry", lambda s: int(s["ran_dry"]) >= 1)
        held_at = int(stats["position"])
        stats = wait_for(probe, "second played after it ran dry", lambda s: int(s["position"]) >= held_at + 1000)
        print(f"{soundlab.load_note()}; held {HELD_S} s, then: {stats}")
        if stats["shed"] != "0":
            print(f"FAILED: {stats['shed']} note-ons shed")
            return 1
        return 0
    finally:
        lab.close()


if __name__ == "__main__":
    sys.exit(main())
