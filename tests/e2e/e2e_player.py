#!/usr/bin/env python3
"""Drives the built player as a person would, on a private X display with a
window manager and a private sound server, and checks what can be seen, heard
and read back: the window, its place, the open dialog, the warning box, the
sound of Play, the silence of Pause and Stop, and the settings file.

Needs Xvfb, openbox, pulseaudio, pactl/parec, xdotool, xprop, xwininfo,
wmctrl, xclip, ImageMagick (import, convert) and sox.
"""

import argparse
import array
import glob
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

TWIPS_PER_PIXEL = 15
CAPTION_PREFIX = "Tib\u00b4s MIDI-Player V1.0 "
CLIENT_SIZE = (4575 // TWIPS_PER_PIXEL, 3195 // TWIPS_PER_PIXEL)

# Buttons as laid out, in twips from the top-left of the area below the menu bar.
BUTTONS = {
    "Play": (600, 2760, 615, 375),
    "Pause": (1200, 2760, 855, 375),
    "<": (2040, 2760, 615, 375),
    ">": (2640, 2760, 615, 375),
    "Stop": (3240, 2760, 735, 375),
}
BUTTON_FILL = (0, 192, 192)
BLACK = (0, 0, 0)
# Pixels of the client area (below the menu bar) that no control covers, or
# that only a label's black background covers.
BLACK_SPOTS = [(5, 5), (300, 5), (10, 195), (295, 195), (295, 105)]

SCREEN = (1280, 1024)
RATE, CHANNELS, SAMPLE_BYTES = 44100, 2, 2
# Peak amplitudes (full scale 1.0): a General MIDI chord at ordinary velocity
# is far above SOUND; the null sink gives exact zeros when nothing plays, and
# a reverb tail dies away below SILENCE.
SOUND = 0.02
SILENCE = 0.002
QUIET_HOLD_S = 1.5
# A note left sounding after Pause or Stop is a fault whatever else silences
# it later: the output going to rest, 5 s after play halts. Correct silencing
# comes as soon as the program has taken the click, a tenth of a second on a
# quiet machine and seconds on a loaded one; so the bound is just short of
# the rest, which follows the program's own taking of the click.
HANGING_NOTE_S = 4.0

# The sound that comes back after a restart of the sound server must follow
# silence, and its first moments must step no more than steady play does:
# the onset is a fresh stroke of the chord, whose attack steady play holds too.
ONSET_SILENCE_S = 0.02
ONSET_S = 0.02
CLICK_FACTOR = 1.5

# Upper bounds for things that normally take a fraction of them; they only
# keep a broken program from hanging the test.
START_BOUND_S = 60
STEP_BOUND_S = 20
SOUND_BOUND_S = 30


class Failure(Exception):
    pass


def log(message):
    print(message, flush=True)


def wait_until(what, probe, bound_s, interval_s=0.1):
    """Polls probe until it gives a value that is not None or False."""
    deadline = time.monotonic() + bound_s
    while True:
        value = probe()
        if value is not None and value is not False:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"{what}: not seen within {bound_s} s")
        time.sleep(interval_s)


class Processes:
    """Everything the test starts, stopped again by process id, newest first."""

    def __init__(self, log_dir):
        self.log_dir = log_dir
        self.running = []

    def start(self, name, argv, env, cwd=None, stdout_path=None, pass_fds=()):
        """Starts argv; its output goes to name.log, or only its errors when
        its output has a file of its own."""
        with open(os.path.join(self.log_dir, f"{name}.log"), "ab") as errors, \
                open(stdout_path or os.devnull, "ab") as output:
            proc = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                                    stdout=output if stdout_path else errors, stderr=errors,
                                    pass_fds=pass_fds)
        self.running.append(proc)
        return proc

    def stop(self, proc, bound_s=10):
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(bound_s)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait(bound_s)
        self.running.remove(proc)

    def stop_all(self):
        for proc in reversed(list(self.running)):
            self.stop(proc)


