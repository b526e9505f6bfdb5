#!/usr/bin/env bash
# Log writer vs spdlog's async logger: the caller-side cost of one line and the throughput of
# four logging threads. One run of bench_log is one pair (bench/lib.bash): it measures both
# loggers in turn, seven times, in forked children, and prints the median of each side.
# Usage: bench/log.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/lib.bash"
build=${1:?usage: bench/log.sh BUILD_DIR}
bench_build "$build" bench_log
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# bench_log's lines: "bench <name>: <ours> <unit> anchor spdlog_async <anchor> ratio <r>".
one_pair() {
  local out caller threads
  out=$("$build/bench/bench_log" "$work/log")
  caller=$(awk '$2 == "log_caller_cost:" { print $3, $7 }' <<<"$out")
  threads=$(awk '$2 == "log_throughput_4_threads:" { print $3, $7 }' <<<"$out")
  if [[ -z $caller || -z $threads ]]; then
    echo "bench log: unexpected output of bench_log: $out" >&2
    exit 1
  fi
  bench_sample log_caller_cost $caller
  bench_sample log_throughput_4_threads $threads
}
bench_pairs one_pair
bench_report log_caller_cost ns/line spdlog_async 1
bench_report --higher log_throughput_4_threads lines/s spdlog_async 0
