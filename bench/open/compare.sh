#!/usr/bin/env bash
# Opening large MIDI files, side by side on the same files in one run: our
# reader as the player opens a file (smf_open: read, tempo map, merge,
# length) against `midicsv FILE > /dev/null` and Python mido's
# `MidiFile(FILE).length`, with ratios; and our peak memory per event above
# the program's base (the peak for a tiny file).
#   bench/open/compare.sh [BUILD_DIR]      default: build/ in the project
#   MIDO=0 bench/open/compare.sh ...       skips mido, which takes minutes
# Needs smf_open and make_bench_song built in BUILD_DIR, and the Debian
# packages midicsv and python3-mido.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
bin="$build/bin"
python=${PYTHON:-/usr/bin/python3}
ours_runs=5
midicsv_runs=3
with_mido=${MIDO:-1}

for program in smf_open make_bench_song; do
  [[ -x "$bin/$program" ]] || { echo "build it first: cmake --build $build --target $program" >&2; exit 2; }
done
command -v midicsv > /dev/null || { echo "missing midicsv (apt-get install midicsv)" >&2; exit 2; }
[[ $with_mido == 0 ]] || "$python" -c 'import mido' 2> /dev/null || { echo "missing mido for $python (apt-get install python3-mido)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Median wall time in seconds of RUNS runs of a command; its last output goes to $work/out.
median_seconds() {
  local runs=$1
  shift
  local times=() start end
  for ((i = 0; i < runs; i++)); do
    start=$EPOCHREALTIME
    "$@" > "$work/out"
    end=$EPOCHREALTIME
    times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'
}

peak_kb() { /usr/bin/time -f %M "$bin/smf_open" "$1" 2>&1 > /dev/null | tail -1; }

mido_length() { "$python" -c 'import sys, mido; print(mido.MidiFile(sys.argv[1]).length)' "$1"; }

echo "Writing the test songs (16 tracks, tempo changes)..."
"$bin/make_bench_song" "$work/tiny.mid" 16
"$bin/make_bench_song" "$work/1M-notes.mid" 1000000
"$bin/make_bench_song" "$work/5M-notes.mid" 5000000

printf '\n%-14s %9s %10s %11s %10s %10s %10s %12s %12s\n' file MB events ours_s midicsv_s mido_s mido/ours midicsv/ours "length agrees"
for name in 1M-notes 5M-notes; do
  file="$work/$name.mid"
  cat "$file" > /dev/null  # every tool reads from the page cache
  ours=$(median_seconds "$ours_runs" "$bin/smf_open" "$file")
  read -r length_ms events < <(sed -E 's/length_ms=([0-9]+) .*events=([0-9]+).*/\1 \2/' "$work/out")
  midicsv_s=$(median_seconds "$midicsv_runs" midicsv "$file")
  if [[ $with_mido == 0 ]]; then
    mido_s=
    agrees="not checked ($length_ms ms)"
  else
    mido_s=$(median_seconds 1 mido_length "$file")
    mido_ms=$(awk '{ printf "%d", $1 * 1000 }' "$work/out")
    agrees=$([[ "$mido_ms" == "$length_ms" ]] && echo "yes ($length_ms ms)" || echo "NO: $length_ms vs $mido_ms ms")
  fi
  awk -v n="$name" -v mb="$(stat -c %s "$file")" -v e="$events" -v o="$ours" -v c="$midicsv_s" -v m="$mido_s" -v a="$agrees" \
    'BEGIN { mido = m == "" ? sprintf("%10s %10s", "-", "-") : sprintf("%10.1f %9.0fx", m, m / o)
             printf "%-14s %9.1f %10d %11.3f %10.3f %s %11.1fx   %s\n", n, mb / 1e6, e, o, c, mido, c / o, a }'
done

base=$(peak_kb "$work/tiny.mid")
big=$(peak_kb "$work/5M-notes.mid")
"$bin/smf_open" "$work/5M-notes.mid" > "$work/out"
events=$(sed -E 's/.*events=([0-9]+).*/\1/' "$work/out")
awk -v b="$base" -v p="$big" -v e="$events" 'BEGIN {
  printf "\nPeak RSS of smf_open: %d KB for a tiny file, %d KB for 5M-notes: %.1f bytes per event above the base\n", b, p, (p - b) * 1024 / e }'
echo "(medians of $ours_runs runs for ours, $midicsv_runs for midicsv, one run for mido)"