class Session:
    """A private X display with openbox and a private PulseAudio server with a
    null sink, and the tools that look at them."""

    def __init__(self, root, artifacts):
        self.root = root
        self.artifacts = artifacts
        self.procs = Processes(artifacts)
        self.runtime = os.path.join(root, "run")
        self.home = os.path.join(root, "home")
        for folder in (self.runtime, self.home):
            os.makedirs(folder, mode=0o700)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "LANG": "C.UTF-8",
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "PULSE_RUNTIME_PATH": os.path.join(self.runtime, "pulse"),
            "PULSE_STATE_PATH": os.path.join(self.home, "pulse-state"),
        }
        # A sanitizer build reads its options from here; leaks of the system
        # libraries under Qt are not ours to report, and neither is the list of
        # those passed over: the player's stderr must stay empty.
        self.env.update({k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")})
        suppressions = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lsan.supp")
        self.env["LSAN_OPTIONS"] = ":".join(
            filter(None, [os.environ.get("LSAN_OPTIONS"), f"suppressions={suppressions}",
                          "print_suppressions=0"]))
        self.shot_count = 0

    # --- start and stop ---------------------------------------------------

    def start(self):
        self._start_display()
        self._start_window_manager()
        self._start_sound_server()

    def stop(self):
        self.procs.stop_all()

    def _start_display(self):
        # Xvfb picks a free display number itself and writes it to the pipe.
        # A white root makes every black pixel the window's own.
        read_end, write_end = os.pipe()
        self.procs.start("Xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                  f"{SCREEN[0]}x{SCREEN[1]}x24", "-dpi", "96", "-wr",
                                  "-nolisten", "tcp"],
                         self.env, pass_fds=(write_end,))
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + START_BOUND_S
        os.set_blocking(read_end, False)
        while not number.endswith(b"\n"):
            if time.monotonic() > deadline:
                raise Failure("Xvfb did not report a display number")
            try:
                chunk = os.read(read_end, 16)
            except BlockingIOError:
                time.sleep(0.05)
                continue
            if not chunk:
                raise Failure("Xvfb ended before reporting a display number")
            number += chunk
        os.close(read_end)
        self.env["DISPLAY"] = ":" + number.decode().strip()
        log(f"display {self.env['DISPLAY']}")

    def _start_window_manager(self):
        self.procs.start("openbox", ["openbox", "--sm-disable"], self.env)
        wait_until("openbox managing the display",
                   lambda: "window id" in self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                                   check=False),
                   START_BOUND_S)

    def _start_sound_server(self, socket_name="native"):
        socket = os.path.join(self.runtime, "pulse", socket_name)
        self.sound_server = self.procs.start("pulseaudio", [
            "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--system=false",
            "--use-pid-file=no", "-L", "module-null-sink sink_name=e2e",
            "-L", f"module-native-protocol-unix socket={socket} auth-anonymous=1"], self.env)
        self.env["PULSE_SERVER"] = "unix:" + socket
        wait_until("the sound server answering",
                   lambda: self.run(["pactl", "info"], check=False) or None, START_BOUND_S)
        self.run(["pactl", "set-default-sink", "e2e"])

    # --- tools ------------------------------------------------------------

    def run(self, argv, check=True):
        done = subprocess.run(argv, env=self.env, capture_output=True, encoding="utf-8",
                              errors="replace", timeout=STEP_BOUND_S)
        if check and done.returncode != 0:
            raise Failure(f"{' '.join(argv)} failed ({done.returncode}): {done.stderr.strip()}")
        return done.stdout if done.returncode == 0 else ""

    def screenshot(self, label):
        self.shot_count += 1
        path = os.path.join(self.artifacts, f"{self.shot_count:02d}-{label}.png")
        self.run(["import", "-window", "root", path])
        return Picture(path, self)

    def key(self, *keys):
        self.run(["xdotool", "key", "--delay", "50", *keys])

    def type_text(self, text):
        self.run(["xdotool", "type", "--delay", "10", text])

    def click(self, x, y):
        self.run(["xdotool", "mousemove", str(x), str(y), "click", "1"])

    def triple_click(self, x, y):
        self.run(["xdotool", "mousemove", str(x), str(y), "click", "--repeat", "3",
                  "--delay", "80", "1"])

    def active_window(self):
        out = self.run(["xdotool", "getactivewindow"], check=False).strip()
        return int(out) if out else None

    def window_name(self, window):
        done = subprocess.run(["xdotool", "getwindowname", str(window)], env=self.env,
                              capture_output=True, timeout=STEP_BOUND_S)
        if done.returncode != 0:
            return None
        return done.stdout.decode("utf-8", "replace").rstrip("\n")

    def window_pid(self, window):
        out = self.run(["xprop", "-id", str(window), "_NET_WM_PID"], check=False)
        match = re.search(r"= (\d+)", out)
        return int(match.group(1)) if match else None

    def visible_windows(self, pid):
        """The windows of process pid on the screen, its popups included."""
        out = self.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], check=False)
        return [int(w) for w in out.split()]

    def client_rect(self, window):
        """The window's own area on the screen: x, y, width, height."""
        out = self.run(["xwininfo", "-id", str(window)])
        fields = {}
        for name in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
            fields[name] = int(re.search(rf"{name}:\s+(-?\d+)", out).group(1))
        return (fields["Absolute upper-left X"], fields["Absolute upper-left Y"],
                fields["Width"], fields["Height"])

    def frame_extents(self, window):
        out = self.run(["xprop", "-id", str(window), "_NET_FRAME_EXTENTS"], check=False)
        match = re.search(r"= (\d+), (\d+), (\d+), (\d+)", out)
        return tuple(int(v) for v in match.groups()) if match else None

    def frame_origin(self, window):
        left, _, top, _ = wait_until("the window manager's frame", lambda: self.frame_extents(window),
                                     STEP_BOUND_S)
        x, y, _, _ = self.client_rect(window)
        return x - left, y - top

    def clipboard(self):
        return self.run(["xclip", "-o", "-selection", "clipboard"], check=False)


