#!/usr/bin/env bash
# Fuzzes for a bounded time, in a clang build with libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer, each target started from a copy of the
# damaged-file corpus (written by the build) and given its share of the time:
#   smf_fuzz         the Standard MIDI File reader on any bytes
#   song_play_fuzz   the sequencer playing what the reader accepts: random
#                    seeks, steps, play, pause, stop and short renders
# Exits non-zero when an input crashes a target or breaks what it checks;
# the input is kept in BUILD_DIR/fuzz-artifacts.
#   fuzz.sh [BUILD_DIR [SECONDS]]    defaults: build-fuzz/ in the project, 60 s in all
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-fuzz}
seconds=${2:-60}
targets=(smf_fuzz song_play_fuzz)
share=$(( seconds / ${#targets[@]} ))
(( share > 0 )) || share=1

bash "$root/scripts/deps.sh" test
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DMIDIPLAYER_FUZZ=ON -DMIDIPLAYER_SANITIZE=ON
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/fuzz-artifacts"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
for target in "${targets[@]}"; do
  mkdir "$work/$target"
  cp "$build/tests/fuzz/corpus/"* "$work/$target/"
  "$build/bin/$target" -max_total_time="$share" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/fuzz-artifacts/$target-" -print_final_stats=1 "$work/$target" < /dev/null
  echo "fuzz: $target, no crash in $share s"
done
