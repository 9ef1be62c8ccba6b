# shellcheck shell=bash
# Sourced by the side-by-side benchmarks (bench/open/compare.sh,
# bench/render/compare_fluidsynth.sh): the rounds and the medians they share.
# The caller sets $work (a folder) and defines run_once PROGRAM FILE, which
# appends one line of figures to "$work/PROGRAM".

# Runs every program ROUNDS times on FILE, each round in an order rotated from
# the round before, so that a change in the machine's load falls on all alike.
#   interleaved_rounds ROUNDS FILE PROGRAM...
interleaved_rounds() {
  local rounds=$1 file=$2
  shift 2
  local programs=("$@") program round i
  # shellcheck disable=SC2154  # $work is the caller's
  for program in "${programs[@]}"; do : > "$work/$program"; done
  for ((round = 0; round < rounds; round++)); do
    for ((i = 0; i < ${#programs[@]}; i++)); do
      run_once "${programs[(i + round) % ${#programs[@]}]}" "$file"
    done
  done
}

# The median of column COLUMN of the figures in FILE.
median_of_column() { awk -v c="$1" '{ print $c }' "$2" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
