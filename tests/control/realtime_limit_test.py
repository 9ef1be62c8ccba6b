#!/usr/bin/env python3
"""The player's device plays an instant of 100,000 note-ons through our
PulseAudio client, its sound thread at real-time priority and the process
bound as rtkit binds it (RLIMIT_RTTIME of 200 ms): a real-time thread that
runs that long without sleeping is killed with SIGXCPU. The device must come
through the instant alive and keep time.

    realtime_limit_test.py OUTPUT_PROBE"""

import os
import shutil
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench", "output"))
import soundlab  # noqa: E402

NOTES = 100_000
# CTest reports a test that ends with this code as skipped (SKIP_RETURN_CODE).
SKIPPED = 77
# Only a guard against a hang: the 3 s song normally ends in about 3 s.
BOUND_S = 60
# The device reports the end once the song's last frame is rendered, while
# the sink still has what the output wrote ahead (at most 400 ms) to play;
# and the recording lags what the sink played by its latency, 10 ms.
# A song that skipped ahead ends sooner than that on the sink's clock.
EARLY_END_S = 0.4 + 0.05


def dense_instant_song():
    """100,000 note-ons at 1 s, their ends at 1.5 s, the song's end at 3 s."""
    vlq = soundlab.vlq
    events = [vlq(0) + bytes((0xC0, 0))]
    events += [vlq(1000 if i == 0 else 0) + bytes((0x90 | i % 16, 24 + i % 80, 1 + i % 100)) for i in range(NOTES)]
    events += [vlq(500 if i == 0 else 0) + bytes((0x80 | i // 128, i % 128, 0)) for i in range(2048)]
    events += [vlq(1500) + bytes((0xB0, 7, 100)), vlq(0) + bytes((0xFF, 0x2F, 0))]
    body = b"".join(events)
    # 500 ticks a quarter note at 120 bpm: a tick is 1 ms.
    return b"MThd" + struct.pack(">IHHH", 6, 0, 1, 500) + b"MTrk" + struct.pack(">I", len(body)) + body


def realtime_threads(pid):
    """Threads of the process on a real-time scheduling policy."""
    found = []
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as stat:
                policy = int(stat.read().rsplit(")", 1)[1].split()[38])
        except (OSError, IndexError, ValueError):
            continue
        if policy in (1, 2):  # SCHED_FIFO, SCHED_RR
            found.append(tid)
    return found


def main():
    if os.geteuid() != 0:
        print("skipped: needs root to give the sound thread real-time priority without rtkit")
        return SKIPPED
    lab = soundlab.Lab()
    try:
        song = os.path.join(lab.root, "instant.mid")
        with open(song, "wb") as out:
            out.write(dense_instant_song())
        probe = soundlab.Probe.__new__(soundlab.Probe)
        probe.proc = lab.start(["prlimit", "--rttime=200000", sys.argv[1]], stdin=soundlab.subprocess.PIPE,
                               stdout=soundlab.subprocess.PIPE, text=True)
        probe.open(song)
        heard_from = lab.now()
        probe.send("Play")
        # Waited for, not timed: a loaded machine may take a while over the
        # instant, and what counts is that the device comes through it.
        threads = []
        deadline = time.monotonic() + BOUND_S
        status = {}
        while probe.proc.poll() is None and time.monotonic() < deadline:
            threads = threads or realtime_threads(probe.proc.pid)
            status = probe.send("status")
            if status.get("mode") == "525":
                break
            time.sleep(0.05)
        alive = probe.proc.poll() is None
        # The sink's clock: what it played of the song by the time it ended.
        heard = lab.now() - heard_from
        print(f"real-time threads {threads}, alive {alive}, status {status}, the sink played "
              f"{heard:.2f} s by then (at least {3 - EARLY_END_S:.2f} s)")
        failures = []
        if not threads:
            failures.append("no thread ran at real-time priority: the test proves nothing")
        if not alive:
            failures.append(f"the device died: exit {probe.proc.returncode}")
        elif status.get("mode") != "525" or status.get("position") != "3000":
            failures.append(f"the song did not end at 3 s within {BOUND_S} s: {status}")
        elif heard < 3 - EARLY_END_S:
            failures.append(f"the song ended when the sink had played {heard:.2f} s of it, "
                            f"less than its 3 s less {EARLY_END_S} s: it skipped")
        for failure in failures:
            print("FAILED:", failure)
        return 1 if failures else 0
    finally:
        lab.close()
        shutil.rmtree(lab.root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