class Picture:
    """A screenshot, read pixel by pixel."""

    def __init__(self, path, session):
        self.path = path
        raw = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True,
                             timeout=STEP_BOUND_S, check=True, env=session.env).stdout
        self.width, self.height = SCREEN
        if len(raw) != self.width * self.height * 3:
            raise Failure(f"{path}: unexpected size of the screenshot")
        self.raw = raw

    def pixel(self, x, y):
        offset = (y * self.width + x) * 3
        return tuple(self.raw[offset:offset + 3])

    def text_centre(self, rect):
        """Centre of the dark text in the upper part of a message box, right of
        its icon."""
        x, y, width, height = rect
        dark = [(px, py) for py in range(y, y + height * 2 // 3)
                for px in range(x + width // 8, x + width - 4) if sum(self.pixel(px, py)) < 250]
        if not dark:
            raise Failure("no text in the message box")
        xs, ys = [p[0] for p in dark], [p[1] for p in dark]
        return (min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2

    def crop(self, rect, path):
        x, y, w, h = rect
        subprocess.run(["convert", self.path, "-crop", f"{w}x{h}+{x}+{y}", "+repage", path],
                       check=True, timeout=STEP_BOUND_S)


class Recorder:
    """Records the null sink's monitor without pause, as raw 16-bit stereo, and
    measures stretches of it by their time in the recording."""

    FRAME_BYTES = CHANNELS * SAMPLE_BYTES
    STRETCH_S = 0.05

    def __init__(self, session):
        self.session = session
        self.path = os.path.join(session.artifacts, "sink.raw")
        self.proc = session.procs.start(
            "parec", ["parec", "-d", "e2e.monitor", "--format=s16le", f"--rate={RATE}",
                      f"--channels={CHANNELS}", "--latency-msec=20"],
            session.env, stdout_path=self.path)
        wait_until("the recording running", lambda: self.now() > 0.2, START_BOUND_S)

    def now(self):
        """Seconds recorded so far: the recording's own clock."""
        try:
            return os.path.getsize(self.path) / (RATE * self.FRAME_BYTES)
        except FileNotFoundError:
            return 0.0

    def peaks(self, start_s, end_s):
        """Peak amplitude (full scale 1.0) of each short stretch in a range."""
        samples = samples_of(self, start_s, end_s)
        step = int(self.STRETCH_S * RATE) * CHANNELS
        return [max(map(abs, samples[i:i + step])) / 32768 for i in range(0, len(samples), step)]

    def wait_for_sound(self, since_s, what):
        """Waits until sound follows since_s in the recording."""
        def probe():
            peaks = self.peaks(since_s, self.now())
            loud = [i for i, peak in enumerate(peaks) if peak >= SOUND]
            return since_s + loud[0] * self.STRETCH_S if loud else None

        try:
            at = wait_until(what, probe, SOUND_BOUND_S)
        except Failure:
            raise Failure(f"{what}: no sound in the recording (peak "
                          f"{max(self.peaks(since_s, self.now()), default=0):.4f})") from None
        log(f"  ok: {what}: sound, starting {at - since_s:.2f} s after the click")
        return at

    def wait_for_silence(self, since_s, what):
        """Waits until the recording after since_s stays silent for QUIET_HOLD_S."""
        def probe():
            peaks = self.peaks(since_s, self.now())
            loud = [i for i, peak in enumerate(peaks) if peak > SILENCE]
            quiet_from = since_s + (loud[-1] + 1 if loud else 0) * self.STRETCH_S
            return quiet_from if self.now() - quiet_from >= QUIET_HOLD_S else None

        try:
            at = wait_until(what, probe, SOUND_BOUND_S + QUIET_HOLD_S)
        except Failure:
            end = self.now()
            raise Failure(f"{what}: the sound went on (peak "
                          f"{max(self.peaks(end - QUIET_HOLD_S, end)):.4f} in the last "
                          f"{QUIET_HOLD_S} s)") from None
        if at - since_s > HANGING_NOTE_S:
            raise Failure(f"{what}: sound went on for {at - since_s:.2f} s after the click "
                          f"before it fell silent (bound {HANGING_NOTE_S} s): a note left hanging")
        log(f"  ok: {what}: silent from {at - since_s:.2f} s after the click on "
            f"(bound {HANGING_NOTE_S} s)")
        return at

    def expect_quiet(self, seconds, what):
        """The latest stretch of the given length is silent."""
        wait_until("the recording going on", lambda: self.now() >= seconds, STEP_BOUND_S)
        end = self.now()
        level = max(self.peaks(end - seconds, end))
        if level > SILENCE:
            raise Failure(f"{what}: sound before it was asked for (peak {level:.4f})")

    def save_wav(self, path):
        subprocess.run(["sox", "-t", "raw", "-r", str(RATE), "-e", "signed", "-b", "16",
                        "-c", str(CHANNELS), self.path, path],
                       check=True, timeout=STEP_BOUND_S * 3)


class Player:
    """One run of the program: its process and its main window."""

    def __init__(self, session, program, cwd, activated=True):
        """Starts the program and finds its window; waits for the window to
        become active unless told not to (a compositor with no seat
        activates none)."""
        self.session = session
        self.proc = session.procs.start("midiplayer", [program], session.env, cwd=cwd)
        try:
            self.window = wait_until("the player's window", self._find_window, START_BOUND_S)
        except Failure as failure:
            names = [session.window_name(w) for w in session.visible_windows(self.proc.pid)]
            raise Failure(f"{failure}; its windows: {names}") from None
        if activated:
            wait_until("the window becoming active",
                       lambda: session.active_window() == self.window, STEP_BOUND_S)
        log(f"  window {self.window}: \"{session.window_name(self.window)}\"")

    def _find_window(self):
        if self.proc.poll() is not None:
            raise Failure(f"the player ended at start with exit code {self.proc.returncode}")
        for window in self.session.visible_windows(self.proc.pid):
            name = self.session.window_name(window) or ""
            if name.startswith(CAPTION_PREFIX):
                return window
        return None

    def frame_origin(self):
        return self.session.frame_origin(self.window)

    def layout_origin(self):
        """Top-left of the area below the menu bar, on the screen."""
        x, y, width, height = self.session.client_rect(self.window)
        if width != CLIENT_SIZE[0] or height <= CLIENT_SIZE[1]:
            raise Failure(f"window area {width}x{height}: expected {CLIENT_SIZE[0]} wide and "
                          f"a menu bar above {CLIENT_SIZE[1]} pixels")
        return x, y + height - CLIENT_SIZE[1]

    def button_centre(self, name):
        left, top, width, height = (v / TWIPS_PER_PIXEL for v in BUTTONS[name])
        x, y = self.layout_origin()
        return round(x + left + width / 2), round(y + top + height / 2)

    def press(self, name):
        self.session.click(*self.button_centre(name))

    def other_active_window(self):
        """A window of the player other than the main window, once it is active."""
        active = self.session.active_window()
        if active and active != self.window and self.session.window_pid(active) == self.proc.pid:
            return active
        return None

    def open_file(self, path):
        """File > Open by the keyboard, the path typed into the dialog."""
        # The menu opens with its one entry highlighted.
        self.session.key("alt+f", "Return")
        dialog = wait_until("the open-file dialog", self.other_active_window, STEP_BOUND_S)
        log(f"  dialog {dialog}: \"{self.session.window_name(dialog)}\"")
        self.session.type_text(path)
        self.accept_dialog(dialog)
        return dialog

    def accept_dialog(self, dialog):
        """Return in the open-file dialog's name box, and once more if the
        dialog is still there long after it, as a person would. Under a heavy
        load the box's list of matching names was once seen still open with
        the dialog 20 s after the Return; a list that shows has the keyboard,
        and Escape closes only it."""
        def popups():
            return set(self.session.visible_windows(self.proc.pid)) - {self.window, dialog}

        for _ in range(3):
            self.session.key("Return")
            try:
                wait_until("the open-file dialog closing",
                           lambda: dialog not in self.session.visible_windows(self.proc.pid),
                           STEP_BOUND_S)
                return
            except Failure:
                log(f"  the dialog still shows {STEP_BOUND_S} s after Return")
                if popups():
                    self.session.key("Escape")
                    wait_until("the name list closing", lambda: not popups(), STEP_BOUND_S)
        raise Failure("the open-file dialog stayed open after three presses of Return")

    def drag_by(self, dx, dy):
        """Drags the window by its title bar, in small steps as a hand would;
        gives where its frame came to rest."""
        x, y = self.frame_origin()
        _, _, width, _ = self.session.client_rect(self.window)
        _, _, title_height, _ = self.session.frame_extents(self.window)
        grab = (x + width // 2, y + title_height // 2)
        self.session.run(["xdotool", "mousemove", *map(str, grab), "mousedown", "1"])
        steps = 10
        for step in range(1, steps + 1):
            self.session.run(["xdotool", "mousemove", str(grab[0] + dx * step // steps),
                              str(grab[1] + dy * step // steps)])
            time.sleep(0.03)
        self.session.run(["xdotool", "mouseup", "1"])
        seen = []

        def resting():
            # The same place on two looks in a row.
            seen.append(self.frame_origin())
            return seen[-1] if seen[-2:] == [seen[-1]] * 2 else None

        return wait_until("the window coming to rest", resting, STEP_BOUND_S, interval_s=0.2)

    def close(self):
        """Closes the window the ordinary way, through the window manager."""
        self.session.run(["wmctrl", "-i", "-c", str(self.window)])
        self._expect_clean_exit("after its window was closed")

    def terminate(self):
        """Ends the program as a system shutting down does: SIGTERM."""
        self.proc.send_signal(signal.SIGTERM)
        self._expect_clean_exit("on SIGTERM")

    def _expect_clean_exit(self, when):
        try:
            code = self.proc.wait(STEP_BOUND_S)
        except subprocess.TimeoutExpired:
            raise Failure(f"the player did not end {when}") from None
        finally:
            self.session.procs.stop(self.proc)
        if code != 0:
            raise Failure(f"the player ended with exit code {code} {when}")

def settings_entries(path):
    """The settings file as (section, key, value) in file order."""
    if not os.path.exists(path):
        raise Failure(f"no settings file {path}")
    section, entries = None, []
    with open(path, encoding="latin-1") as text:
        for line in text.read().splitlines():
            line = line.strip()
            if line.startswith("[") and line.endswith("]"):
                section = line[1:-1]
            elif "=" in line:
                key, value = line.split("=", 1)
                entries.append((section, key, value))
    return entries


def expect(what, actual, wanted):
    if actual != wanted:
        raise Failure(f"{what}: got {actual!r}, expected {wanted!r}")
    log(f"  ok: {what}: {actual!r}")


def expect_position(player, wanted):
    # The window manager may still be settling the frame when the window is
    # first seen; what counts is where the window stays.
    try:
        wait_until("frame", lambda: player.frame_origin() == wanted, STEP_BOUND_S)
    except Failure:
        raise Failure(f"frame's top-left corner at {player.frame_origin()}, expected {wanted}") \
            from None
    log(f"  ok: frame's top-left corner at {wanted}")


def variable_length(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


def organ_song():
    """A Standard MIDI File of one organ chord struck anew on every beat for a
    minute, each stroke held to the next: the music itself never falls
    silent, so any silence comes from the player, and a note left hanging
    sounds on for ever."""
    ticks_per_beat = 480
    chord = (60, 64, 67)

    def event(delta, *data):
        return variable_length(delta) + bytes(data)

    track = event(0, 0xC0, 19)  # church organ
    for beat in range(121):  # a minute at the default 120 beats per minute
        if beat:
            track += event(ticks_per_beat, 0x80, chord[0], 0)
            track += b"".join(event(0, 0x80, note, 0) for note in chord[1:])
        if beat < 120:
            track += b"".join(event(0, 0x90, note, 100) for note in chord)
    track += event(0, 0xFF, 0x2F, 0x00)
    return (b"MThd" + struct.pack(">IHHH", 6, 0, 1, ticks_per_beat) +
            b"MTrk" + struct.pack(">I", len(track)) + track)


def largest_step(peaks_samples):
    """The largest change between two neighbouring samples of one channel."""
    return max((abs(a - b) for a, b in zip(peaks_samples[CHANNELS:], peaks_samples)), default=0)


def first_sound_in(recorder, start_s, end_s):
    """Time in the recording of the first sample above SILENCE in a range, or None."""
    threshold = SILENCE * 32768
    for i, sample in enumerate(samples_of(recorder, start_s, end_s)):
        if abs(sample) > threshold:
            return start_s + (i // CHANNELS) / RATE
    return None


def samples_of(recorder, start_s, end_s):
    """The recording's 16-bit samples in a range, channels interleaved."""
    # Rounded: a time taken from the recording's length is a whole frame.
    first = round(start_s * RATE) * Recorder.FRAME_BYTES
    last = round(end_s * RATE) * Recorder.FRAME_BYTES
    with open(recorder.path, "rb") as recording:
        recording.seek(first)
        data = recording.read(last - first)
    samples = array.array("h")
    samples.frombytes(data[:len(data) - len(data) % SAMPLE_BYTES])
    if sys.byteorder != "little":
        samples.byteswap()
    return samples


def run_in_session(session, artifacts, name, story):
    """Starts the session, runs story(), and stops the session again. A
    Failure is logged with a last screenshot; the artifacts are kept only
    then. Gives the exit code."""
    failed = True
    try:
        session.start()
        story()
        failed = False
    except Failure as failure:
        log(f"FAILED: {failure}")
        try:
            session.screenshot("at-failure")
        except (Failure, subprocess.SubprocessError, OSError):  # the picture is only a help
            pass
    finally:
        session.stop()
        shutil.rmtree(session.root, ignore_errors=True)
        if failed:
            log(f"screenshots and logs: {artifacts}")
        else:
            shutil.rmtree(artifacts, ignore_errors=True)
    log(f"{name}: failed" if failed else f"{name}: passed")
    return 1 if failed else 0


class SoundServerStory:
    """The player's own sound output on the desktop: named in the mixer,
    surviving a restart of the sound server, and quiet without one."""

    def sound_server_restarts(self):
        log("7. the sound server restarts while a song plays: the sound comes back")
        session = self.session
        self.errors_from = self.player_log_size()
        player = self.start_player()
        player.open_file(self.organ)
        wait_until("the dialog closing", lambda: session.active_window() == player.window,
                   STEP_BOUND_S)
        mark = self.recorder.now()
        player.press("Play")
        heard = self.recorder.wait_for_sound(mark, "Play of the organ song")
        inputs = session.run(["pactl", "list", "sink-inputs"])
        for wanted in ('application.name = "Tib\u00b4s MIDI-Player"', 'media.role = "music"',
                       'application.icon_name = "midiplayer"',
                       'application.process.binary = "midiplayer"'):
            if wanted not in inputs:
                raise Failure(f"the mixer does not show {wanted}: {inputs}")
        log("  ok: the mixer shows the player by its name, icon and media role")
        wait_until("two seconds of play", lambda: self.recorder.now() > heard + 2, STEP_BOUND_S)
        steady = largest_step(samples_of(self.recorder, heard + 0.5, heard + 2))

        session.sound_server.kill()
        session.procs.stop(session.sound_server)
        # The recording went with the server; the new one goes on in the same
        # file, so the sound that comes back is looked for after its end.
        session.procs.stop(self.recorder.proc)
        # A recorder ended mid-frame would shift every frame after it.
        size = os.path.getsize(self.recorder.path)
        os.truncate(self.recorder.path, size - size % Recorder.FRAME_BYTES)
        restarted = self.recorder.now()
        time.sleep(1.5)
        # The new recording runs before the player can reach the new server
        # (its socket gets the usual name only then), so it holds the moment
        # the sound comes back.
        socket = os.path.join(session.runtime, "pulse", "native")
        session._start_sound_server("native.new")
        self.recorder = Recorder(session)
        wait_until("the new recording running", lambda: self.recorder.now() > restarted + 0.2,
                   START_BOUND_S)
        os.rename(socket + ".new", socket)
        session.env["PULSE_SERVER"] = "unix:" + socket
        back = self.recorder.wait_for_sound(restarted, "the sound after the server's restart")
        wait_until("a second of sound after the restart",
                   lambda: self.recorder.now() > back + 1, STEP_BOUND_S)
        self.expect_no_click(restarted, back, steady)
        mark = self.recorder.now()
        player.press("Stop")
        self.recorder.wait_for_silence(mark, "Stop after the restart")
        player.close()

    def expect_no_click(self, restarted, back, steady):
        """A click is a step of the waveform where the sound comes back after
        the silence of the restart (the rest of a block rendered before it,
        say), larger than the music makes. Steps later on (an underrun of a
        loaded machine) are not looked at."""
        onset = first_sound_in(self.recorder, restarted, back + Recorder.STRETCH_S)
        if onset is None or onset - restarted < ONSET_SILENCE_S:
            raise Failure(f"no silence before the sound came back (sound from "
                          f"{0 if onset is None else onset - restarted:.3f} s after the restart)")
        jump = largest_step(samples_of(self.recorder, onset - ONSET_SILENCE_S, onset + ONSET_S))
        bound = CLICK_FACTOR * steady
        if jump > bound:
            raise Failure(f"a click as the sound came back: a step of {jump} within {ONSET_S} s "
                          f"of the onset, bound {bound:.0f} ({CLICK_FACTOR} x {steady} in steady play)")
        log(f"  ok: no click (step {jump} at the onset, bound {bound:.0f}: {CLICK_FACTOR} x "
            f"{steady} in steady play)")

    def player_log_size(self):
        errors = os.path.join(self.session.artifacts, "midiplayer.log")
        return os.path.getsize(errors) if os.path.exists(errors) else 0

    def no_sound_server(self):
        log("8. no sound server at all: opening fails with the driver's warning; "
            "nothing on stderr here nor while the server went away")
        session = self.session
        session.procs.stop(session.sound_server)
        session.env["PULSE_SERVER"] = "unix:" + os.path.join(session.runtime, "no-server", "native")
        errors = os.path.join(session.artifacts, "midiplayer.log")
        player = self.start_player()
        dialog = player.open_file(self.organ)
        box = wait_until("the warning box",
                         lambda: (lambda w: w if w != dialog else None)(player.other_active_window()),
                         STEP_BOUND_S)
        expect("warning box title", session.window_name(box), os.path.basename(self.program))
        session.screenshot("no-sound-server")
        session.key("Return")
        wait_until("the warning box closing", lambda: session.active_window() == player.window,
                   STEP_BOUND_S)
        player.close()
        with open(errors, "rb") as log_file:
            log_file.seek(self.errors_from)
            written = log_file.read()
        if written:
            raise Failure(f"the player wrote to stderr or stdout: {written[:500]!r}")
        log("  ok: nothing written to stderr or stdout")


class Story(SoundServerStory):
    def __init__(self, session, program, bin_dir, docs_screenshot):
        self.session = session
        self.docs_screenshot = docs_screenshot
        root = session.root
        # The program and its songs in a fresh folder, so that its settings
        # file lands there; started from another folder, which it must record.
        self.app_dir = os.path.join(root, "app")
        self.start_dir = os.path.join(root, "started-here")
        songs_dir = os.path.join(root, "songs")
        for folder in (self.app_dir, self.start_dir, songs_dir):
            os.makedirs(folder)
        self.program = os.path.join(self.app_dir, os.path.basename(program))
        shutil.copy2(program, self.program)
        demos = sorted(glob.glob(os.path.join(bin_dir, "demo-*.mid")))
        if not demos:
            raise Failure(f"no demo songs (demo-*.mid) in {bin_dir}")
        for demo in demos:
            shutil.copy2(demo, self.app_dir)
        self.demo = os.path.join(self.app_dir, os.path.basename(demos[0]))
        self.broken = os.path.join(songs_dir, "broken.mid")
        with open(self.broken, "w") as out:
            out.write("not a song\n")
        self.organ = os.path.join(songs_dir, "organ.mid")
        with open(self.organ, "wb") as out:
            out.write(organ_song())
        self.settings = os.path.splitext(self.program)[0] + ".ini"
        self.recorder = None

    def start_player(self):
        return Player(self.session, self.program, self.start_dir)

    def run(self):
        self.recorder = Recorder(self.session)
        player = self.first_start()
        self.play_a_song(player)
        self.damaged_file(player)
        self.close_and_read_settings(player)
        self.saved_places()
        self.terminated_while_the_dialog_shows()
        self.sound_server_restarts()
        self.no_sound_server()

    def first_start(self):
        log("1. first start, no settings file")
        player = self.start_player()
        expect_position(player, (0, 0))
        picture = self.session.screenshot("first-start")
        x, y = player.layout_origin()
        wrong = [f"{dx},{dy}: {picture.pixel(x + dx, y + dy)}" for dx, dy in BLACK_SPOTS
                 if picture.pixel(x + dx, y + dy) != BLACK]
        if wrong:
            raise Failure(f"background not black at {'; '.join(wrong)}")
        log(f"  ok: background black at {len(BLACK_SPOTS)} places")
        for name, rect in BUTTONS.items():
            left, top, width, height = (v // TWIPS_PER_PIXEL for v in rect)
            # Inside the border, clear of the centred text.
            spots = [(left + dx, top + dy) for dx in (4, width - 6) for dy in (4, height - 6)]
            wrong = [f"{sx},{sy}: {picture.pixel(x + sx, y + sy)}" for sx, sy in spots
                     if picture.pixel(x + sx, y + sy) != BUTTON_FILL]
            if wrong:
                raise Failure(f"button {name} not filled with {BUTTON_FILL} at {'; '.join(wrong)}")
        log(f"  ok: the {len(BUTTONS)} buttons filled with {BUTTON_FILL} at their places")
        return player

    def play_a_song(self, player):
        log(f"2. open {os.path.basename(self.demo)}, Play, Pause, Play, Stop")
        rec = self.recorder
        player.open_file(self.demo)
        wait_until("the dialog closing", lambda: self.session.active_window() == player.window,
                   STEP_BOUND_S)
        rec.expect_quiet(0.5, "after opening")
        mark = rec.now()
        player.press("Play")
        rec.wait_for_sound(mark, "Play")
        # Let the progress display move before the picture is taken.
        time.sleep(1.5)
        picture = self.session.screenshot("playing")
        if self.docs_screenshot:
            x, y = player.frame_origin()
            _, _, width, height = self.session.client_rect(player.window)
            left, right, top, bottom = self.session.frame_extents(player.window)
            picture.crop((x, y, width + left + right, height + top + bottom), self.docs_screenshot)
            log(f"  window picture saved to {self.docs_screenshot}")
        mark = rec.now()
        player.press("Pause")
        rec.wait_for_silence(mark, "Pause")
        mark = rec.now()
        player.press("Play")
        rec.wait_for_sound(mark, "Play after Pause")
        mark = rec.now()
        player.press("Stop")
        rec.wait_for_silence(mark, "Stop")

    def damaged_file(self, player):
        log("3. open a damaged file: warning box, then the program goes on")
        rec = self.recorder
        dialog = player.open_file(self.broken)
        box = wait_until("the warning box",
                         lambda: (lambda w: w if w != dialog else None)(player.other_active_window()),
                         STEP_BOUND_S)
        expect("warning box title", self.session.window_name(box), os.path.basename(self.program))
        # Select the message as a person would, by a triple click on it, and copy it.
        picture = self.session.screenshot("warning")
        self.session.triple_click(*picture.text_centre(self.session.client_rect(box)))
        self.session.key("ctrl+c")
        text = wait_until("the warning text on the clipboard",
                          lambda: self.session.clipboard() or None, STEP_BOUND_S)
        expect("warning text", text, "Operation wird von diesem Ger\u00e4t nicht unterst\u00fctzt.")
        self.session.key("Return")
        wait_until("the warning box closing", lambda: self.session.active_window() == player.window,
                   STEP_BOUND_S)
        if player.proc.poll() is not None:
            raise Failure(f"the player ended after the warning (exit code {player.proc.returncode})")
        log("  the window is back; it must go on opening and playing")
        player.open_file(self.organ)
        wait_until("the dialog closing", lambda: self.session.active_window() == player.window,
                   STEP_BOUND_S)
        rec.expect_quiet(0.5, "after opening the organ song")
        mark = rec.now()
        player.press("Play")
        rec.wait_for_sound(mark, "Play of the organ song")
        mark = rec.now()
        player.press("Pause")
        rec.wait_for_silence(mark, "Pause of the organ song")
        mark = rec.now()
        player.press("Play")
        rec.wait_for_sound(mark, "Play of the organ song after Pause")

    def close_and_read_settings(self, player):
        log("4. close the window while it plays: the settings file is written")
        player.close()
        entries = settings_entries(self.settings)
        shutil.copy2(self.settings, os.path.join(self.session.artifacts, "first-close.ini"))
        expect("entries", [(s, k) for s, k, _ in entries],
               [("System", k) for k in
                ("Window1XPos", "Window1YPos", "Language", "MIDIFileDir", "MIDIFileName")])
        values = {k: v for _, k, v in entries}
        expect("Window1XPos", values["Window1XPos"], "0")
        expect("Window1YPos", values["Window1YPos"], "0")
        expect("Language", values["Language"], "English")
        expect("MIDIFileDir", values["MIDIFileDir"], self.start_dir)
        expect("MIDIFileName", values["MIDIFileName"], "")

    def saved_places(self):
        log("5. the window comes back where it was left")
        with open(self.settings, "w") as out:
            out.write("[System]\nWindow1XPos=1500\nWindow1YPos=900\n")
        player = self.start_player()
        expect_position(player, (100, 60))
        moved_to = player.drag_by(100, 90)
        if moved_to == (100, 60):
            raise Failure("the window did not move when its title bar was dragged")
        log(f"  dragged the window to {moved_to}")
        player.close()
        for round_number in (1, 2, 3):
            log(f"  start and close, round {round_number}")
            player = self.start_player()
            expect_position(player, moved_to)
            player.close()
            values = {k: v for _, k, v in settings_entries(self.settings)}
            expect("saved position", (values["Window1XPos"], values["Window1YPos"]),
                   tuple(str(v * TWIPS_PER_PIXEL) for v in moved_to))

    def terminated_while_the_dialog_shows(self):
        log("6. the system ends the program while its open dialog shows: the settings are saved")
        os.remove(self.settings)
        player = self.start_player()
        self.session.key("alt+f", "Return")
        wait_until("the open-file dialog", player.other_active_window, STEP_BOUND_S)
        player.terminate()
        expect("entries after SIGTERM", [k for _, k, _ in settings_entries(self.settings)],
               ["Window1XPos", "Window1YPos", "Language", "MIDIFileDir", "MIDIFileName"])


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True, help="the built midiplayer")
    parser.add_argument("--bin-dir", help="folder with the demo songs (default: the program's)")
    parser.add_argument("--artifacts", required=True,
                        help="folder for screenshots, the recording and logs, kept on failure")
    parser.add_argument("--keep-artifacts", action="store_true", help="keep them on success too")
    parser.add_argument("--docs-screenshot", help="also save a picture of the playing window here")
    args = parser.parse_args()

    # ctest ends a test that runs too long with SIGTERM: clean up then too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))

    shutil.rmtree(args.artifacts, ignore_errors=True)
    os.makedirs(args.artifacts)
    root = tempfile.mkdtemp(prefix="midiplayer-e2e-")
    session = Session(root, args.artifacts)
    story = None
    failed = True
    try:
        session.start()
        story = Story(session, os.path.abspath(args.program),
                      args.bin_dir or os.path.dirname(os.path.abspath(args.program)),
                      args.docs_screenshot)
        story.run()
        failed = False
    except Failure as failure:
        log(f"FAILED: {failure}")
        try:
            session.screenshot("at-failure")
        except (Failure, subprocess.SubprocessError, OSError):
            pass
    finally:
        session.stop()
        if story and story.recorder and os.path.exists(story.recorder.path):
            story.recorder.save_wav(os.path.join(args.artifacts, "sink.wav"))
            os.remove(story.recorder.path)
        shutil.rmtree(root, ignore_errors=True)
        if failed or args.keep_artifacts:
            log(f"screenshots, recording and logs: {args.artifacts}")
        else:
            shutil.rmtree(args.artifacts, ignore_errors=True)
    log("e2e: failed" if failed else "e2e: passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
