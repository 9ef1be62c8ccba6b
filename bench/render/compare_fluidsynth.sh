#!/usr/bin/env bash
# midirender against FluidSynth's own fast file renderer, on the same files
# with the same sound font, one after the other:
#   midirender FILE OUT.wav --soundfont SF2
#   fluidsynth -ni -F OUT.wav -r 44100 SF2 FILE
# Files: a demo song, and a busy generated piece of three minutes.
# usage: compare_fluidsynth.sh BUILD_DIR [SOUNDFONT] [RUNS]
# Prints, per file, the median wall time of RUNS runs (3 by default), CPU time,
# seconds of audio written, and the ratios fluidsynth / midirender of the wall
# times and of the wall times per second of audio (above 1: midirender is
# faster). FluidSynth writes the release tails after the last event too,
# midirender stops at the last event as the player does, hence the second ratio.
set -euo pipefail
build=$(cd "${1:?usage: $0 BUILD_DIR [SOUNDFONT] [RUNS]}" && pwd)
soundfont=${2:-/usr/share/sounds/sf2/FluidR3_GM.sf2}
runs=${3:-3}
command -v fluidsynth >/dev/null || { echo "needs the fluidsynth program: apt-get install fluidsynth" >&2; exit 2; }
[[ -f "$soundfont" ]] || { echo "no sound font at $soundfont" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bin/make_render_song" "$work/busy-180s.mid" 180
files=("$build/bin/demo-blues.mid" "$work/busy-180s.mid")
# Both programs read the whole font at start: read it once now so that
# neither pays for the first trip to the disk.
cat "$soundfont" >/dev/null

# Runs a command with its output discarded; prints "wall cpu" in seconds.
timed() {
  local TIMEFORMAT='%R %U %S'
  local line
  line=$({ time "$@" >/dev/null 2>&1; } 2>&1)
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<<"$line"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
audio_seconds() { awk -v bytes="$(stat -c %s "$1")" 'BEGIN { printf "%.1f", (bytes - 44) / 176400 }'; }

echo "sound font: $soundfont; $(fluidsynth --version | head -n 1); median of $runs runs"
printf '%-16s %22s %22s %15s\n' "" "midirender" "fluidsynth -F" "ratio"
printf '%-16s %7s %7s %6s %7s %7s %6s %6s %8s\n' file wall_s cpu_s audio wall_s cpu_s audio wall per_s
for file in "${files[@]}"; do
  ours_wall=() ours_cpu=() theirs_wall=() theirs_cpu=()
  for ((i = 0; i < runs; ++i)); do
    read -r wall cpu < <(timed "$build/bin/midirender" "$file" "$work/ours.wav" --soundfont "$soundfont")
    ours_wall+=("$wall") ours_cpu+=("$cpu")
    read -r wall cpu < <(timed fluidsynth -ni -F "$work/theirs.wav" -r 44100 "$soundfont" "$file")
    theirs_wall+=("$wall") theirs_cpu+=("$cpu")
  done
  ow=$(printf '%s\n' "${ours_wall[@]}" | median)
  oc=$(printf '%s\n' "${ours_cpu[@]}" | median)
  tw=$(printf '%s\n' "${theirs_wall[@]}" | median)
  tc=$(printf '%s\n' "${theirs_cpu[@]}" | median)
  oa=$(audio_seconds "$work/ours.wav")
  ta=$(audio_seconds "$work/theirs.wav")
  printf '%-16s %7s %7s %6s %7s %7s %6s %6s %8s\n' "$(basename "$file")" "$ow" "$oc" "$oa" "$tw" "$tc" "$ta" \
    "$(awk -v a="$tw" -v b="$ow" 'BEGIN { printf "%.2f", a / b }')" \
    "$(awk -v a="$tw" -v b="$ow" -v x="$ta" -v y="$oa" 'BEGIN { printf "%.2f", (a / x) / (b / y) }')"
done
