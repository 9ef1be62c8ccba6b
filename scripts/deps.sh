#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those still missing.
#   deps.sh run    what building, packaging and playing needs
#   deps.sh test   that, plus what the tests, the sanitizer and fuzz builds and
#                  the end-to-end and package tests need
#   deps.sh bench  that, plus the peers and tools the benchmarks under bench/ run
set -euo pipefail

run_packages=(build-essential cmake pkg-config ccache qt6-base-dev libgl-dev libxcb1-dev libwayland-dev libfluidsynth-dev libpulse-dev libasound2-dev libdbus-1-dev
  qt6-wayland qt6-translations-l10n
  fluid-soundfont-gm fonts-dejavu-core fonts-liberation2
  librsvg2-bin dpkg-dev file)
test_packages=(googletest libgtest-dev libgmock-dev libbenchmark-dev timgm6mb-soundfont
  clang libclang-rt-14-dev xvfb openbox pulseaudio pulseaudio-utils xdotool imagemagick sox
  x11-utils wmctrl xclip python3 fluidsynth
  weston xwayland pipewire-bin pipewire-pulse wireplumber
  desktop-file-utils appstream lintian
  at-spi2-core python3-pyatspi dbus)
bench_packages=(midicsv time python3-mido linux-perf)

case "${1:-run}" in
  run) wanted=("${run_packages[@]}") ;;
  test) wanted=("${run_packages[@]}" "${test_packages[@]}") ;;
  bench) wanted=("${run_packages[@]}" "${test_packages[@]}" "${bench_packages[@]}") ;;
  *) echo "usage: $0 run|test|bench" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

as_root=()
[[ $(id -u) -eq 0 ]] || as_root=(sudo)
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
