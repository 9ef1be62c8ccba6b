#!/usr/bin/env bash
# Rendering MIDI files to WAV, side by side on the same files with the same
# sound font in one run:
#   ours      midirender FILE OUT.wav --soundfont SF2
#   fluid     fluidsynth -ni -F OUT.wav -r 44100 SF2 FILE    FluidSynth's own fast file renderer
#   before    another build's midirender, to compare before and after a change (BASELINE=PATH)
# Files: a demo song, and a busy generated piece of three minutes.
# Every program writes its WAV to the same folder (in /dev/shm when there is
# one, so no program waits for a disk), removed after each run, and its text
# to /dev/null; midirender seeks back to write its header, and the length of
# audio is read from the file, so the sink is a real file, not /dev/null.
# Each round runs every program once, in an order rotated from round to
# round, so that a change in the machine's load falls on all of them alike.
# Printed per file and program: the medians of wall time, CPU time (user +
# system), peak memory (max RSS) and seconds of audio written, and the ratios
# of each peer's wall and CPU time to ours, per run and per second of audio
# (the programs end the ring-out after the last event differently); then the
# load average.
#   bench/render/compare_fluidsynth.sh [BUILD_DIR] [SOUNDFONT]
#       BUILD_DIR default: build/ in the project; SOUNDFONT default: FluidR3_GM
#   ROUNDS=7 ...        rounds per file (5 by default, at least 5)
#   BASELINE=OLD/bin/midirender ...
# Needs midirender, make_render_song and the demo songs built in BUILD_DIR,
# and the Debian packages fluidsynth and time (scripts/deps.sh bench).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
bin="$build/bin"
soundfont=${2:-/usr/share/sounds/sf2/FluidR3_GM.sf2}
rounds=${ROUNDS:-5}
baseline=${BASELINE:-}

(( rounds >= 5 )) || { echo "ROUNDS must be at least 5" >&2; exit 2; }
for program in midirender make_render_song demo-blues.mid; do
  [[ -e "$bin/$program" ]] || { echo "build it first: cmake --build $build --target midirender make_render_song demo_songs" >&2; exit 2; }
done
[[ -z $baseline || -x $baseline ]] || { echo "BASELINE is no program: $baseline" >&2; exit 2; }
command -v fluidsynth > /dev/null || { echo "missing fluidsynth (scripts/deps.sh bench installs it)" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "missing /usr/bin/time (scripts/deps.sh bench installs it)" >&2; exit 2; }
[[ -f "$soundfont" ]] || { echo "no sound font at $soundfont" >&2; exit 2; }

if [[ -d /dev/shm && -w /dev/shm ]]; then work=$(mktemp -d -p /dev/shm); else work=$(mktemp -d); fi
trap 'rm -rf "$work"' EXIT
wav="$work/out.wav"

programs=(ours fluid)
[[ -z $baseline ]] || programs+=(before)

# Sets the array `command` to PROGRAM's command line for FILE.
command_for() {
  local program=$1 file=$2
  case $program in
    ours) command=("$bin/midirender" "$file" "$wav" --soundfont "$soundfont") ;;
    fluid) command=(fluidsynth -ni -F "$wav" -r 44100 "$soundfont" "$file") ;;
    before) command=("$baseline" "$file" "$wav" --soundfont "$soundfont") ;;
  esac
}

# Seconds of audio in the WAV file $1: its data chunk's size over the byte
# rate in its fmt chunk; the chunks are walked, as writers differ in which
# ones they add.
wav_seconds() {
  local file=$1 size offset=12 id length rate=0
  size=$(stat -c %s "$file")
  while (( offset + 8 <= size )); do
    id=$(od -An -c -j "$offset" -N 4 "$file" | tr -d ' ')
    length=$(od -An -tu4 -j $((offset + 4)) -N 4 "$file" | tr -d ' ')
    [[ $id == fmt ]] && rate=$(od -An -tu4 -j $((offset + 16)) -N 4 "$file" | tr -d ' ')
    if [[ $id == data ]]; then
      (( rate > 0 )) || break
      awk -v b="$length" -v r="$rate" 'BEGIN { printf "%.2f\n", b / r }'
      return
    fi
    offset=$((offset + 8 + length + length % 2))
  done
  echo "no audio in $file" >&2
  return 1
}

# One run of PROGRAM on FILE; appends "wall_s cpu_s peak_kb audio_s" to $work/PROGRAM.
run_once() {
  local program=$1 file=$2 start end user sys peak audio
  local -a command
  command_for "$program" "$file"
  start=$EPOCHREALTIME
  /usr/bin/time -f '%U %S %M' -o "$work/usage" "${command[@]}" > /dev/null 2>&1 ||
    { echo "$program failed on $file: ${command[*]}" >&2; exit 1; }
  end=$EPOCHREALTIME
  read -r user sys peak < "$work/usage"
  audio=$(wav_seconds "$wav")
  awk -v a="$start" -v b="$end" -v u="$user" -v s="$sys" -v m="$peak" -v t="$audio" \
    'BEGIN { printf "%.4f %.2f %d %s\n", b - a, u + s, m, t }' >> "$work/$program"
  rm -f "$wav"
}

source "$root/bench/rounds.sh"

"$bin/make_render_song" "$work/busy-180s.mid" 180 > /dev/null
# Every program reads the whole font at start: read it once now so that
# none pays for the first trip to the disk.
cat "$soundfont" > /dev/null

echo "sound font: $soundfont; $(fluidsynth --version | head -n 1)"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores; $rounds rounds, order rotated each round"
printf '\n%-16s %-7s %8s %7s %8s %8s %9s %8s %11s %10s\n' \
  file program wall_s cpu_s peak_MB audio_s wall/ours cpu/ours wall/audio cpu/audio
for file in "$bin/demo-blues.mid" "$work/busy-180s.mid"; do
  cat "$file" > /dev/null
  interleaved_rounds "$rounds" "$file" "${programs[@]}"
  ours_wall=$(median_of_column 1 "$work/ours")
  ours_cpu=$(median_of_column 2 "$work/ours")
  ours_audio=$(median_of_column 4 "$work/ours")
  for program in "${programs[@]}"; do
    awk -v n="$(basename "$file")" -v p="$program" \
      -v w="$(median_of_column 1 "$work/$program")" -v c="$(median_of_column 2 "$work/$program")" \
      -v m="$(median_of_column 3 "$work/$program")" -v t="$(median_of_column 4 "$work/$program")" \
      -v ow="$ours_wall" -v oc="$ours_cpu" -v ot="$ours_audio" \
      'function ratio(a, b, width) { return b > 0 ? sprintf("%" (width - 1) ".2fx", a / b) : sprintf("%" width "s", "-") }
       function per_audio(a, b, width) { return t > 0 && ot > 0 ? ratio(a / t, b / ot, width) : sprintf("%" width "s", "-") }
       BEGIN { printf "%-16s %-7s %8.3f %7.2f %8.1f %8.2f %s %s %s %s\n", n, p, w, c, m / 1024, t,
                 ratio(w, ow, 9), ratio(c, oc, 8), per_audio(w, ow, 11), per_audio(c, oc, 10) }'
  done
done
echo
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "(medians of $rounds rounds; ratios above 1x: ours is faster; wall/audio and cpu/audio compare the time per second of audio written;"
echo " CPU time has the 10 ms resolution of /usr/bin/time)"
