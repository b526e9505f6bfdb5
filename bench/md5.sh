#!/usr/bin/env bash
# GetFileHexMd5 against md5sum on the same 1 GiB file of random bytes, in one run: both read
# from the page cache (warmed once), timed in pairs (bench/lib.bash).
# Usage: bench/md5.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/lib.bash"
build=${1:?usage: bench/md5.sh BUILD_DIR}
bench_build "$build" orvo_bench_md5
tool="$build/bench/orvo_bench_md5"

work=$(mktemp -d "${TMPDIR:-/tmp}/orvo-bench-md5.XXXXXX")
trap 'rm -rf "$work"' EXIT
export ORVO_PREFIX="$work/prefix"
data="$work/data.bin"
head -c 1073741824 /dev/urandom > "$data"

theirs=$(md5sum "$data" | cut -d' ' -f1)
ours=$("$tool" "$data")
if [ "$ours" != "$theirs" ]; then
  echo "bench md5: digest mismatch: ours $ours, md5sum $theirs" >&2
  exit 1
fi

one_pair() {
  local o a
  bench_seconds o "$tool" "$data"
  bench_seconds a md5sum "$data"
  bench_sample md5 "$o" "$a"
}
bench_pairs one_pair
bench_report md5 s md5sum 3
