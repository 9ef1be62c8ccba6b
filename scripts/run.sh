#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the player and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$root/build}"

bash "$root/scripts/deps.sh" run
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMIDIPLAYER_TESTS=OFF
cmake --build "$build" -j"$(nproc)" --target midiplayer demo_songs
exec "$build/bin/midiplayer"
