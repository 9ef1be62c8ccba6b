#!/usr/bin/env python3
"""The player's device plays chords of 48 note-ons 20 times a second through
our PulseAudio client into a 48 kHz null sink whose monitor is read every
7 ms: the server asks for sound in odd amounts, so that many render calls are
a few frames long. Every note-on must start.

    odd_sink_test.py OUTPUT_PROBE"""

import os
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench", "output"))
import soundlab  # noqa: E402

CHORDS = 100  # 5 s
CHORD = 48


def chord_song():
    """A 48-note chord every 50 ms on 16 channels, each held 40 ms."""
    vlq = soundlab.vlq
    events = []
    for chord in range(CHORDS):
        keys = [(i % 16, 36 + i // 16 * 12 + chord % 12) for i in range(CHORD)]
        events += [vlq(10 if chord and i == 0 else 0) + bytes((0x90 | channel, key, 40 + channel * 5))
                   for i, (channel, key) in enumerate(keys)]
        events += [vlq(40 if i == 0 else 0) + bytes((0x80 | channel, key, 0)) for i, (channel, key) in enumerate(keys)]
    events.append(vlq(10) + bytes((0xFF, 0x2F, 0)))
    body = b"".join(events)
    # 500 ticks a quarter note at 120 bpm: a tick is 1 ms.
    return b"MThd" + struct.pack(">IHHH", 6, 0, 1, 500) + b"MTrk" + struct.pack(">I", len(body)) + body


def main():
    lab = soundlab.Lab(sink_options="rate=48000", record_latency_ms=7)
    try:
        song = os.path.join(lab.root, "chords.mid")
        with open(song, "wb") as out:
            out.write(chord_song())
        probe = soundlab.Probe(lab, sys.argv[1])
        probe.open(song)
        probe.send("Play")
        stats = probe.send("stats")
        # Until the song has ended, however slowly this machine plays it.
        while stats.get("mode") == "526":
            time.sleep(0.2)
            stats = probe.send("stats")
        print(f"{soundlab.load_note()}; at the end: {stats}")
        started, shed = int(stats["started"]), int(stats["shed"])
        if started != CHORDS * CHORD or shed != 0:
            print(f"FAILED: {started} note-ons started and {shed} shed of {CHORDS * CHORD}")
            return 1
        return 0
    finally:
        lab.close()


if __name__ == "__main__":
    sys.exit(main())
