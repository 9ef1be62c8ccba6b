#!/bin/sh
# Permission bits do not stop root, so run as root the settings tests skip
# the read-only and unreadable cases. This runs them all again as "nobody".
# Exit 77 (skipped) when not root or without setpriv.
[ "$(id -u)" = 0 ] && command -v setpriv >/dev/null || exit 77
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cp "$1" "$folder/tests"  # the build folder may be closed to others
chmod 755 "$folder"
cd "$folder" && setpriv --reuid=65534 --regid=65534 --clear-groups \
  env HOME="$folder" XDG_CONFIG_HOME= "$folder/tests" --gtest_brief=1
