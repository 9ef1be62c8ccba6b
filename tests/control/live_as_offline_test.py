#!/usr/bin/env python3
"""A song played live, through the device's own PulseAudio output, sounds
sample for sample as midirender renders it offline: every event at the same
frame of FluidSynth's blocks, whatever amounts the server asks for, and no
note shed. The song changes programs, controllers, pedals and pitch on
several channels, drums among them, at times that fall anywhere in a call.

The sink cannot rewind: a sink that rewinds renders the start of a new
stream again, which its monitor, already past it, does not record.

    live_as_offline_test.py OUTPUT_PROBE MIDIRENDER"""

import array
import os
import struct
import subprocess
import sys
import time
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench", "output"))
import soundlab  # noqa: E402

RATE = soundlab.RATE
# Ring-out compared after the song's last event: well within the 5 s the
# output keeps running after play ends.
RING_OUT_S = 2.0


def rich_song():
    """A song of about 6 s on three channels and the drums, a tick a
    millisecond: its bytes, its note-ons and its length in seconds."""
    events = [(0, (0xC0, 0)), (0, (0xC1, 33)), (0, (0xC2, 48)), (0, (0xB2, 7, 90)), (0, (0xB1, 10, 30))]
    for beat in range(24):
        at = beat * 250 + (beat * 37) % 11  # off any grid of frames
        root = 48 + (beat * 5) % 12
        events += [(at, (0x90, root + step, 60 + beat)) for step in (12, 16, 19)]
        events += [(at + 200, (0x80, root + step, 0)) for step in (12, 16, 19)]
        events += [(at, (0x91, root - 12, 100)), (at + 230, (0x81, root - 12, 0))]
        events += [(at, (0x99, 36 if beat % 2 == 0 else 38, 110)), (at + 50, (0x89, 36 if beat % 2 == 0 else 38, 0))]
        events += [(at + 125, (0x99, 42, 70)), (at + 175, (0x89, 42, 0))]
        if beat % 4 == 0:
            events += [(at + 3, (0xB0, 64, 127)), (at + 240, (0xB0, 64, 0))]
            events += [(at, (0x92, root + 7, 80)), (at + 900, (0x82, root + 7, 0))]
        events += [(at + 60, (0xB2, 11, 60 + beat * 2)), (at + 90, (0xB0, 10, (beat * 20) % 128))]
        events += [(at + 100 + i * 7, (0xE1, 0, 64 + (i * 9) % 40)) for i in range(8)]
        events += [(at + 180, (0xE1, 0, 64))]
    events.sort(key=lambda event: event[0])
    body, now = b"", 0
    for at, message in events:
        body += soundlab.vlq(at - now) + bytes(message)
        now = at
    body += soundlab.vlq(400) + bytes((0xFF, 0x2F, 0))
    note_ons = sum((m[0] & 0xF0) == 0x90 and m[2] > 0 for _, m in events)
    # 500 ticks a quarter note at 120 bpm: a tick is 1 ms.
    song = b"MThd" + struct.pack(">IHHH", 6, 0, 1, 500) + b"MTrk" + struct.pack(">I", len(body)) + body
    return song, note_ons, (now + 400) / 1000


def first_sound(samples):
    return next((i for i, sample in enumerate(samples) if sample), None)


def offline(lab, midirender, song, wav):
    # In the lab's environment, as the player runs: the same sound font.
    subprocess.run([midirender, song, wav], env=lab.env, check=True, stdout=subprocess.DEVNULL)
    with wave.open(wav) as render:
        if (render.getframerate(), render.getnchannels(), render.getsampwidth()) != (RATE, 2, 2):
            raise SystemExit(f"FAILED: midirender wrote {render.getparams()}")
        samples = array.array("h")
        samples.frombytes(render.readframes(render.getnframes()))
    if sys.byteorder != "little":
        samples.byteswap()
    return samples


def main():
    probe_program, midirender = sys.argv[1], sys.argv[2]
    lab = soundlab.Lab(sink_options="norewinds=1 format=s16le rate=44100 channels=2")
    try:
        song, note_ons, length_s = rich_song()
        path = os.path.join(lab.root, "rich.mid")
        with open(path, "wb") as out:
            out.write(song)
        render = offline(lab, midirender, path, os.path.join(lab.root, "rich.wav"))
        start = first_sound(render)
        compared = min(len(render), int((length_s + RING_OUT_S) * RATE) * 2) - start

        probe = soundlab.Probe(lab, probe_program)
        probe.open(path)
        since = lab.now()
        probe.send("Play")
        # Until the recording holds the whole stretch after the first sound,
        # however slowly this machine plays.
        lab.wait_until("the song and its ring-out recorded", lambda: lab.now() - since > length_s + RING_OUT_S + 1,
                       bound_s=60)
        stats = probe.send("stats")
        live = lab.samples(since, lab.now())
        print(f"{soundlab.load_note()}; stats: {stats}")
        if int(stats["started"]) != note_ons or int(stats["shed"]) != 0:
            print(f"FAILED: {stats['started']} note-ons started and {stats['shed']} shed of {note_ons}")
            return 1

        live_start = first_sound(live)
        if live_start is None or len(live) - live_start < compared:
            print(f"FAILED: {0 if live_start is None else (len(live) - live_start) // 2} frames recorded from the "
                  f"first sound, {compared // 2} wanted")
            return 1
        differ = [i for i in range(compared) if live[live_start + i] != render[start + i]]
        print(f"{compared // 2} frames from the first sound compared; {len(differ)} samples differ; "
              f"server ran dry {stats.get('ran_dry')} times")
        if differ:
            frame = differ[0] // 2
            print(f"FAILED: the first difference is at frame {frame} ({frame / RATE:.3f} s): live "
                  f"{list(live[live_start + differ[0]:live_start + differ[0] + 6])}, offline "
                  f"{list(render[start + differ[0]:start + differ[0] + 6])}")
            return 1
        return 0
    finally:
        lab.close()


if __name__ == "__main__":
    sys.exit(main())
