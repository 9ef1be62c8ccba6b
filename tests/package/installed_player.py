#!/usr/bin/env python3
"""Uses the installed player as an ordinary user does: starts `midiplayer`
from PATH, as a user who cannot write the program's folder, on a private X
display with a window manager and sound server; opens an installed demo song
by its bare name in the folder the open dialog starts in, plays it and hears
it; moves the window, closes it the ordinary way, and checks that the window
comes back where it was left in two more runs, the settings kept in
~/.config/midiplayer/midiplayer.ini.

With --as-root it runs the player as `sudo midiplayer` does instead: root may
write the program's folder, yet moving the window and closing it saves root's
own settings in its configuration folder and nothing beside the program. Its
home is a private one, so that the machine's own root is left alone.

Run it as that user (or root), with the package installed. It shares its
tools with the end-to-end test beside it.
"""

import argparse
import os
import pwd
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import e2e_player as e2e  # noqa: E402

PROGRAM = "midiplayer"
DEMO_SONG = "/usr/share/midiplayer/songs/demo-waltz.mid"
ENTRIES = ["Window1XPos", "Window1YPos", "Language", "MIDIFileDir", "MIDIFileName"]


def installed_program(as_root):
    program = shutil.which(PROGRAM)
    if not program:
        raise e2e.Failure(f"{PROGRAM} is not on PATH: is the package installed?")
    folder = os.path.dirname(os.path.realpath(program))
    if as_root and os.geteuid() != 0:
        raise e2e.Failure("--as-root runs the player as root: run the test as root")
    if not as_root and os.access(folder, os.W_OK):
        raise e2e.Failure(f"this user can write {folder}: run the test as one who cannot")
    return program, folder


def saved_values(settings):
    entries = e2e.settings_entries(settings)
    e2e.expect("entries", [(s, k) for s, k, _ in entries], [("System", k) for k in ENTRIES])
    return {k: v for _, k, v in entries}


def settings_file(home):
    return os.path.join(home, ".config", "midiplayer", "midiplayer.ini")


def move_and_close(player, settings):
    """Drags the window, closes it and checks that the settings file holds its
    place; gives that place and the saved entries' values."""
    moved_to = player.drag_by(120, 80)
    if moved_to == (0, 0):
        raise e2e.Failure("the window did not move when its title bar was dragged")
    player.close()
    values = saved_values(settings)
    wanted = tuple(str(v * e2e.TWIPS_PER_PIXEL) for v in moved_to)
    e2e.expect("saved position", (values["Window1XPos"], values["Window1YPos"]), wanted)
    return moved_to, wanted


def root_story(session, program, home):
    e2e.log(f"1. start {PROGRAM} from PATH ({program}) as root, move the window and close it:"
            " the settings go to root's own folder")
    move_and_close(e2e.Player(session, PROGRAM, home), settings_file(home))


def story(session, program, home):
    settings = settings_file(home)
    if os.path.exists(settings):
        os.remove(settings)
    recorder = e2e.Recorder(session)

    e2e.log(f"1. start {PROGRAM} from PATH ({program}), play an installed demo song")
    player = e2e.Player(session, PROGRAM, home)
    # Nothing of an earlier run as root, which moved its window, reaches the user.
    e2e.expect_position(player, (0, 0))
    # The dialog starts among the installed demo songs: the bare name opens one.
    player.open_file(os.path.basename(DEMO_SONG))
    e2e.wait_until("the dialog closing", lambda: session.active_window() == player.window,
                   e2e.STEP_BOUND_S)
    mark = recorder.now()
    player.press("Play")
    recorder.wait_for_sound(mark, "Play")
    mark = recorder.now()
    player.press("Stop")
    recorder.wait_for_silence(mark, "Stop")

    e2e.log("2. move the window and close it: the settings go to the user's folder")
    moved_to, wanted = move_and_close(player, settings)

    for round_number in (1, 2):
        e2e.log(f"3.{round_number} start again: the window is where it was left")
        player = e2e.Player(session, PROGRAM, home)
        e2e.expect_position(player, moved_to)
        player.close()
        values = saved_values(settings)
        e2e.expect("saved position", (values["Window1XPos"], values["Window1YPos"]), wanted)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--artifacts", required=True,
                        help="folder for screenshots and logs, kept on failure")
    parser.add_argument("--as-root", action="store_true",
                        help="run the player as root, as `sudo midiplayer` does")
    args = parser.parse_args()

    os.makedirs(args.artifacts, exist_ok=True)
    root = tempfile.mkdtemp(prefix="midiplayer-package-")
    session = e2e.Session(root, args.artifacts)
    # The user's own home (root's: a private one) and the default config
    # folder, as a desktop or sudo gives them.
    home = session.home if args.as_root else pwd.getpwuid(os.getuid()).pw_dir
    session.env["HOME"] = home
    del session.env["XDG_CONFIG_HOME"]

    def checked_story():
        program, folder = installed_program(args.as_root)
        (root_story if args.as_root else story)(session, program, home)
        if os.path.exists(os.path.join(folder, PROGRAM + ".ini")):
            raise e2e.Failure(f"a settings file appeared in {folder}")

    return e2e.run_in_session(session, args.artifacts, "installed player", checked_story)


if __name__ == "__main__":
    sys.exit(main())
