#!/usr/bin/env python3
"""Opens songs whose names Qt cannot take as they are, through the open
dialog, entered in its name box, and hears them play: a name in Latin-1 bytes
(not UTF-8), entered as the player shows it, and a name with double quotes.

Runs on the private display and sound server of e2e_player.py.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile

from e2e_player import (Player, Recorder, Session, STEP_BOUND_S, log, organ_song, run_in_session,
                        wait_until)

# Each name on disk, as bytes, and as a person types it: its Latin-1 reading.
SONG_NAMES = [
    (b"Caf\xe9 Orgel.mid", "Caf\u00e9 Orgel.mid"),
    (b'The "Organ" Song.mid', 'The "Organ" Song.mid'),
]


def enter_into_name_box(session, text):
    """Pastes text into the dialog's name box and reads it back through the
    clipboard. Pasted, not typed: xdotool types a letter the keyboard lacks
    (the "é") by remapping a key for a moment, and the program, reading the
    keyboard's map at its own pace, can see another letter."""
    subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=text.encode(), env=session.env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=STEP_BOUND_S, check=True)
    session.key("ctrl+a", "ctrl+v")
    session.key("ctrl+a", "ctrl+c")
    wait_until(f"{text!r} in the name box", lambda: session.clipboard() == text, STEP_BOUND_S)


def open_and_play(session, player, recorder, typed_path):
    session.key("alt+f", "Return")
    dialog = wait_until("the open-file dialog", player.other_active_window, STEP_BOUND_S)
    enter_into_name_box(session, typed_path)
    player.accept_dialog(dialog)
    # A refused name would bring up the warning box instead of the window.
    wait_until("the dialog closing onto the player's window",
               lambda: session.active_window() == player.window, STEP_BOUND_S)
    mark = recorder.now()
    player.press("Play")
    recorder.wait_for_sound(mark, f"Play of {typed_path!r}")
    mark = recorder.now()
    player.press("Stop")
    recorder.wait_for_silence(mark, f"Stop of {typed_path!r}")


def run(session, program):
    root = os.fsencode(session.root)
    app_dir = os.path.join(root, b"app")
    songs_dir = os.path.join(root, b"songs")
    os.makedirs(app_dir)
    os.makedirs(songs_dir)
    copy = os.path.join(app_dir, b"midiplayer")
    shutil.copy2(program, copy)
    for on_disk, _ in SONG_NAMES:
        with open(os.path.join(songs_dir, on_disk), "wb") as out:
            out.write(organ_song())

    recorder = Recorder(session)
    player = Player(session, os.fsdecode(copy), session.root)
    for on_disk, typed in SONG_NAMES:
        log(f"open {on_disk!r}, typed as {typed!r}")
        open_and_play(session, player, recorder, os.path.join(session.root, "songs", typed))
    player.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True, help="the built midiplayer")
    parser.add_argument("--artifacts", required=True,
                        help="folder for screenshots, the recording and logs, kept on failure")
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))

    shutil.rmtree(args.artifacts, ignore_errors=True)
    os.makedirs(args.artifacts)
    session = Session(tempfile.mkdtemp(prefix="midiplayer-e2e-names-"), args.artifacts)
    return run_in_session(session, args.artifacts, "e2e file names",
                          lambda: run(session, os.path.abspath(args.program)))


if __name__ == "__main__":
    sys.exit(main())
