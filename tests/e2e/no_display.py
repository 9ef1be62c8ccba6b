#!/usr/bin/env python3
"""Starts the built player where no display can be reached and checks that it
ends at once with status 1 and one line on stderr saying so: no abort, no
core dump, whatever the environment names that does not answer."""

import argparse
import os
import subprocess
import sys
import tempfile

BOUND_S = 30


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True, help="the built midiplayer")
    args = parser.parse_args()

    failures = []
    with tempfile.TemporaryDirectory(prefix="midiplayer-no-display-") as root:
        runtime = os.path.join(root, "run")
        os.mkdir(runtime, 0o700)
        base = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": root, "LANG": "C.UTF-8",
                "XDG_RUNTIME_DIR": runtime}
        base.update({k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")})
        cases = {
            "neither DISPLAY nor WAYLAND_DISPLAY": {},
            "DISPLAY names a server that is not there": {"DISPLAY": ":4093"},
            "WAYLAND_DISPLAY names a socket that is not there": {"WAYLAND_DISPLAY": "wayland-none"},
            "both name nothing that answers": {"DISPLAY": ":4093",
                                               "WAYLAND_DISPLAY": os.path.join(root, "none")},
        }
        for name, env in cases.items():
            done = subprocess.run([args.program], env={**base, **env}, cwd=root,
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=BOUND_S)
            lines = done.stderr.decode("utf-8", "replace").splitlines()
            ok = done.returncode == 1 and len(lines) == 1 and "display" in lines[0]
            print(f"{'ok' if ok else 'FAILED'}: {name}: exit {done.returncode}, stderr {lines!r}",
                  flush=True)
            if not ok:
                failures.append(name)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
