#!/usr/bin/env python3
"""A song's file changed while the player's device plays it, on our PulseAudio
client and on FluidSynth's ALSA driver, to a private PulseAudio server whose
sink is recorded: cut to nothing, cut to half, cut and grown back, cut and
written anew with another song, removed; while playing, while paused and
while stepping. What a user sees and hears is checked for each:

- the song comes to a stop, and the device stays open;
- where the file changed, the song ends before its end (what was read
  before the change may play, nothing after it), and not before where it
  was heard at the change; a removed file plays to its end, as it was read;
- the other song is never heard. The two are flute notes of keys whose tones
  share no harmonic; both are rendered offline first, to know which is
  which: the recording must hold the other song's tone well below what the
  other song's render holds of it (halfway, on a scale of ratios, from twice
  what the song's own render holds of it).

The song holds far more events than the device decodes ahead (silent ones,
note-offs of a note never played), so the file is read again after the change
within a second or two of play.

    file_change_test.py FILE_CHANGE_PLAYER MIDIRENDER"""

import array
import math
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench", "output"))
import soundlab  # noqa: E402

CHANGES = ("cut", "half", "regrow", "rewrite", "remove")
STATES = ("playing", "paused", "seeking")
# The output only carries the sound: the file is read on the device's own
# thread whatever the output, so the second one plays each change once.
RUNS = ([("pulse", change, state) for change in CHANGES for state in STATES] +
        [("alsa", change, "playing") for change in CHANGES])

MODE_STOPPED = 525
# Flute keys: C5 (523 Hz) for the song, F#5 (740 Hz) for the other.
KEY, OTHER_KEY = 72, 78
SECONDS = 3
# Silent events a millisecond: the device's 131,072 decoded ahead last 0.9 s.
SILENT_EVENTS_PER_MS = 150
# Full scale 1.0: the song's notes peak at about 0.03; the first at least
# is played whatever the load (notes that come too late are left out), and
# is far above this.
HEARD = 0.005
# Stretches in which the level of a tone is measured: 46 ms, 21.5 Hz apart.
TONE_FRAMES = 2048


def song(key):
    """A flute note every 100 ms for SECONDS amid SILENT_EVENTS_PER_MS
    note-offs a millisecond of a note never played. Songs of other keys have
    the same length in bytes."""
    vlq = soundlab.vlq
    events = [vlq(0) + bytes((0xC0, 73))]
    silent = vlq(0) + bytes((0x8F, 0, 0))
    for ms in range(SECONDS * 1000):
        note = b""
        if ms % 100 == 0:
            note = vlq(0) + bytes((0x90, key, 100))
        elif ms % 100 == 60:
            note = vlq(0) + bytes((0x80, key, 0))
        # A tick is a millisecond.
        events.append(vlq(0 if ms == 0 else 1) + bytes((0x8F, 0, 0)) + note + silent * (SILENT_EVENTS_PER_MS - 1))
    events.append(vlq(0) + bytes((0xFF, 0x2F, 0)))
    body = b"".join(events)
    # 500 ticks a quarter note at 120 bpm: a tick is 1 ms.
    return b"MThd" + struct.pack(">IHHH", 6, 0, 1, 500) + b"MTrk" + struct.pack(">I", len(body)) + body


def key_hz(key):
    return 440 * 2 ** ((key - 69) / 12)


def levels(samples):
    """Peak (full scale 1.0) of the stereo samples, and the highest level of
    the song's and of the other song's tone in any stretch of TONE_FRAMES,
    as the amplitude of a sine of that frequency (Goertzel's algorithm on the
    sum of the channels)."""
    mono = [(a + b) / 65536 for a, b in zip(samples[0::2], samples[1::2])]
    tones = []
    for key in (KEY, OTHER_KEY):
        coeff = 2 * math.cos(2 * math.pi * key_hz(key) / soundlab.RATE)
        highest = 0.0
        for start in range(0, len(mono) - TONE_FRAMES + 1, TONE_FRAMES):
            s1 = s2 = 0.0
            for x in mono[start:start + TONE_FRAMES]:
                s1, s2 = x + coeff * s1 - s2, s1
            power = max(0.0, s1 * s1 + s2 * s2 - coeff * s1 * s2)
            highest = max(highest, 2 * math.sqrt(power) / TONE_FRAMES)
        tones.append(highest)
    return max(map(abs, samples), default=0) / 32768, tones[0], tones[1]


def rendered_levels(midirender, font, path, folder):
    """levels() of the song as the player's sequencer renders it offline."""
    out = os.path.join(folder, os.path.basename(path) + ".wav")
    subprocess.run([midirender, *(["--soundfont", font] if font else []), path, out],
                   check=True, capture_output=True, timeout=120)
    with wave.open(out) as render:
        samples = array.array("h", render.readframes(render.getnframes()))
    if sys.byteorder != "little":
        samples.byteswap()
    return levels(samples)


