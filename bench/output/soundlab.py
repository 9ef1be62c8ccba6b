"""Shared pieces of the output benchmarks and of the sinks test
(tests/e2e/e2e_sinks.py): a private sound server with a null sink, a
recording of its monitor that tells when sound starts, the player's output
probe, and test songs."""

import array
import os
import re
import struct
import subprocess
import sys
import tempfile
import time

RATE, CHANNELS = 44100, 2
FRAME_BYTES = 4


def vlq(value):
    """A MIDI variable-length number."""
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


def busy_song(seconds=120):
    """A piano note every 20 ms from time 0: wherever play resumes, the next
    note is at most 20 ms away, so the wait for sound is the output's."""
    # 1000 ticks a second: 500 000 us a quarter note of 500 ticks.
    track = vlq(0) + bytes((0xC0, 0))
    for step in range(seconds * 50):
        key = 60 + step % 12
        track += vlq(0 if step == 0 else 2) + bytes((0x90, key, 100))
        track += vlq(18) + bytes((0x80, key, 0))
    track += vlq(0) + bytes((0xFF, 0x2F, 0))
    return b"MThd" + struct.pack(">IHHH", 6, 0, 1, 500) + b"MTrk" + struct.pack(">I", len(track)) + track


def organ_song(beats=240):
    """A chord struck on every beat at 120 bpm, from time 0, held to the next."""
    chord = (60, 64, 67)
    track = vlq(0) + bytes((0xC0, 19))
    for beat in range(beats + 1):
        if beat:
            track += vlq(480) + bytes((0x80, chord[0], 0))
            track += b"".join(vlq(0) + bytes((0x80, n, 0)) for n in chord[1:])
        if beat < beats:
            track += b"".join(vlq(0) + bytes((0x90, n, 100)) for n in chord)
    track += vlq(0) + bytes((0xFF, 0x2F, 0))
    return b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480) + b"MTrk" + struct.pack(">I", len(track)) + track


# The sinks the benchmarks measure on, chosen by SINK in the environment:
# PulseAudio's null sink, which its monitor read at 10 ms keeps to small
# blocks, or PipeWire forced to 8192 frames a cycle, which takes large ones.
SINKS = {"small": {}, "large": {"quantum": 8192}}


def chosen_sink():
    name = os.environ.get("SINK", "small")
    if name not in SINKS:
        sys.exit(f"SINK must be one of {', '.join(SINKS)}")
    return name


def builds_to_compare(build):
    """The player's builds to measure, by name: this one, and the one that
    AGAINST in the environment names (an older commit's build folder), if any."""
    builds = {"ours": build}
    if os.environ.get("AGAINST"):
        builds["against"] = os.environ["AGAINST"]
    return builds


def rotated(names, round_):
    """The names in the order for this round: each goes first in turn."""
    return names[round_ % len(names):] + names[:round_ % len(names)]


def probe_program(build):
    return os.path.join(build, "bin", "output_probe")


