#!/usr/bin/env python3
"""Offline renders of a dense song, and how flat their loudness is across
the render's calls. midirender renders in calls of 8,192 frames; a budget
that sheds note-ons late in a call shows as loudness that rises and falls
with the place in the call. For each render, the energy of each 512-frame
slice is averaged over the song by the slice's place in its call (16
places), after the first second; the figure is the spread of those 16
averages in dB around their mean. `fluidsynth -F` renders the same song
with the same sound font beside it.

usage: offline_flatness.py BUILD_DIR [NOTES_PER_SECOND] [SECONDS]"""

import array
import math
import os
import subprocess
import sys
import tempfile
import wave

CALL = 8192
SLICE = 512
FONT = "/usr/share/sounds/sf2/default-GM.sf2"


def profile(path):
    with wave.open(path) as w:
        assert w.getsampwidth() == 2 and w.getnchannels() == 2, path
        rate = w.getframerate()
        samples = array.array("h", w.readframes(w.getnframes()))
    frames = len(samples) // 2
    sums = [0.0] * (CALL // SLICE)
    counts = [0] * (CALL // SLICE)
    for start in range(rate, frames - SLICE, SLICE):
        chunk = samples[2 * start:2 * (start + SLICE)]
        place = (start % CALL) // SLICE
        sums[place] += sum(s * s for s in chunk)
        counts[place] += 1
    levels = [10 * math.log10(s / c) for s, c in zip(sums, counts)]
    mean = sum(levels) / len(levels)
    return [level - mean for level in levels]


def main():
    build = sys.argv[1]
    rate = int(sys.argv[2]) if len(sys.argv) > 2 else 55600
    seconds = int(sys.argv[3]) if len(sys.argv) > 3 else 20
    with tempfile.TemporaryDirectory() as work:
        song = os.path.join(work, "dense.mid")
        subprocess.run([os.path.join(build, "bin", "make_dense_song"), song, str(rate * seconds), str(seconds)],
                       check=True, stdout=subprocess.DEVNULL)
        ours, theirs = os.path.join(work, "ours.wav"), os.path.join(work, "fluidsynth.wav")
        subprocess.run([os.path.join(build, "bin", "midirender"), "--soundfont", FONT, song, ours],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["fluidsynth", "-q", "-n", "-i", "-r", "44100", "-F", theirs, FONT, song],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        print(f"{rate} notes a second for {seconds} s; energy by place in an 8,192-frame call, dB from the mean")
        for name, path in (("midirender", ours), ("fluidsynth -F", theirs)):
            levels = profile(path)
            print(f"{name:14} spread {min(levels):+.2f} to {max(levels):+.2f} dB: "
                  + " ".join(f"{level:+.2f}" for level in levels))


if __name__ == "__main__":
    main()
