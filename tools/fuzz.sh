#!/usr/bin/env bash
# tools/fuzz.sh <fuzz build dir> <seconds per target> [target...]
#
# Runs the libFuzzer targets of a build configured with -DORVO_FUZZ=ON (tests/fuzz/), each
# for the given time on a scratch copy of its seed corpus, at most two at a time (FUZZ_JOBS=1
# for one). Prints one line per target; exits 1 when any target found a crash, leak,
# timeout or out-of-memory, keeping its reproducer and log in <build dir>/fuzz-findings/<name>/.
# Without target names, all of tests/fuzz/corpus/*.
set -uo pipefail

usage() { echo "usage: $0 <fuzz build dir> <seconds per target> [target...]" >&2; exit 2; }
[[ $# -ge 2 ]] || usage
build=$(cd "$1" 2>/dev/null && pwd) || { echo "fuzz: no build folder $1" >&2; exit 2; }
seconds=$2
[[ $seconds =~ ^[1-9][0-9]*$ ]] || usage
shift 2
source_dir=$(cd "$(dirname "$0")/.." && pwd)/tests/fuzz
jobs=${FUZZ_JOBS:-2}
[[ $jobs == 1 || $jobs == 2 ]] || { echo "fuzz: FUZZ_JOBS is 1 or 2" >&2; exit 2; }

targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  for dir in "$source_dir"/corpus/*/; do targets+=("$(basename "$dir")"); done
fi
for name in "${targets[@]}"; do
  [[ -x $build/tests/fuzz/${name}_fuzz ]] || { echo "fuzz: $build/tests/fuzz/${name}_fuzz is not built" >&2; exit 2; }
  [[ -d $source_dir/corpus/$name ]] || { echo "fuzz: no seeds in $source_dir/corpus/$name" >&2; exit 2; }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/orvo-fuzz.XXXXXX")
# The file-based targets rewrite their input file at every execution: on tmpfs when there is
# one, as truncating a file on a disk file system costs more than the parsing.
inputs_root=${TMPDIR:-/tmp}
[[ -d /dev/shm && -w /dev/shm ]] && inputs_root=/dev/shm
inputs=$(mktemp -d "$inputs_root/orvo-fuzz-inputs.XXXXXX")
trap 'rm -rf "$scratch" "$inputs"' EXIT
findings=$build/fuzz-findings

# One target, in the background; its summary line goes to $scratch/<name>/line.
run_one() {
  local name=$1 work=$scratch/$1
  mkdir -p "$work/corpus" "$work/artifacts" "$inputs/$name"
  cp -r "$source_dir/corpus/$name/." "$work/corpus/"
  local args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
              -artifact_prefix="$work/artifacts/")
  [[ -f $source_dir/dict/$name.dict ]] && args+=(-dict="$source_dir/dict/$name.dict")
  # TMPDIR: the target's own input files and emulated machine.
  TMPDIR=$inputs/$name ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/tests/fuzz/${name}_fuzz" "${args[@]}" "$work/corpus" >"$work/log" 2>&1
  local status=$?
  local execs elapsed files
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
  elapsed=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$work/log" | tail -1)
  files=$(find "$work/corpus" -type f | wc -l)
  if [[ $status -eq 0 && -z $(ls -A "$work/artifacts") ]]; then
    echo "fuzz $name: ${execs:-?} execs in ${elapsed:-?} s, corpus $files files, no finding" >"$work/line"
  else
    rm -rf "$findings/$name" && mkdir -p "$findings/$name"
    cp -r "$work/artifacts/." "$work/log" "$findings/$name/"
    local kinds
    kinds=$(cd "$work/artifacts" && ls | sed 's/-.*//' | sort -u | paste -sd, -)
    echo "fuzz $name: FINDING (${kinds:-exit status $status}) after ${execs:-?} execs; reproducer and log in $findings/$name/" >"$work/line"
  fi
}

failed=0
for ((i = 0; i < ${#targets[@]}; i += jobs)); do
  batch=("${targets[@]:i:jobs}")
  pids=()
  for name in "${batch[@]}"; do run_one "$name" & pids+=($!); done
  wait "${pids[@]}"
  for name in "${batch[@]}"; do
    cat "$scratch/$name/line"
    grep -q FINDING "$scratch/$name/line" && failed=1
  done
done
exit $failed
