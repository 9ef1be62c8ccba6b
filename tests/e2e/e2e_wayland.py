#!/usr/bin/env python3
"""The player on a Wayland desktop, with a headless weston standing in for
GNOME's or KDE's session:

1. Only Wayland (WAYLAND_DISPLAY, no DISPLAY): the player runs natively,
   names itself by its desktop file's id, opens a song, plays it and is
   closed; the window place stored in the settings file stays as it was,
   since Wayland tells no client where its window is.
2. Xwayland beside it (DISPLAY too), every output at scale 1: the player
   runs on X11, its window comes back at its saved place, its window class
   is the desktop file's StartupWMClass, and closing it saves that place
   again.
3. Xwayland beside an output at scale 2: the player runs natively, where
   its window is drawn at the output's scale instead of enlarged, and keeps
   the stored place as in 1.

Wayland lets no client drive another's window by input, so the first story
drives the player over AT-SPI, as a screen reader does, and closes it by
SIGTERM, which the player handles as a close of its window (the same
unload). Runs inside dbus-run-session, with Debian's Python (pyatspi).
Needs weston, xwayland, pulseaudio, xdotool, xprop, xwininfo.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

from gi.repository import GLib

from e2e_accessibility import find_application, fresh, walk
from e2e_player import (CAPTION_PREFIX, Failure, Player, Recorder, Session, START_BOUND_S,
                        STEP_BOUND_S, TWIPS_PER_PIXEL, expect, log, organ_song,
                        run_in_session, settings_entries, wait_until)

SOCKET = "midiplayer-e2e"
SCREEN = (1280, 1024)
APP_ID = "io.github.midiplayer.midiplayer"
# Pixels from a frame's outer corner to the window's own area, at most.
MAX_FRAME_EDGE = 64


class WaylandSession(Session):
    """A headless weston with Xwayland and a private PulseAudio server with a
    null sink. The X display is only handed to a player that is to see it."""

    def __init__(self, root, artifacts, scale):
        super().__init__(root, artifacts)
        self.scale = scale
        # Qt's Wayland platform brings up EGL, and Mesa's driver that EGL
        # loads keeps a block from its one-time set-up until it is unloaded
        # at exit; the leak report then has no name for those frames. With
        # the full unwinder the stack reaches libEGL_mesa, which lsan.supp
        # names. Only a sanitizer build reads it; there it slows each
        # allocation.
        self.env["ASAN_OPTIONS"] = ":".join(filter(None, [self.env.get("ASAN_OPTIONS"),
                                                          "fast_unwind_on_malloc=0"]))

    def start(self):
        self._start_compositor()
        self._start_sound_server()

    def _start_compositor(self):
        # Xwayland puts its socket where every X server does; on a machine
        # that never ran one, the folder is missing.
        if not os.path.isdir("/tmp/.X11-unix"):
            os.makedirs("/tmp/.X11-unix", exist_ok=True)
            os.chmod("/tmp/.X11-unix", 0o1777)
        weston_log = os.path.join(self.artifacts, "weston-own.log")
        self.procs.start("weston", [
            "weston", "--backend=headless-backend.so", f"--socket={SOCKET}", "--xwayland",
            "--idle-time=0", f"--width={SCREEN[0]}", f"--height={SCREEN[1]}",
            f"--scale={self.scale}", f"--log={weston_log}"], self.env)
        wait_until("the compositor's socket",
                   lambda: os.path.exists(os.path.join(self.runtime, SOCKET)), START_BOUND_S)

        def x_display():
            if not os.path.exists(weston_log):
                return None
            with open(weston_log, encoding="utf-8", errors="replace") as text:
                match = re.search(r"xserver listening on display (:\d+)", text.read())
            return match and match.group(1)

        self.x_display = wait_until("Xwayland's display", x_display, START_BOUND_S)
        # weston starts Xwayland at the first X client and its window manager
        # after that; a window mapped while they started up was, now and then,
        # never put at its place. A desktop's X clients come once both run.
        wait_until("weston managing Xwayland's windows", lambda: "window id" in self.run(
            ["xprop", "-display", self.x_display, "-root", "_NET_SUPPORTING_WM_CHECK"],
            check=False), START_BOUND_S, interval_s=0.5)
        self.env.update(WAYLAND_DISPLAY=SOCKET, XDG_SESSION_TYPE="wayland")
        log(f"wayland {SOCKET} at scale {self.scale}, Xwayland {self.x_display}")


class Accessible:
    """The player's controls as the accessibility bus shows them."""

    def __init__(self, app, procs):
        self.app = app
        self.procs = procs
        # The accessibility bus, which the session bus names.
        answer = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                                 "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
                                capture_output=True, text=True, check=True, timeout=STEP_BOUND_S)
        self.bus = re.search(r'string "([^"]+)"', answer.stdout).group(1)

    def find(self, role, name, within=None):
        """The control, or None; also when an object went away while the tree
        was read (the dialog closing): the caller looks again."""
        try:
            for o in walk(fresh(within or self.app)):
                if o is not None and o.getRoleName() == role and fresh(o).name == name:
                    return o
        except GLib.GError:
            pass
        return None

    def dialog(self):
        try:
            return next((o for o in fresh(self.app) if o is not None and o.getRoleName() == "dialog"),
                        None)
        except GLib.GError:
            return None

    def press(self, role, name, within=None):
        """Runs the control's first action (a button's press, a menu entry's
        click). Qt answers an action only once it has run, and File > Open
        runs the modal dialog: the request is left to wait for its answer on
        its own. (Qt passes over a request that asks for no answer.)"""
        control = wait_until(f"{role} {name!r}", lambda: self.find(role, name, within),
                             STEP_BOUND_S)
        self.procs.start("dbus-send", [
            "dbus-send", f"--bus={self.bus}", "--print-reply",
            f"--reply-timeout={START_BOUND_S * 1000}", f"--dest={control.app.bus_name}",
            control.path, "org.a11y.atspi.Action.DoAction", "int32:0"], os.environ)

    def open_file(self, path):
        """File > Open, the path entered into the dialog's name box, Open."""
        self.press("menu item", "Open")
        dialog = wait_until("the open-file dialog", self.dialog, STEP_BOUND_S)
        name_box = wait_until("the dialog's name box",
                              lambda: self.find("text", "File name:", dialog), STEP_BOUND_S)
        name_box.queryEditableText().setTextContents(path)
        self.press("push button", "Open", dialog)
        wait_until("the song shown as open",
                   lambda: self.find("label", f"File name: {path}"), STEP_BOUND_S)


