# What every benchmark script shares; each sources it (`source "$(dirname "$0")/lib.bash"`).
# It is not a benchmark itself, hence not named *.sh: tools/bench.sh runs every bench/*.sh.
#
# A figure is measured in pairs: ours, then the anchor's, then ours again, and so on, so that
# load from elsewhere on the machine falls on both sides alike. A run's line is
#   bench <name>: <value> <unit> anchor <anchor-name> <value> ratio <r> [<lo>-<hi>]
# where each value is the median of its side, r the median of the per-pair ratios and lo-hi
# their range; a ratio above 1 means we beat the anchor. A wide range says the machine was
# busy: compare the ratio, not the values, between runs. A memory figure that varies little
# may be a single pair, whose range is the ratio itself.
#
# BENCH_PAIRS sets the number of pairs (default 7); fewer is a quick look, not a figure.

BENCH_PAIRS=${BENCH_PAIRS:-7}
if ! [[ $BENCH_PAIRS =~ ^[1-9][0-9]*$ ]]; then
  echo "BENCH_PAIRS must be a positive number, not '$BENCH_PAIRS'" >&2
  exit 2
fi
if ((BENCH_PAIRS < 7)); then
  echo "note: BENCH_PAIRS=$BENCH_PAIRS is below 7: a quick look, not a figure" >&2
fi

# The samples of each figure, space-separated, pair by pair.
declare -gA BENCH_OURS=() BENCH_ANCHOR=()

# bench_build BUILD_DIR TARGET...: builds only what the benchmark runs; the build's own
# output is shown only when it fails.
bench_build() {
  local dir=$1 log
  shift
  if ! log=$(cmake --build "$dir" --target "$@" 2>&1); then
    echo "$log" >&2
    exit 1
  fi
}

# bench_seconds VAR COMMAND...: runs the command in this shell (so a function may set
# variables), its standard output discarded, and sets VAR to its wall time in seconds. The
# clock is bash's own, read without starting a process.
bench_seconds() {
  local -n bench_seconds_out=$1
  shift
  local start end
  start=${EPOCHREALTIME//[!0-9]/}
  "$@" >/dev/null
  end=${EPOCHREALTIME//[!0-9]/}
  bench_seconds_out=$(awk -v us=$((end - start)) 'BEGIN { printf "%.6f", us / 1e6 }')
}

# bench_pairs FUNCTION: calls FUNCTION 1, FUNCTION 2, ... BENCH_PAIRS times. The function
# measures our side and then the anchor's, and records each figure with bench_sample.
bench_pairs() {
  local pair
  for ((pair = 1; pair <= BENCH_PAIRS; pair++)); do
    "$1" "$pair"
  done
}

# bench_sample NAME OURS ANCHOR: one pair of a figure, both in the unit it is printed in.
bench_sample() {
  BENCH_OURS[$1]+=" $2"
  BENCH_ANCHOR[$1]+=" $3"
}

# bench_report [--higher] NAME UNIT ANCHOR_NAME DECIMALS: prints the figure's line from its
# pairs. The values are costs (time, memory), so a pair's ratio is anchor / ours; with
# --higher they are rates (lines per second), and the ratio is ours / anchor.
bench_report() {
  local higher=0
  if [[ $1 == --higher ]]; then higher=1; shift; fi
  local name=$1 unit=$2 anchor=$3 decimals=$4
  if [[ -z ${BENCH_OURS[$name]:-} ]]; then
    echo "bench $name: no samples" >&2
    exit 1
  fi
  awk -v name="$name" -v unit="$unit" -v anchor="$anchor" -v decimals="$decimals" \
    -v higher="$higher" -v ours="${BENCH_OURS[$name]}" -v theirs="${BENCH_ANCHOR[$name]}" '
    function median(values, n,   i, j, v, sorted) {
      for (i = 1; i <= n; i++) {  # insertion sort: a handful of values
        v = values[i] + 0
        for (j = i - 1; j >= 1 && sorted[j] > v; j--) sorted[j + 1] = sorted[j]
        sorted[j + 1] = v
      }
      return n % 2 ? sorted[(n + 1) / 2] : (sorted[n / 2] + sorted[n / 2 + 1]) / 2
    }
    BEGIN {
      n = split(ours, o, " ")
      if (split(theirs, a, " ") != n) { print "bench " name ": unpaired samples" > "/dev/stderr"; exit 1 }
      for (i = 1; i <= n; i++) {
        num = higher ? o[i] : a[i]
        den = higher ? a[i] : o[i]
        if (den <= 0) { print "bench " name ": a sample of 0 in pair " i > "/dev/stderr"; exit 1 }
        r[i] = num / den
        if (i == 1 || r[i] < lo) lo = r[i]
        if (i == 1 || r[i] > hi) hi = r[i]
      }
      fmt = "%." decimals "f"
      printf "bench %s: " fmt " %s anchor %s " fmt " ratio %.2f [%.2f-%.2f]\n",
             name, median(o, n), unit, anchor, median(a, n), median(r, n), lo, hi
    }'
}
