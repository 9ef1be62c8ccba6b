#!/usr/bin/env python3
"""The saved window place on X11, with a window manager and without one, at
Qt's scale factors (QT_SCALE_FACTOR) whole and fractional: for each factor
and each of a few stored places, three starts and closes leave the stored
place as it was. At a fractional factor a place may lie between two device
pixels; the window goes to one of them and must come back as the same twips.
Without a manager nothing activates the window or closes it by its frame:
the player is ended by SIGTERM, which it takes as a close of its window.

Needs Xvfb, openbox, xdotool, xprop, xwininfo and wmctrl.
"""

import argparse
import os
import shutil
import signal
import sys
import tempfile

from e2e_player import Player, Session, expect, log, run_in_session, settings_entries

FACTORS = ("1", "1.25", "1.5", "1.75", "2")
# In twips. 915 lies between device pixels at 1.5 and 1.75.
PLACES = ((1500, 915), (915, 2250), (45, 1935))
ROUNDS = 3


class DisplaySession(Session):
    """The private X display, with or without its window manager; no sound
    is needed."""

    def __init__(self, root, artifacts, with_manager):
        super().__init__(root, artifacts)
        self.with_manager = with_manager

    def start(self):
        self._start_display()
        if self.with_manager:
            self._start_window_manager()
        else:
            # A session always has some client. Alone, the X server resets
            # each time its last client leaves (each xdotool here), and a
            # client connecting in that moment is refused.
            self.procs.start("xprop", ["xprop", "-root", "-spy"], self.env)


def stored_place(path):
    values = {k: v for _, k, v in settings_entries(path)}
    return values.get("Window1XPos"), values.get("Window1YPos")


def story(session, program):
    app_dir = os.path.join(session.root, "app")
    os.makedirs(app_dir)
    copy = os.path.join(app_dir, os.path.basename(program))
    shutil.copy2(program, copy)
    settings = os.path.splitext(copy)[0] + ".ini"
    for factor in FACTORS:
        session.env["QT_SCALE_FACTOR"] = factor
        for place in PLACES:
            log(f"scale factor {factor}, stored place {place}")
            with open(settings, "w") as out:
                out.write(f"[System]\nWindow1XPos={place[0]}\nWindow1YPos={place[1]}\n")
            for round_number in range(1, ROUNDS + 1):
                player = Player(session, copy, session.root, activated=session.with_manager)
                if session.with_manager:
                    seen = f"the frame at device pixels {player.frame_origin()}"
                    player.close()
                else:
                    seen = f"the window at device pixels {session.client_rect(player.window)[:2]}"
                    player.terminate()
                expect(f"stored place after start and close {round_number} ({seen})",
                       stored_place(settings), tuple(str(v) for v in place))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True, help="the built midiplayer")
    parser.add_argument("--artifacts", required=True, help="folder for logs, kept on failure")
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
    failed = 0
    for with_manager in (True, False):
        name = "with-manager" if with_manager else "without-manager"
        artifacts = os.path.join(args.artifacts, name)
        shutil.rmtree(artifacts, ignore_errors=True)
        os.makedirs(artifacts)
        session = DisplaySession(tempfile.mkdtemp(prefix="midiplayer-e2e-scaled-"), artifacts,
                                 with_manager)
        failed |= run_in_session(session, artifacts, f"e2e scaled place, {name}",
                                 lambda: story(session, os.path.abspath(args.program)))
    return failed


if __name__ == "__main__":
    sys.exit(main())
