#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs every test.
#   test.sh              ordinary build in build/
#   test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
#   test.sh --threads    ThreadSanitizer build in build-tsan/, of the tests whose
#                        sequencer, feeder, output and control run on threads
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

bash "$root/scripts/deps.sh" test

if [[ "${1:-}" == "--threads" ]]; then
  build="${BUILD_DIR:-$root/build-tsan}"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIDIPLAYER_THREAD_SANITIZE=ON -DMIDIPLAYER_WERROR=ON
  cmake --build "$build" -j"$(nproc)" --target engine_tests control_tests
  export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp}"
  "$build/bin/engine_tests"
  "$build/bin/control_tests"
  exit 0
elif [[ "${1:-}" == "--sanitize" ]]; then
  build="${BUILD_DIR:-$root/build-asan}"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DMIDIPLAYER_SANITIZE=ON -DMIDIPLAYER_WERROR=ON
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
else
  build="${BUILD_DIR:-$root/build}"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIDIPLAYER_WERROR=ON
fi
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure --timeout 600
