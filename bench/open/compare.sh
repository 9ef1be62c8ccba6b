#!/usr/bin/env bash
# Opening large MIDI files, side by side on the same files in one run:
#   ours      smf_open FILE          map, counting pass, tempo maps, chase index, event stream: as the player opens a file
#   cat       cat FILE               reading the bytes and nothing else: the floor
#   midicsv   midicsv FILE           the whole file decoded to text
#   fluid     fluid_load FILE        libfluidsynth's player loading the file (fluid_player_add + load)
#   mido      Python mido's MidiFile(FILE).length   (only with MIDO=1: it takes minutes)
#   before    another build's smf_open, to compare before and after a change (BASELINE=PATH)
# Every program writes to /dev/null. Each round runs every program once, in an
# order rotated from round to round, so that a change in the machine's load
# falls on all of them alike. Printed per file and program: the medians of
# wall time, CPU time (user + system) and peak memory (max RSS), and the
# ratios of each peer's wall and CPU time to ours; then the load average.
#   bench/open/compare.sh [BUILD_DIR]     default: build/ in the project
#   ROUNDS=7 bench/open/compare.sh ...    rounds per file (5 by default, at least 5)
#   NOTES="5000000 100000000" ...         songs of these many notes only (default: 0.1, 1 and 5 M
#                                         notes and the million one-note tracks)
#   PEERS="cat midicsv" ...               the peers to run (default: cat midicsv fluid; fluid's loader
#                                         holds every event as a linked list, gigabytes for 100 M notes)
# Needs smf_open, fluid_load and make_bench_song built in BUILD_DIR, the
# Debian packages midicsv and time, and python3-mido for MIDO=1 (scripts/deps.sh bench).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
bin="$build/bin"
python=${PYTHON:-/usr/bin/python3}
rounds=${ROUNDS:-5}
with_mido=${MIDO:-0}
baseline=${BASELINE:-}

(( rounds >= 5 )) || { echo "ROUNDS must be at least 5" >&2; exit 2; }
for program in smf_open fluid_load make_bench_song; do
  [[ -x "$bin/$program" ]] || { echo "build it first: cmake --build $build --target $program" >&2; exit 2; }
done
command -v midicsv > /dev/null || { echo "missing midicsv (scripts/deps.sh bench installs it)" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "missing /usr/bin/time (scripts/deps.sh bench installs it)" >&2; exit 2; }
[[ $with_mido == 0 ]] || "$python" -c 'import mido' 2> /dev/null || { echo "missing mido for $python (scripts/deps.sh bench installs it)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

read -r -a peers <<< "${PEERS:-cat midicsv fluid}"
programs=(ours "${peers[@]}")
[[ $with_mido == 0 ]] || programs+=(mido)
[[ -z $baseline ]] || programs+=(before)

command_of() {
  case $1 in
    ours) echo "$bin/smf_open" ;;
    cat) echo cat ;;
    midicsv) echo midicsv ;;
    fluid) echo "$bin/fluid_load" ;;
    mido) echo "$python -c 'import sys, mido; print(mido.MidiFile(sys.argv[1]).length)'" ;;
    before) echo "$baseline" ;;
  esac
}

# One run of PROGRAM on FILE, all output to /dev/null; appends
# "wall_s cpu_s peak_kb" to $work/PROGRAM.
run_once() {
  local program=$1 file=$2 start end
  local -a command
  eval "command=($(command_of "$program"))"
  start=$EPOCHREALTIME
  /usr/bin/time -f '%U %S %M' -o "$work/usage" "${command[@]}" "$file" > /dev/null 2>&1
  end=$EPOCHREALTIME
  read -r user sys peak < "$work/usage"
  awk -v a="$start" -v b="$end" -v u="$user" -v s="$sys" -v m="$peak" \
    'BEGIN { printf "%.4f %.2f %d\n", b - a, u + s, m }' >> "$work/$program"
}

source "$root/bench/rounds.sh"

echo "Writing the test songs..."
names=()
if [[ -n ${NOTES:-} ]]; then
  for notes in $NOTES; do
    name="$notes-notes"
    (( notes % 1000000 != 0 )) || name="$((notes / 1000000))M-notes"
    "$bin/make_bench_song" "$work/$name.mid" "$notes"
    names+=("$name")
  done
else
  "$bin/make_bench_song" "$work/0.1M-notes.mid" 100000
  "$bin/make_bench_song" "$work/1M-notes.mid" 1000000
  "$bin/make_bench_song" "$work/5M-notes.mid" 5000000
  "$bin/make_bench_song" --one-note-tracks "$work/1M-tracks.mid" 1000000
  names=(0.1M-notes 1M-notes 5M-notes 1M-tracks)
fi

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores; $rounds rounds, order rotated each round"
printf '\n%-14s %7s %-8s %9s %8s %9s %8s %8s\n' file MB program wall_s cpu_s peak_MB wall/ours cpu/ours
for name in "${names[@]}"; do
  file="$work/$name.mid"
  cat "$file" > /dev/null  # every program reads from the page cache
  interleaved_rounds "$rounds" "$file" "${programs[@]}"
  ours_wall=$(median_of_column 1 "$work/ours")
  ours_cpu=$(median_of_column 2 "$work/ours")
  for program in "${programs[@]}"; do
    awk -v n="$name" -v mb="$(stat -c %s "$file")" -v p="$program" \
      -v w="$(median_of_column 1 "$work/$program")" -v c="$(median_of_column 2 "$work/$program")" \
      -v m="$(median_of_column 3 "$work/$program")" -v ow="$ours_wall" -v oc="$ours_cpu" \
      'BEGIN { cpuRatio = oc > 0 ? sprintf("%7.1fx", c / oc) : sprintf("%8s", "-")
               printf "%-14s %7.1f %-8s %9.3f %8.2f %9.1f %8.1fx %s\n", n, mb / 1e6, p, w, c, m / 1024, w / ow, cpuRatio }'
  done
done
echo
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "(medians of $rounds rounds; CPU time has the 10 ms resolution of /usr/bin/time)"
"$bin/smf_open" "$work/${names[-1]}.mid"
