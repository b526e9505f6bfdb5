#!/usr/bin/env bash
# Log writer vs spdlog's async logger.
set -euo pipefail
build=${1:?build dir}
if ! log=$(cmake --build "$build" --target bench_log 2>&1); then
  echo "$log" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/bench_log" "$work/log"