def stored_place(path):
    values = {k: v for _, k, v in settings_entries(path)}
    return values.get("Window1XPos"), values.get("Window1YPos")


class Story:
    def __init__(self, session, program, desktop_file):
        self.session = session
        self.app_dir = os.path.join(session.root, "app")
        os.makedirs(self.app_dir)
        self.program = os.path.join(self.app_dir, os.path.basename(program))
        shutil.copy2(program, self.program)
        self.settings = os.path.splitext(self.program)[0] + ".ini"
        self.song = os.path.join(session.root, "organ.mid")
        with open(self.song, "wb") as out:
            out.write(organ_song())
        with open(desktop_file, encoding="utf-8") as entry:
            self.wm_class = re.search(r"^StartupWMClass=(.*)$", entry.read(), re.M).group(1)

    def write_place(self, x_twips, y_twips):
        with open(self.settings, "w") as out:
            out.write(f"[System]\nWindow1XPos={x_twips}\nWindow1YPos={y_twips}\n")

    def run_at_scale_1(self):
        self.wayland_only()
        self.with_xwayland()

    def wayland_only(self):
        log("1. only Wayland: the player runs natively and keeps the stored place")
        self.write_place(3000, 2250)
        env = dict(self.session.env)
        env.pop("DISPLAY", None)
        proc = self.start_natively("midiplayer-wayland", env)
        recorder = Recorder(self.session)
        self.player.open_file(self.song)
        mark = recorder.now()
        self.player.press("push button", "Play")
        try:
            recorder.wait_for_sound(mark, "Play on Wayland")
        finally:
            self.session.procs.stop(recorder.proc)
        protocol = self.end_natively(proc, "midiplayer-wayland")
        expect("the window's app_id on Wayland",
               re.findall(r'xdg_toplevel@\d+\.set_app_id\("([^"]*)"\)', protocol)[:1], [APP_ID])
        expect("stored place after a run on Wayland", stored_place(self.settings),
               ("3000", "2250"))
        expect("the other entries saved", [k for _, k, _ in settings_entries(self.settings)],
               ["Window1XPos", "Window1YPos", "Language", "MIDIFileDir", "MIDIFileName"])

    def on_a_scaled_output(self):
        log("3. Xwayland beside an output at scale 2: the player runs natively, at scale 2")
        self.write_place(3000, 2250)
        session = self.session
        session.env["DISPLAY"] = session.x_display
        proc = self.start_natively("midiplayer-scaled", dict(session.env))
        expect("the player's windows on Xwayland",
               session.run(["xdotool", "search", "--name", CAPTION_PREFIX], check=False), "")
        protocol = self.end_natively(proc, "midiplayer-scaled")
        expect("the window's app_id on Wayland",
               re.findall(r'xdg_toplevel@\d+\.set_app_id\("([^"]*)"\)', protocol)[:1], [APP_ID])
        # Qt draws at the output's scale and says so; an enlarged window never does.
        expect("the scale the window is drawn at",
               sorted(set(re.findall(r"wl_surface@\d+\.set_buffer_scale\((\d+)\)", protocol))),
               ["2"])
        expect("stored place after a run on Wayland", stored_place(self.settings),
               ("3000", "2250"))

    def start_natively(self, name, env):
        """Starts the player where it is to run on Wayland and waits for it on
        the accessibility bus. The headless weston has no seat, and Qt's
        Wayland input method faults without one (a real session always has
        one): no input method here. The protocol log shows what the window
        asks of the compositor."""
        env = dict(env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1",
                   QT_IM_MODULE="none", WAYLAND_DEBUG="client")
        proc = self.session.procs.start(name, [self.program], env, cwd=self.session.root)

        def started():
            if proc.poll() is not None:
                raise Failure(f"the player ended at start with exit code {proc.returncode}")
            return find_application("midiplayer")

        self.player = Accessible(wait_until("the player on the accessibility bus", started,
                                            START_BOUND_S, interval_s=0.5), self.session.procs)
        return proc

    def end_natively(self, proc, name):
        """Ends the player by SIGTERM, which it takes as a close of its window;
        gives its protocol log."""
        proc.send_signal(signal.SIGTERM)
        try:
            code = proc.wait(STEP_BOUND_S)
        except subprocess.TimeoutExpired:
            raise Failure("the player did not end on SIGTERM") from None
        finally:
            self.session.procs.stop(proc)
        expect("exit code", code, 0)
        with open(os.path.join(self.session.artifacts, f"{name}.log"), "rb") as errors:
            return errors.read().decode("utf-8", "replace")

    def with_xwayland(self):
        log("2. Xwayland beside Wayland: the player runs on X11 at its saved place")
        session = self.session
        session.env["DISPLAY"] = session.x_display
        offsets = []
        for place in ((100, 60), (300, 210)):
            twips = tuple(str(v * TWIPS_PER_PIXEL) for v in place)
            player, offset = self.start_at(place)
            offsets.append(offset)
            if len(offsets) == 1:
                wm_class = session.run(["xprop", "-id", str(player.window), "WM_CLASS"])
                expect("window class", re.findall(r'"([^"]*)"', wm_class)[-1:], [self.wm_class])
            player.terminate()
            expect(f"stored place after a run at {place}", stored_place(self.settings), twips)
        expect("the window's area from its saved corner, at the second place", offsets[1],
               offsets[0])

    def start_at(self, place):
        """Starts the player with place saved, finds it as an X window (it runs
        on X11) asking to be there, and gives it and where its own area lies from
        that corner once the compositor has put it there. weston's frame sets
        no _NET_FRAME_EXTENTS: the area lies below and right of the corner by
        the frame's edges, the same at every place."""
        session = self.session
        for attempt in (1, 2):
            self.write_place(*(v * TWIPS_PER_PIXEL for v in place))
            player = Player(session, self.program, session.root, activated=False)
            hints = session.run(["xprop", "-id", str(player.window), "WM_NORMAL_HINTS"])
            asked = re.search(r"user specified location: (-?\d+), (-?\d+)", hints)
            expect("the place the window asks for", asked and tuple(map(int, asked.groups())),
                   place)
            seen = []

            def placed():
                x, y, _, _ = session.client_rect(player.window)
                seen.append((x - place[0], y - place[1]))
                return seen[-1] if all(0 <= v <= MAX_FRAME_EDGE for v in seen[-1]) else None

            try:
                return player, wait_until("the window at its place", placed, STEP_BOUND_S)
            except Failure:
                # weston 10 now and then maps an X window before it has read
                # where the window asks to be, and leaves its frame at the
                # screen's corner: once, that start is taken again.
                if attempt == 2 or not self.frame_at_screen_corner(player.window):
                    raise Failure(f"the window's area lies at {seen[-1]} from its saved corner "
                                  f"{place}: not at its place") from None
                log("  weston left the window's frame at the screen's corner; once more")
                player.terminate()

    def frame_at_screen_corner(self, window):
        info = self.session.run(["xwininfo", "-id", str(window)])
        corner = [re.search(rf"{kind} upper-left {axis}:\s+(-?\d+)", info).group(1)
                  for kind in ("Absolute", "Relative") for axis in "XY"]
        return corner[:2] == corner[2:]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True, help="the built midiplayer")
    parser.add_argument("--desktop-file", required=True, help="the player's desktop file")
    parser.add_argument("--artifacts", required=True, help="folder for logs, kept on failure")
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        sys.exit("run inside dbus-run-session")

    failed = 0
    for scale, story in ((1, Story.run_at_scale_1), (2, Story.on_a_scaled_output)):
        artifacts = os.path.join(args.artifacts, f"scale-{scale}")
        shutil.rmtree(artifacts, ignore_errors=True)
        os.makedirs(artifacts)
        session = WaylandSession(tempfile.mkdtemp(prefix="midiplayer-e2e-wayland-"), artifacts,
                                 scale)
        session.env["DBUS_SESSION_BUS_ADDRESS"] = os.environ["DBUS_SESSION_BUS_ADDRESS"]
        failed |= run_in_session(session, artifacts, f"e2e wayland at scale {scale}", lambda: story(
            Story(session, os.path.abspath(args.program), os.path.abspath(args.desktop_file))))
    return failed


if __name__ == "__main__":
    sys.exit(main())
