#!/usr/bin/env python3
"""Dense songs, as black-MIDI files are written, played by the player's device
(bench/output/output_probe, with its real PulseAudio output) and by
`fluidsynth -a pulseaudio -i -q -n` with the same sound font, at its default
buffer and at `-z 1024 -c 4`, one after the
other in rounds with the order rotated, into the null sink of a private
PulseAudio server whose monitor is recorded (bench/output/soundlab.py).

Songs, written under BUILD_DIR/bench/dense/songs on first use:
  3M        3 M notes over 3 minutes
  20M       20 M notes over 10 minutes
  100M      100 M notes over 30 minutes
  instant   100,000 note-ons at one instant, 5 s into 20 s of chords

A run lasts WINDOW seconds from the moment the player is asked for the file
(ours: "open", then "Play" at once; fluidsynth: its start, as it reads the
whole file before it plays), or until the song has ended. See README.md for
what each figure means.

With --players ours, only the player's own runs: a whole song (--window
above its length) takes that long each round. With AGAINST set to another
build folder (an older commit's, built with output_probe), its player runs
too, as "against", in the same rounds.

usage: compare.py BUILD_DIR [--window SECONDS] [--rounds N] [--songs NAME,...] [--players NAME,...]"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "output"))
from soundlab import RATE, Lab, Probe, builds_to_compare, median, probe_program, rotated  # noqa: E402

SONGS = {  # name: the generator's arguments after FILE, the song's length in s
    "3M": (["3000000", "180"], 180),
    "20M": (["20000000", "600"], 600),
    "100M": (["100000000", "1800"], 1800),
    "instant": (["--instant", "100000"], 20),
}
# Each player's name on the command line, and in the table.
PLAYERS = {"ours": "ours", "against": "against", "fluidsynth": "fluidsynth",
           "fluidsynth-z1024": "fluidsynth -z 1024 -c 4"}
PLAYING = "526"
# The first sound is a sample above -46 dBFS; a gap is a run of samples that are all 0.
SHORTEST_GAP_S = 0.02


def uptime():
    return subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip() + f", {os.cpu_count()} cores"


def song_file(build, name):
    arguments, _ = SONGS[name]
    folder = os.path.join(build, "bench", "dense", "songs")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, f"{name}.mid")
    if not os.path.exists(path):
        generator = os.path.join(build, "bin", "make_dense_song")
        command = [generator, "--instant", path, *arguments[1:]] if arguments[0] == "--instant" \
            else [generator, path, *arguments]
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return path


class Usage:
    """A process's CPU seconds (utime + stime) and peak resident memory, read
    from /proc as long as it is there; the last reading is kept."""

    def __init__(self, pid):
        self.pid = pid
        self.cpu_s = 0.0
        self.peak_mb = 0.0
        self.when = time.monotonic() + 1e-3  # never the start itself

    def read(self):
        try:
            with open(f"/proc/{self.pid}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{self.pid}/status") as status:
                peak = [line.split()[1] for line in status if line.startswith("VmHWM:")]
        except OSError:
            return
        if not peak:  # a process that has exited and not been reaped yet
            return
        self.cpu_s = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        self.peak_mb = max(self.peak_mb, int(peak[0]) / 1024)
        self.when = time.monotonic()


def sound_figures(lab, since_s, until_s, length_s):
    """Seconds to the first sound after since_s, and the total and the number
    of the gaps from it to until_s or the song's end, whichever comes first;
    all None without sound."""
    first = lab.first_sound(since_s, bound_s=0.1)
    if first is None:
        return None, None, None
    start = since_s + first
    gaps = lab.silent_gaps(start, min(until_s, start + length_s), SHORTEST_GAP_S)
    return first, sum(gaps), len(gaps)


def run_ours(lab, build, song, length_s, window_s):
    start, since = time.monotonic(), lab.now()
    probe = Probe(lab, probe_program(build))
    usage = Usage(probe.proc.pid)
    opened = probe.send("open " + song)
    if opened.get("error") != "0":
        sys.exit(f"{song}: the player cannot open it (error {opened.get('error')})")
    open_s = time.monotonic() - start
    probe.send("Play")
    played = time.monotonic()
    at_play = probe.send("stats")
    last, playing = at_play, None
    while time.monotonic() < start + window_s:
        time.sleep(max(0.0, min(1.0, start + window_s - time.monotonic())))
        try:
            stats = probe.send("stats")
        except BrokenPipeError:
            stats = {}
        if not stats:  # the player is gone
            break
        usage.read()
        last = stats
        if stats["mode"] != PLAYING:
            break
        playing = (time.monotonic(), int(stats["position"]), float(stats["cpu_s"]))
    until = lab.now()
    try:
        probe.proc.stdin.close()
    except BrokenPipeError:
        pass
    code = probe.proc.wait(60)
    first, gaps, runs = sound_figures(lab, since, until, length_s)
    figures = {"window": usage.when - start, "open": open_s, "first": first, "cpu": usage.cpu_s / (usage.when - start),
               "gaps": gaps, "gap runs": runs, "peak": usage.peak_mb, "exit": code}
    if playing:
        when, position_ms, cpu_s = playing
        figures["playing cpu"] = (cpu_s - float(at_play["cpu_s"])) / (when - played)
        figures["position/wall"] = position_ms / 1000 / (when - played)
    if "shed" in last:
        figures["shed"] = int(last["shed"])
        figures["started"] = int(last["started"])
        figures["underruns"] = int(last["underruns"])
        if "ran_dry" in last:
            figures["ran dry"] = int(last["ran_dry"])
        due = figures["started"] + figures["shed"]
        figures["started %"] = 100.0 * figures["started"] / due if due else None
        figures["longest"] = float(last["longest_call_ms"])
        figures["longest audio"] = 1000 * int(last["longest_call_frames"]) / RATE
    return figures


def run_fluidsynth(lab, font, song, length_s, window_s, buffer=()):
    start, since = time.monotonic(), lab.now()
    with tempfile.TemporaryFile(mode="w+") as errors:
        proc = lab.start(["fluidsynth", "-a", "pulseaudio", "-i", "-q", "-n", *buffer, font, song], stderr=errors)
        usage = Usage(proc.pid)
        while time.monotonic() < start + window_s and proc.poll() is None:
            time.sleep(max(0.0, min(0.5, start + window_s - time.monotonic())))
            usage.read()
        until = lab.now()
        proc.terminate()
        code = proc.wait(120)
        errors.seek(0)
        # Voices it found no room for: notes it did not start.
        failed = sum("Failed to allocate a synthesis process" in line for line in errors)
    first, gaps, runs = sound_figures(lab, since, until, length_s)
    return {"window": usage.when - start, "first": first, "cpu": usage.cpu_s / (usage.when - start),
            "gaps": gaps, "gap runs": runs, "peak": usage.peak_mb, "exit": code, "no voice": failed}


def sound_font(lab, build):
    """The font the player loads, as the engine picks it."""
    probe = Probe(lab, probe_program(build))
    probe.send("open " + lab.song)
    answer = probe.ask("soundfont")
    probe.proc.stdin.close()
    probe.proc.wait(30)
    if " soundfont=" not in answer:
        sys.exit("the player loads no sound font: " + answer)
    return answer.split(" soundfont=", 1)[1]


def text(values, form, scale=1.0, count_missing=True):
    known = [v for v in values if v is not None]
    if not known:
        return "n/a"
    shown = form.format(scale * median(known))
    missing = len(values) - len(known)
    return f"{shown} ({missing} without)" if missing and count_missing else shown


def report(name, player, runs):
    def column(key, form, scale=1.0, count_missing=True):
        return text([run.get(key) for run in runs], form, scale, count_missing)

    died = [run["exit"] for run in runs if run["exit"] not in (0, -15)]
    gaps = f"{column('gaps', '{:.2f}', count_missing=False)} ({column('gap runs', '{:.0f}', count_missing=False)})"
    silent = sum(run["gaps"] is None for run in runs)
    if silent:
        gaps += f" ({silent} without)"
    calls = sorted((run["longest"], run["longest audio"]) for run in runs if "longest" in run)
    # The run with the median longest call, and the audio that call made.
    longest = f"{calls[len(calls) // 2][0]:.1f} / {calls[len(calls) // 2][1]:.1f}" if calls else "n/a"
    print(f"| {name} | {player} | {len(runs)} | {column('window', '{:.1f}')} | {column('open', '{:.2f}')} "
          f"| {column('first', '{:.2f}')} | {column('cpu', '{:.1f}', 100)} | {column('playing cpu', '{:.1f}', 100)} "
          f"| {gaps} | {column('position/wall', '{:.3f}')} "
          f"| {longest} | {column('started %', '{:.1f}')} | {column('shed', '{:.0f}')} "
          f"| {column('underruns', '{:.0f}')} | {column('ran dry', '{:.0f}')} | {column('no voice', '{:.0f}')} "
          f"| {column('peak', '{:.0f}')} |"
          + (f" exits: {died}" if died else ""), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--window", type=float, default=60, help="seconds of each run (default 60)")
    parser.add_argument("--rounds", type=int, default=5, help="rounds, at least 5 (default 5)")
    parser.add_argument("--songs", default=",".join(SONGS), help="which songs (default all: %(default)s)")
    available = [short for short in PLAYERS if short != "against" or os.environ.get("AGAINST")]
    parser.add_argument("--players", default=",".join(available), help="which players (default all: %(default)s)")
    options = parser.parse_args()
    names = options.songs.split(",")
    chosen = options.players.split(",")
    unknown = [name for name in names if name not in SONGS] + [name for name in chosen if name not in available]
    if unknown or options.rounds < 5 or options.window <= 0:
        parser.error(f"songs are {', '.join(SONGS)}; players {', '.join(available)} (against with AGAINST set); "
                     "at least 5 rounds; a window above 0 s")
    build = os.path.abspath(options.build)
    against = builds_to_compare(build).get("against")
    songs = {name: song_file(build, name) for name in names}
    # The sound server and its recording (10 MB a minute) live under the build
    # folder too, out of the way of whatever cleans the temporary folder.
    tempfile.tempdir = os.path.join(build, "bench", "dense")
    lab = Lab()
    try:
        font = sound_font(lab, build)
        print(f"sound font {font}; window {options.window:g} s; {options.rounds} rounds; "
              + subprocess.run(["fluidsynth", "--version"], capture_output=True, text=True).stdout.splitlines()[0])
        results = {}
        for name in names:
            length_s = SONGS[name][1]
            window_s = min(options.window, length_s + 2)
            print(f"{name}: {uptime()}", flush=True)
            runners = {"ours": lambda: run_ours(lab, build, songs[name], length_s, window_s),
                       "against": lambda: run_ours(lab, against, songs[name], length_s, window_s),
                       "fluidsynth": lambda: run_fluidsynth(lab, font, songs[name], length_s, window_s),
                       "fluidsynth -z 1024 -c 4": lambda: run_fluidsynth(lab, font, songs[name], length_s, window_s,
                                                                       ("-z", "1024", "-c", "4"))}
            players = {PLAYERS[short]: runners[PLAYERS[short]] for short in chosen}
            runs = {player: [] for player in players}
            for round_ in range(options.rounds):
                for player in rotated(list(players), round_):
                    figures = players[player]()
                    runs[player].append(figures)
                    print(f"  round {round_ + 1} {player}: "
                          + ", ".join(f"{k} {v:.3f}" if isinstance(v, float) else f"{k} {v}"
                                      for k, v in figures.items()), flush=True)
            results[name] = runs
        print(f"end: {uptime()}\n")
        print("| song | player | runs | window s | open s | first sound s | CPU % of a core | CPU % while playing "
              "| gaps s (runs) | position / wall | longest call ms / its audio ms | note-ons started % | note-ons shed "
              "| underruns | output ran dry | voices not allocated | peak RSS MB |")
        print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
        for name, runs in results.items():
            for player, figures in runs.items():
                report(name, player, figures)
    finally:
        lab.close()
        shutil.rmtree(lab.root, ignore_errors=True)


if __name__ == "__main__":
    main()
