#!/usr/bin/env bash
# Builds the Debian package: a release build with Debian's own compiler and
# linker flags (hardening included), binaries stripped. Prints the package's
# path last.
#   build-deb.sh [BUILD_DIR]   (default: build-deb/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-deb}

bash "$root/scripts/deps.sh" run

cd "$root"
# Every hardening Debian offers, immediate binding too.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# CMake reads no CPPFLAGS: the preprocessor's hardening (_FORTIFY_SOURCE)
# goes in with the compilers' flags. Given on the command line, they hold
# for a build folder made before too.
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMIDIPLAYER_TESTS=OFF \
  -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
cmake --build "$build" -j"$(nproc)"
rm -f "$build"/midiplayer_*.deb
(cd "$build" && cpack -G DEB)
ls "$build"/midiplayer_*.deb
