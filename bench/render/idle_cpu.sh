#!/usr/bin/env bash
# CPU that a device control with real sound output uses, held stopped, paused
# and playing: utime + stime of its process from /proc/PID/stat over a window.
# After play halts the output runs on for 5 s (a FluidSynth driver renders
# silence, our PulseAudio stream is corked at once); stopped and paused are
# measured both in those first seconds ("resting", 4 s) and after them
# ("idle", SECONDS).
# Without a sound server at hand it starts a private PulseAudio with a null sink.
# usage: idle_cpu.sh BUILD_DIR [SECONDS] [MIDI_FILE]
set -euo pipefail
build=$(cd "${1:?usage: $0 BUILD_DIR [SECONDS] [MIDI_FILE]}" && pwd)
seconds=${2:-10}
file=${3:-$build/bin/demo-blues.mid}
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

wait_for() {  # wait_for WHAT SECONDS COMMAND...
  local what=$1 bound=$2
  shift 2
  for ((i = 0; i < bound * 10; ++i)); do
    "$@" && return 0
    sleep 0.1
  done
  echo "gave up waiting for $what" >&2
  exit 1
}

if [[ -z "${PULSE_SERVER:-}" ]] && ! pactl info >/dev/null 2>&1; then
  mkdir -p "$work/run/pulse" && chmod 700 "$work/run"
  socket="$work/run/pulse/native"
  XDG_RUNTIME_DIR="$work/run" HOME="$work" pulseaudio -n --daemonize=no --exit-idle-time=-1 --system=false \
    --use-pid-file=no -L "module-null-sink sink_name=idle" \
    -L "module-native-protocol-unix socket=$socket auth-anonymous=1" >"$work/pulseaudio.log" 2>&1 &
  pids+=($!)
  export PULSE_SERVER="unix:$socket"
  wait_for "the sound server" 10 pactl info >/dev/null 2>&1
  pactl set-default-sink idle
  echo "started a private PulseAudio server with a null sink"
fi

cpu_ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'; }
hz=$(getconf CLK_TCK)

report() {  # report STATE TICKS SECONDS
  awk -v s="$1" -v t="$2" -v hz="$hz" -v secs="$3" \
    'BEGIN { printf "%-16s %6d s %9d %8.0f %7.2f%%\n", s, secs, t, t * 1000 / hz, t * 100 / hz / secs }'
}

printf '%-16s %8s %9s %8s %8s\n' state window cpu_ticks cpu_ms cpu_pct
for state in stopped paused playing; do
  "$build/bin/idle_probe" "$file" "$state" >"$work/$state.out" 2>&1 &
  pid=$!
  pids+=("$pid")
  wait_for "idle_probe $state" 20 grep -q '^ready' "$work/$state.out"
  sleep 0.5
  t0=$(cpu_ticks "$pid")
  sleep 4
  t1=$(cpu_ticks "$pid")
  if [[ $state == playing ]]; then
    report "$state" $((t1 - t0)) 4
  else
    report "$state, resting" $((t1 - t0)) 4
    sleep 2  # the output stream closes 5 s after play halted
    t2=$(cpu_ticks "$pid")
    sleep "$seconds"
    t3=$(cpu_ticks "$pid")
    report "$state, idle" $((t3 - t2)) "$seconds"
  fi
  kill -0 "$pid" 2>/dev/null || { echo "idle_probe $state ended early" >&2; cat "$work/$state.out" >&2; exit 1; }
  kill "$pid"
  wait "$pid" 2>/dev/null || true
done
echo "paused at: $(sed -n 's/^ready //p' "$work/paused.out" | head -n 1); clock ticks of 1/$hz s"
