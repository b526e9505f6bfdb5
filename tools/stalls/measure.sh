#!/usr/bin/env bash
# tools/stalls/measure.sh [build dir]: how long the installer's requests take to give up on a
# server that stalls at each phase (tools/stalls/servers.py), measured with the product's own
# client (bench/stall_client.cpp). Prints a Markdown table of "<seconds> failed <code>"; the
# manifest's row is also how long the fallback address waits for its turn. Every case runs at once, each
# bounded by `timeout`; the whole takes as long as the slowest case.
set -euo pipefail
build=$(realpath "${1:-build}")
here=$(dirname "$(realpath "$0")")
client="$build/bench/bench_stall_client"
[ -x "$client" ] || cmake --build "$build" --target bench_stall_client >/dev/null
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
export ORVO_PREFIX="$work/prefix"
mkdir -p "$ORVO_PREFIX"

case_run() {  # case_run <target> <phase>
  local target=$1 phase=$2 scheme=http
  [ "$phase" = "handshake" ] && scheme=https
  python3 "$here/servers.py" "$phase" >"$work/$target-$phase.port" &
  local server=$!
  for _ in $(seq 100); do [ -s "$work/$target-$phase.port" ] && break; sleep 0.05; done
  local port
  port=$(head -n 1 "$work/$target-$phase.port")
  timeout 400 "$client" "$target" "$scheme://127.0.0.1:$port/x" >"$work/$target-$phase.out" 2>&1 ||
    echo "over 400 s" >"$work/$target-$phase.out"
  kill "$server" 2>/dev/null || true
}

targets=(manifest package report)
phases=(connect handshake headers body silence)
for t in "${targets[@]}"; do for p in "${phases[@]}"; do case_run "$t" "$p" & done; done
wait
echo "| target | connect | TLS handshake | headers drip | body drip | silence |"
echo "|---|---|---|---|---|---|"
for t in "${targets[@]}"; do
  row="| $t |"
  for p in "${phases[@]}"; do row+=" $(cat "$work/$t-$p.out" 2>/dev/null || echo '?') |"; done
  echo "$row"
done
