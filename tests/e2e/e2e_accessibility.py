#!/usr/bin/env python3
"""Reads the player's window as a screen reader does, through AT-SPI: every
control that takes the focus has a name and a description in words, the
value labels are read with their captions and tied to them, the bar holds
the focus at start and Tab brings it to "Play", and a value label's name
follows what it shows once a song is open.

Runs inside dbus-run-session (the accessibility bus is started on demand
from that session bus), on the private display and sound server of
e2e_player.py. Needs python3-pyatspi and at-spi2-core.
"""

import argparse
import glob
import os
import shutil
import signal
import sys
import tempfile

from e2e_player import (Failure, Player, Session, STEP_BOUND_S, START_BOUND_S, expect, log, run_in_session,
                        wait_until)

import pyatspi

FOCUSABLE = {
    ("scroll bar", "Song position"),
    ("push button", "Play"),
    ("push button", "Pause"),
    ("push button", "Step back"),
    ("push button", "Step forward"),
    ("push button", "Stop"),
}
# Caption as shown, and the start of the name of the value it labels.
CAPTIONS = {
    "Song position (s):": "Song position in seconds: ",
    "No. of MIDI-Tracks:": "Number of MIDI tracks: ",
    "MCI-Mode:": "Device mode",
    "Filename:": "File name",
}


def fresh(accessible):
    """The object with what the program says now, not what was read before."""
    accessible.clear_cache()
    return accessible


def find_application(name):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == name:
            return app
    return None


def walk(accessible):
    yield accessible
    for child in accessible:
        if child is not None:
            yield from walk(child)


def targets(accessible, relation_type):
    return [relation.getTarget(i) for relation in accessible.getRelationSet()
            if relation.getRelationType() == relation_type
            for i in range(relation.getNTargets())]


def states(accessible):
    return accessible.getState()


class Window:
    """The player's window as the accessibility bus shows it."""

    def __init__(self, app):
        self.app = app

    def objects(self):
        return list(walk(fresh(self.app)))

    def focusable(self):
        return [o for o in self.objects() if states(o).contains(pyatspi.STATE_FOCUSABLE)]

    def focused(self):
        found = [o for o in self.focusable() if states(o).contains(pyatspi.STATE_FOCUSED)]
        return fresh(found[0]).name if len(found) == 1 else None

    def label(self, name_prefix):
        for o in self.objects():
            if o.getRoleName() == "label" and fresh(o).name.startswith(name_prefix):
                return o
        return None


def check_names(window):
    log("1. the controls that take the focus: names and descriptions in words")
    controls = window.focusable()
    expect("focusable controls", {(o.getRoleName(), o.name) for o in controls}, FOCUSABLE)
    for control in controls:
        if len(control.description) < 20 or not any(c.isalpha() for c in control.description):
            raise Failure(f"{control.name}: no description in words ({control.description!r})")
    log(f"  ok: each of the {len(controls)} has a description")
    menus = [o for o in window.objects() if o.getRoleName() == "menu item"]
    expect("menu entries", [o.name for o in menus], ["File", "Open"])


def check_captions(window):
    log("2. value labels: read with their captions and tied to them")
    for caption, value_name in CAPTIONS.items():
        label = window.label(caption)
        if label is None:
            raise Failure(f"no label {caption!r}")
        tied = targets(label, pyatspi.RELATION_LABEL_FOR)
        expect(f"{caption!r} labels", [t.name.startswith(value_name) for t in tied], [True])
        back = targets(tied[0], pyatspi.RELATION_LABELLED_BY)
        expect(f"{tied[0].name!r} labelled by", [t.name for t in back], [caption])


def check_focus(session, window):
    log("3. the focus as a screen reader follows it")
    expect("focused at start", wait_until("a focused control", window.focused, STEP_BOUND_S),
           "Song position")
    session.key("Tab")
    wait_until("the focus on Play", lambda: window.focused() == "Play", STEP_BOUND_S)
    log("  ok: Tab brings the focus to 'Play'")


def check_names_follow(player, window, song):
    log("4. a value label's name follows what it shows")
    player.open_file(song)
    wait_until("the dialog closing", lambda: player.session.active_window() == player.window,
               STEP_BOUND_S)

    def tracks():
        label = window.label("Number of MIDI tracks: ")
        return label and label.name != "Number of MIDI tracks: 0" and label.name

    log(f"  ok: {wait_until('the track count read out', tracks, STEP_BOUND_S)!r}")
    expect("file name read out", wait_until("the file name", lambda: (lambda l: l and l.name)(
        window.label("File name: ")), STEP_BOUND_S), f"File name: {song}")


def run(session, program, bin_dir):
    app_dir = os.path.join(session.root, "app")
    os.makedirs(app_dir)
    copy = os.path.join(app_dir, "midiplayer")
    shutil.copy2(program, copy)
    demos = sorted(glob.glob(os.path.join(bin_dir, "demo-*.mid")))
    if not demos:
        raise Failure(f"no demo songs (demo-*.mid) in {bin_dir}")
    song = os.path.join(app_dir, os.path.basename(demos[0]))
    shutil.copy2(demos[0], song)

    player = Player(session, copy, session.root)
    app = wait_until("the player on the accessibility bus",
                     lambda: find_application("midiplayer"), START_BOUND_S, interval_s=0.5)
    window = Window(app)
    check_names(window)
    check_captions(window)
    check_focus(session, window)
    check_names_follow(player, window, song)
    player.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True, help="the built midiplayer")
    parser.add_argument("--bin-dir", help="folder with the demo songs (default: the program's)")
    parser.add_argument("--artifacts", required=True, help="folder for logs, kept on failure")
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        sys.exit("run inside dbus-run-session")

    shutil.rmtree(args.artifacts, ignore_errors=True)
    os.makedirs(args.artifacts)
    session = Session(tempfile.mkdtemp(prefix="midiplayer-e2e-a11y-"), args.artifacts)
    # Qt speaks to assistive technology only when asked to, or when one runs.
    session.env.update(DBUS_SESSION_BUS_ADDRESS=os.environ["DBUS_SESSION_BUS_ADDRESS"],
                       QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
    return run_in_session(session, args.artifacts, "e2e accessibility", lambda: run(
        session, os.path.abspath(args.program),
        args.bin_dir or os.path.dirname(os.path.abspath(args.program))))


if __name__ == "__main__":
    sys.exit(main())
