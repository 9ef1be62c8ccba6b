#!/usr/bin/env python3
"""The player's sound output against fluidsynth -a pulseaudio on a private
PulseAudio server with null sinks:

  cpu       CPU of the process while playing the same busy song for SECONDS,
            ours against fluidsynth -z 1024 -c 4, rounds interleaved with the
            order rotated; medians of ROUNDS.
  dropouts  both playing a never-silent organ song at the same moment, each
            into a null sink of its own, while a busy loop runs at normal
            priority on every core; seconds of silence (10 ms stretches below
            -54 dBFS) in each recording of SECONDS.
  pause     Pause to silence on the sink, ROUNDS times: median and maximum;
            with AGAINST=OTHER_BUILD_DIR, that build's player too, in the same
            rounds, the order rotated.

With NO_REALTIME=1 in the environment the player runs without the right to
real-time priority (setpriv drops CAP_SYS_NICE; no rtkit here), as on a
desktop without rtkit. With SINK=large the server is PipeWire taking large
blocks (see soundlab.SINKS); by default a PulseAudio null sink taking small
ones.

usage: [SINK=small|large] [AGAINST=DIR] output_load.py BUILD_DIR cpu|dropouts|pause [SECONDS] [ROUNDS]"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from soundlab import (CHANNELS, RATE, SINKS, Lab, Probe, builds_to_compare, chosen_sink, load_note,  # noqa: E402
                      median, probe_program, rotated)

SOUND_FONT = "/usr/share/sounds/sf2/default-GM.sf2"


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def fluidsynth_argv(song, *extra):
    return ["fluidsynth", "-a", "pulseaudio", "-q", "-n", "-i", *extra, SOUND_FONT, song]


def measure_cpu(lab, build, seconds, rounds):
    song = os.path.join(lab.root, "busy.mid")
    subprocess.run([os.path.join(build, "bin", "make_render_song"), song, str(seconds + 30)], check=True)

    def ours():
        probe = Probe(lab, probe_program(build))
        probe.send("open " + song)
        probe.send("Play")
        before = cpu_seconds(probe.proc.pid)
        time.sleep(seconds)
        used = cpu_seconds(probe.proc.pid) - before
        probe.proc.stdin.close()
        probe.proc.wait(10)
        return used

    def theirs():
        proc = lab.start(fluidsynth_argv(song, "-z", "1024", "-c", "4"), stderr=subprocess.DEVNULL)
        time.sleep(3)  # its font loaded and the song started
        before = cpu_seconds(proc.pid)
        time.sleep(seconds)
        used = cpu_seconds(proc.pid) - before
        proc.terminate()
        proc.wait(10)
        return used

    runs = {"ours": [], "fluidsynth -z 1024 -c 4": []}
    for round_ in range(rounds):
        order = [("ours", ours), ("fluidsynth -z 1024 -c 4", theirs)]
        for name, run in order[round_ % 2:] + order[:round_ % 2]:
            runs[name].append(run())
    for name, values in runs.items():
        print(f"{name:26s} CPU {100 * median(values) / seconds:6.1f} % of a core (median of {rounds}, "
              f"{', '.join(f'{100 * v / seconds:.1f}' for v in values)})")
    print(f"ratio ours/fluidsynth: {median(runs['ours']) / median(runs['fluidsynth -z 1024 -c 4']):.2f}")


def measure_dropouts(lab, build, seconds):
    for sink in ("ours", "theirs"):
        subprocess.run(["pactl", "load-module", "module-null-sink", f"sink_name={sink}"], env=lab.env,
                       check=True, capture_output=True)
    paths = {}
    for sink in ("ours", "theirs"):
        paths[sink] = os.path.join(lab.root, f"{sink}.raw")
        lab.start(["parec", "-d", f"{sink}.monitor", "--format=s16le", f"--rate={RATE}",
                   f"--channels={CHANNELS}", "--latency-msec=20"], stdout=open(paths[sink], "wb"))
    env = dict(lab.env, PULSE_SINK="ours")
    no_realtime = ["setpriv", "--bounding-set", "-sys_nice"] if os.environ.get("NO_REALTIME") == "1" else []
    probe_proc = subprocess.Popen(no_realtime + [probe_program(build)], env=env,
                                  stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
    lab.procs.append(probe_proc)
    probe = Probe.__new__(Probe)
    probe.proc = probe_proc
    probe.send("open " + lab.song)
    theirs = lab.start(fluidsynth_argv(lab.song, "-o", "audio.pulseaudio.device=theirs"),
                       stderr=subprocess.DEVNULL)
    time.sleep(3)  # fluidsynth's font loaded
    hogs = [subprocess.Popen([sys.executable, "-c", f"import time\nend = time.time() + {seconds + 10}\n"
                              "while time.time() < end: pass"]) for _ in range(os.cpu_count())]
    time.sleep(1)
    print(load_note(), f"with {len(hogs)} busy loops")
    starts = {sink: os.path.getsize(path) for sink, path in paths.items()}
    probe.send("Play")
    time.sleep(seconds)
    ends = {sink: os.path.getsize(path) for sink, path in paths.items()}
    print(load_note())
    for hog in hogs:
        hog.wait()
    theirs.terminate()
    probe.send("Stop")
    for sink in ("ours", "theirs"):
        lab.path = paths[sink]
        first = starts[sink] / (RATE * 4)
        if sink == "ours":
            first += lab.first_sound(first) or 0
        last = min(first + seconds - 1, ends[sink] / (RATE * 4))
        silent = lab.seconds_of_silence(first, last)
        print(f"{'ours' if sink == 'ours' else 'fluidsynth -a pulseaudio':26s} silence {silent:6.2f} s "
              f"in {last - first:.1f} s")


def measure_pause(lab, build, tries):
    probes = {name: Probe(lab, probe_program(folder)) for name, folder in builds_to_compare(build).items()}
    delays = {name: [] for name in probes}
    for probe in probes.values():
        probe.send("open " + lab.song)
    for round_ in range(tries):
        for name in rotated(list(probes), round_):
            probes[name].send("Play")
            time.sleep(1.3)
            mark = lab.now()
            probes[name].send("Pause")
            delays[name].append(lab.silent_from(mark))
            time.sleep(0.2)
    for name, values in delays.items():
        print(f"{name:8s} Pause to silence: median {1000 * median(values):.0f} ms, max {1000 * max(values):.0f} ms "
              f"({', '.join(f'{1000 * d:.0f}' for d in values)})")


def main():
    build, what = sys.argv[1], sys.argv[2]
    seconds = int(sys.argv[3]) if len(sys.argv) > 3 else 30
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    sink = chosen_sink()
    lab = Lab(**SINKS[sink])
    try:
        print(f"{sink} blocks;", load_note())
        if what == "cpu":
            measure_cpu(lab, build, seconds, rounds)
        elif what == "dropouts":
            measure_dropouts(lab, build, seconds)
        else:
            measure_pause(lab, build, rounds)
    finally:
        lab.close()


if __name__ == "__main__":
    main()
