#!/usr/bin/env bash
# Fuzzes the Standard MIDI File reader for a bounded time: a clang build with
# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer, started from a
# copy of the damaged-file corpus. Exits non-zero when an input crashes the
# reader or yields an unsound song; the input is kept in BUILD_DIR/fuzz-artifacts.
#   fuzz.sh [BUILD_DIR [SECONDS]]    defaults: build-fuzz/ in the project, 60 s
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-fuzz}
seconds=${2:-60}

bash "$root/scripts/deps.sh" test
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DMIDIPLAYER_FUZZ=ON -DMIDIPLAYER_SANITIZE=ON
cmake --build "$build" -j"$(nproc)" --target smf_fuzz

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root/tests/fuzz/corpus/"* "$work/"
mkdir -p "$build/fuzz-artifacts"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
"$build/bin/smf_fuzz" -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$build/fuzz-artifacts/" -print_final_stats=1 "$work" < /dev/null
echo "fuzz: no crash in $seconds s"