class Lab:
    """A private sound server and a recording of everything it plays.

    sink_options go to the null sink "bench" (norewinds=1, say);
    record_latency_ms is the latency the monitor is read at, None for a sink
    that nobody reads; quantum, when given, runs PipeWire (its pulse side)
    in place of PulseAudio, forced to that many frames a cycle."""

    def __init__(self, sink_options="", record_latency_ms=10, quantum=None):
        self.root = tempfile.mkdtemp(prefix="midiplayer-bench-")
        self.procs = []
        runtime = os.path.join(self.root, "run")
        os.makedirs(os.path.join(runtime, "pulse"), mode=0o700)
        socket = os.path.join(runtime, "pulse", "native")
        self.env = dict(os.environ, XDG_RUNTIME_DIR=runtime, HOME=self.root, PULSE_SERVER="unix:" + socket)
        sink = f"module-null-sink sink_name=bench {sink_options}".strip()
        self.server_argv = ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--system=false",
                            "--use-pid-file=no", "-L", sink,
                            "-L", f"module-native-protocol-unix socket={socket} auth-anonymous=1"]
        try:
            if quantum is None:
                self.start_server()
            else:
                self.start_pipewire(sink, quantum)
        except BaseException:
            self.close()
            raise
        self.song = os.path.join(self.root, "organ.mid")
        with open(self.song, "wb") as out:
            out.write(organ_song())
        self.busy_song = os.path.join(self.root, "busy.mid")
        with open(self.busy_song, "wb") as out:
            out.write(busy_song())
        self.path = os.path.join(self.root, "sink.raw")
        if record_latency_ms is None:
            return
        self.recorder = self.start(["parec", "-d", "bench.monitor", "--format=s16le", f"--rate={RATE}",
                                    f"--channels={CHANNELS}", f"--latency-msec={record_latency_ms}"],
                                   stdout=open(self.path, "wb"))
        while self.now() < 0.2:
            time.sleep(0.01)

    def start_server(self):
        self.server = self.start(self.server_argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.wait_for_server()
        subprocess.run(["pactl", "set-default-sink", "bench"], env=self.env, check=True)

    def wait_for_server(self):
        self.wait_until("the sound server answering", lambda: subprocess.run(
            ["pactl", "info"], env=self.env, capture_output=True).returncode == 0)

    def wait_until(self, what, done, bound_s=5):
        deadline = time.monotonic() + bound_s
        while not done():
            if time.monotonic() > deadline:
                raise RuntimeError(f"{what}: not within {bound_s} s")
            time.sleep(0.05)

    def start_pipewire(self, sink, quantum):
        """PipeWire, its session manager and its pulse side, on a session bus
        of their own; the null sink is made through the pulse side, as a
        desktop's "Dummy Output" is."""
        quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
        bus = self.start(["dbus-daemon", "--session", "--nofork", "--print-address=1",
                          f"--address=unix:path={os.path.join(self.root, 'bus')}"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        # The session manager and the pulse side give up on a PipeWire not yet listening.
        self.start(["pipewire"], **quiet)
        self.wait_until("PipeWire listening",
                        lambda: os.path.exists(os.path.join(self.env["XDG_RUNTIME_DIR"], "pipewire-0")))
        session_manager = self.start(["wireplumber"], **quiet)
        self.start(["pipewire-pulse"], **quiet)
        self.wait_for_server()
        subprocess.run(["pw-metadata", "-n", "settings", "0", "clock.force-quantum", str(quantum)],
                       env=self.env, check=True, capture_output=True)
        subprocess.run(["pactl", "load-module", *sink.split()], env=self.env, check=True, capture_output=True)
        # The default sink is the session manager's to set, once it has seen the new one.
        self.wait_until("the null sink as the default", lambda: session_manager.poll() is None and subprocess.run(
            ["pactl", "set-default-sink", "bench"], env=self.env, capture_output=True).returncode == 0)

    def start(self, argv, **kwargs):
        kwargs.setdefault("stdout", subprocess.DEVNULL)
        proc = subprocess.Popen(argv, env=self.env, **kwargs)
        self.procs.append(proc)
        return proc

    def close(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                proc.wait(10)

    def now(self):
        """Seconds recorded: the recording's own clock."""
        return os.path.getsize(self.path) / (RATE * FRAME_BYTES)

    def samples(self, start_s, end_s):
        with open(self.path, "rb") as recording:
            recording.seek(int(start_s * RATE) * FRAME_BYTES)
            data = recording.read(int((end_s - start_s) * RATE) * FRAME_BYTES)
        samples = array.array("h")
        samples.frombytes(data[:len(data) - len(data) % 2])
        if sys.byteorder != "little":
            samples.byteswap()
        return samples

    def first_sound(self, since_s, bound_s=10, level=0.005):
        """Seconds from since_s to the first sample above level."""
        threshold = level * 32768
        deadline = time.monotonic() + bound_s
        while time.monotonic() < deadline:
            time.sleep(0.02)
            for i, sample in enumerate(self.samples(since_s, self.now())):
                if abs(sample) > threshold:
                    return (i // CHANNELS) / RATE
        return None

    def silent_from(self, since_s, hold_s=0.5, level=0.002, bound_s=10):
        """Seconds from since_s until the recording falls silent and stays so for hold_s."""
        threshold = level * 32768
        deadline = time.monotonic() + bound_s
        while time.monotonic() < deadline:
            time.sleep(0.05)
            samples = self.samples(since_s, self.now())
            loud = [i for i, sample in enumerate(samples) if abs(sample) > threshold]
            quiet_from = ((loud[-1] // CHANNELS) + 1) / RATE if loud else 0.0
            if len(samples) / CHANNELS / RATE - quiet_from >= hold_s:
                return quiet_from
        return None

    def seconds_of_silence(self, start_s, end_s, stretch_s=0.01, level=0.002):
        """Seconds, in stretches of 10 ms, whose peak is below level."""
        samples = self.samples(start_s, end_s)
        step = int(stretch_s * RATE) * CHANNELS
        threshold = level * 32768
        quiet = sum(1 for i in range(0, len(samples) - step + 1, step)
                    if max(map(abs, samples[i:i + step])) < threshold)
        return quiet * stretch_s

    def silent_gaps(self, start_s, end_s, shortest_s=0.02):
        """Lengths in seconds of the runs of digital silence (every sample 0)
        longer than shortest_s between start_s and end_s."""
        with open(self.path, "rb") as recording:
            recording.seek(int(start_s * RATE) * FRAME_BYTES)
            data = recording.read(max(0, int((end_s - start_s) * RATE)) * FRAME_BYTES)
        shortest = int(shortest_s * RATE)
        gaps = []
        for run in re.finditer(b"\0{%d,}" % (shortest * FRAME_BYTES), data):
            # Whole frames only: a run may begin or end inside a frame.
            first = (run.start() + FRAME_BYTES - 1) // FRAME_BYTES
            frames = run.end() // FRAME_BYTES - first
            if frames > shortest:
                gaps.append(frames / RATE)
        return gaps


class Probe:
    """The player's device, driven line by line (bench/output/output_probe)."""

    def __init__(self, lab, program):
        self.proc = lab.start([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def ask(self, command):
        """The answer line as it stands."""
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().rstrip("\n")

    def send(self, command):
        """The answer's fields, by name."""
        return dict(field.split("=") for field in self.ask(command).split()[1:])

    def open(self, song):
        """Opens the song, or ends the test that asked."""
        opened = self.send("open " + song)
        if opened.get("error") != "0":
            raise SystemExit(f"FAILED: open {song}: {opened}")
        return opened


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2


def load_note():
    with open("/proc/loadavg") as loadavg:
        return "load average " + " ".join(loadavg.read().split()[:3]) + f" on {os.cpu_count()} cores"