def faults_of(run, change, state, heard, others_bound):
    """What a user would see or hear wrong in one run, from the player's report
    and the recording's levels during it."""
    report = dict(line.split(" ", 1) for line in run.stdout.splitlines()
                  if " " in line and not line.startswith("soundfont "))
    fields = {key: dict(f.split("=") for f in value.split() if "=" in f) for key, value in report.items()}
    faults = []
    if run.returncode != 0 or run.stderr:
        faults.append(f"exit {run.returncode}, stderr {run.stderr.strip()!r}")
    if "changed" not in fields or "final" not in fields:
        return faults + [f"no report: {run.stdout.strip()!r}"]
    changed = int(fields["changed"]["position"])
    final = {k: int(v) for k, v in fields["final"].items()}
    if "position" not in fields.get("ended", {}):
        faults.append(f"the song did not stop (mode {final['mode']} at {final['position']} ms)")
    else:
        ended = int(fields["ended"]["position"])
        if change == "remove":
            if ended != final["length"]:
                faults.append(f"a removed file's song ended at {ended} ms, not at its end {final['length']} ms")
        else:
            # A command after the change (Play after Pause, a step) reads the
            # file at once, from where the song was heard. While it plays on,
            # the device reads ahead on a thread of its own and the song never
            # plays past what was read: it ends where the reading had got to,
            # which is never behind where it was heard.
            if not changed <= ended < final["length"]:
                faults.append(f"ended at {ended} ms: not from {changed} ms on (where it changed) "
                              f"and before the end at {final['length']} ms")
    if final["mode"] != MODE_STOPPED:
        faults.append(f"mode {final['mode']} at the end, not stopped ({MODE_STOPPED})")
    peak, _, others_tone = heard
    if peak < HEARD:
        faults.append(f"the song was not heard: peak {peak:.4f} below {HEARD}")
    if others_tone > others_bound:
        faults.append(f"the other song was heard: its tone at {others_tone:.4f}, bound {others_bound:.4f}")
    return faults


def play_one(lab, start, argv):
    """Runs the player; tells it to change the file once the sink's recording
    since start holds the song (the player's position says only what the
    server has taken, not what the sink has played). Gives the finished
    process, its stdout whole."""
    player = subprocess.Popen(argv, env=lab.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    try:
        before = []
        for line in player.stdout:
            before.append(line)
            if line.strip() == "playing":
                # Not heard within the bound: changed anyway; the levels tell.
                lab.first_sound(start, bound_s=20, level=HEARD)
                break
        out, err = player.communicate("go\n", timeout=120)
    except BaseException:
        player.kill()
        player.wait()
        raise
    return subprocess.CompletedProcess(argv, player.returncode, "".join(before) + out, err)


def play_every_run(program, original, other):
    """Plays each run of RUNS on one sound server whose sink is recorded.
    Gives, for each, (output, change, state, the finished process, levels()
    of the recording meanwhile, seconds it took), and the sound font the runs
    played with; or None and None where they did not all play with one."""
    lab = soundlab.Lab()
    runs, fonts = [], set()
    try:
        for output, change, state in RUNS:
            path = os.path.join(lab.root, f"{output}-{change}-{state}.mid")
            shutil.copyfile(original, path)
            start, started = lab.now(), time.monotonic()
            run = play_one(lab, start, [program, output, change, state, path, other])
            # What the sink played until the player ended, and what was on its way.
            ended = lab.now()
            lab.wait_until("the recording going on", lambda: lab.now() > ended + 0.2)
            runs.append((output, change, state, run, levels(lab.samples(start, lab.now())),
                         time.monotonic() - started))
            fonts.update(line.split(" ", 1)[1] for line in run.stdout.splitlines()
                         if line.startswith("soundfont "))
    finally:
        lab.close()
        shutil.rmtree(lab.root, ignore_errors=True)
    if len(fonts) != 1:
        print(f"FAILED: the runs played with the sound fonts {sorted(fonts)}, not with one")
        return None, None
    return runs, fonts.pop()


def main():
    program, midirender = sys.argv[1], sys.argv[2]
    # ctest ends a test that runs too long with SIGTERM: clean up then too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
    folder = tempfile.mkdtemp(prefix="midiplayer-file-change-")
    original, other = os.path.join(folder, "song.mid"), os.path.join(folder, "other.mid")
    with open(original, "wb") as out:
        out.write(song(KEY))
    with open(other, "wb") as out:
        out.write(song(OTHER_KEY))
    try:
        runs, font = play_every_run(program, original, other)
        if runs is None:
            return 1
        # Each song's render holds its own tone loud and the other's faint;
        # a recording that holds the other's tone halfway between (on a
        # scale of ratios) holds the other song.
        own = rendered_levels(midirender, font, original, folder)
        others = rendered_levels(midirender, font, other, folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    others_bound = math.sqrt(2 * own[2] * others[2])
    print(f"offline with {font or 'the default font'}: the song's tones {own[1]:.4f} and "
          f"{own[2]:.4f}, the other song's {others[1]:.4f} and {others[2]:.4f}; bound on the "
          f"other song's tone {others_bound:.4f}")
    if own[1] < 4 * 2 * own[2] or others[2] < 4 * 2 * own[2]:
        print("FAILED: the two songs cannot be told apart by their tones")
        return 1

    failures = []
    for output, change, state, run, heard, took in runs:
        faults = faults_of(run, change, state, heard, others_bound)
        report = " ".join(line for line in run.stdout.splitlines() if " " in line and not line.startswith("soundfont "))
        print(f"{output:5} {change:7} {state:7} {report} peak {heard[0]:.3f} other tone {heard[2]:.4f} "
              f"({took:.1f} s) {'ok' if not faults else 'FAILED: ' + '; '.join(faults)}")
        if faults:
            failures.append(f"{output} {change} {state}")
    print(f"{len(RUNS) - len(failures)} of {len(RUNS)} runs as a user expects"
          + (f"; failed: {', '.join(failures)}" if failures else ""))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
