#!/usr/bin/env bash
# The Debian package as a user meets it, on this machine: builds it, checks it
# with lintian and the desktop's validators, installs it with apt-get (which
# brings its dependencies), uses the installed player as root and then as an
# ordinary user who cannot write the program's folder, and removes the
# package again.
# Installs a package and adds a user: run it as root (CI does).
#   package_test.sh [BUILD_DIR]   (default: build-deb/)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-deb}
user=midiplayer-user
app_id=io.github.midiplayer.midiplayer

if [[ $(id -u) -ne 0 ]]; then
  echo "package_test.sh installs a package and adds a user: run it as root" >&2
  exit 2
fi
fail() { echo "package test FAILED: $*" >&2; exit 1; }

bash "$root/scripts/deps.sh" test
deb=$(bash "$root/packaging/build-deb.sh" "$build" | tail -n 1)
echo "== $deb"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

echo "== lintian"
lintian --fail-on error --display-info "$deb"

work=$(mktemp -d)
added_user=false
cleanup() {
  if dpkg-query -W -f='${Status}' midiplayer 2>/dev/null | grep -q ' installed$'; then
    dpkg -r midiplayer >/dev/null
  fi
  if $added_user; then userdel --remove "$user" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== install"
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -q --no-install-recommends "$deb"

installed=(/usr/bin/midiplayer /usr/bin/midirender
  /usr/share/midiplayer/songs/demo-waltz.mid /usr/share/midiplayer/songs/demo-blues.mid
  "/usr/share/applications/$app_id.desktop" "/usr/share/metainfo/$app_id.metainfo.xml"
  /usr/share/icons/hicolor/scalable/apps/midiplayer.svg
  /usr/share/man/man1/midiplayer.1.gz /usr/share/man/man1/midirender.1.gz
  /usr/share/doc/midiplayer/README.md /usr/share/doc/midiplayer/copyright)
for size in 16 22 24 32 48 64 128 256; do
  installed+=("/usr/share/icons/hicolor/${size}x${size}/apps/midiplayer.png")
done
for path in "${installed[@]}"; do
  [[ -f "$path" ]] || fail "$path not installed"
done

echo "== desktop-file-validate"
desktop-file-validate "/usr/share/applications/$app_id.desktop"
echo "== appstreamcli validate --no-net"
appstreamcli validate --no-net "/usr/share/metainfo/$app_id.metainfo.xml"

echo "== midirender from PATH"
midirender /usr/share/midiplayer/songs/demo-waltz.mid

# The user reads the tests from a folder of its own; the repository may not
# be readable to it.
cp -r "$root/tests/e2e" "$root/tests/package" "$work/"
# Xvfb run by an ordinary user cannot make the X socket folder itself.
install -d -m 1777 /tmp/.X11-unix

# Root may write /usr/bin: a run as root must still keep its settings to
# itself, or every user would read root's file and save nothing.
echo "== the player, as root"
if ! env -i PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 \
    python3 "$work/package/installed_player.py" --as-root --artifacts "$work/artifacts-root"; then
  rm -rf "$build/package-test-artifacts"
  cp -r "$work/artifacts-root" "$build/package-test-artifacts"
  fail "the installed player, as root (screenshots and logs: $build/package-test-artifacts)"
fi
[[ ! -e /usr/bin/midiplayer.ini ]] || fail "a run as root left /usr/bin/midiplayer.ini"

echo "== the player, as $user"
if ! id "$user" >/dev/null 2>&1; then
  useradd --create-home --shell /bin/sh "$user"
  added_user=true
fi
home=$(getent passwd "$user" | cut -d: -f6)
install -d -o "$user" "$work/artifacts"
chmod -R a+rX "$work"
if ! runuser -u "$user" -- env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$home" LANG=C.UTF-8 \
    python3 "$work/package/installed_player.py" --artifacts "$work/artifacts"; then
  rm -rf "$build/package-test-artifacts"
  cp -r "$work/artifacts" "$build/package-test-artifacts"
  fail "the installed player, as $user (screenshots and logs: $build/package-test-artifacts)"
fi
[[ -f "$home/.config/midiplayer/midiplayer.ini" ]] || fail "no settings in $home/.config/midiplayer"
[[ ! -e /usr/bin/midiplayer.ini ]] || fail "a settings file appeared in /usr/bin"

echo "== remove"
dpkg -r midiplayer
status=$(dpkg-query -W -f='${Status}' midiplayer 2>/dev/null || true)
[[ "$status" != *" installed" ]] || fail "midiplayer still installed: $status"
for path in "${installed[@]}" /usr/share/midiplayer; do
  [[ ! -e "$path" ]] || fail "$path left behind after dpkg -r"
done
echo "package test: passed"
