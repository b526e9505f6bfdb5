#!/usr/bin/env bash
# The processor time the installer's window costs at 192 DPI, against the same installation
# at 96 DPI, in the same run: six 4 MiB packages at 3 MB/s (bench/throttle.py between the
# installer and orvo-distserver), the window under Xvfb driven by a key (Enter presses
# Install), from start until the install is logged complete. The figure is user plus system
# time of the installer process; a ratio near 1 means high DPI costs little more.
# Usage: bench/ui_install_cpu.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/lib.bash"
build=$(cd "${1:?usage: bench/ui_install_cpu.sh BUILD_DIR}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
bench_build "$build" OrvoDownloader orvo-distserver orvo-stamp orvo-standin
work=$(mktemp -d "${TMPDIR:-/tmp}/orvo-bench-cpu.XXXXXX")
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; rm -rf "$work"' EXIT

# A display of its own: Xvfb picks a free number and writes it once it listens; it keeps
# the root window's resources (the DPI) when no client is connected.
Xvfb -displayfd 3 -noreset -screen 0 1600x1200x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -n 1 "$work/display")

installer="$work/OrvoDownloader"
cp "$build/app/OrvoDownloader" "$installer"
echo '{"silentMode": 0}' >"$work/window.json"
"$build/tools/stamp/orvo-stamp" add "$installer" "$root/tools/demo/channel.json" >/dev/null
"$build/tools/stamp/orvo-stamp" add "$installer" "$work/window.json" >/dev/null

# install_cpu DPI -> seconds of processor time of one installation in a fresh machine.
install_cpu() {
  local dpi=$1 run="$work/run-$1-$RANDOM"
  mkdir -p "$run"
  export ORVO_PREFIX="$run/prefix"
  "$build/tools/distserver/orvo-distserver" --prefix "$ORVO_PREFIX" --ready-file "$run/ready" \
    --data-dir "$run/server" --time-limit 600 --size 4M >"$run/server.log" 2>&1 &
  local server=$!
  for _ in $(seq 300); do [ -f "$run/ready" ] && break; sleep 0.1; done
  local port
  port=$(sed -n 's/^port=//p' "$run/ready")
  python3 "$root/bench/throttle.py" "$port" 3000000 >"$run/relay" &
  local relay=$!
  for _ in $(seq 100); do [ -s "$run/relay" ] && break; sleep 0.05; done
  sed -i "s/^content.orvo.example:443:127.0.0.1:$port\$/content.orvo.example:443:127.0.0.1:$(head -n 1 "$run/relay")/" \
    "$ORVO_PREFIX/connect-to.txt"
  xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "$(printf 'Xft.dpi:\t%s\n' "$dpi")"
  "$installer" &
  local app=$!
  for _ in $(seq 200); do xdotool search --onlyvisible --name '^OrvoDownloader$' >/dev/null 2>&1 && break; sleep 0.1; done
  sleep 0.5
  xdotool key Return
  local log=""
  for _ in $(seq 1200); do
    log=$(find "$ORVO_PREFIX" -name '*.log' 2>/dev/null | head -n 1)
    [ -n "$log" ] && grep -q "component install success" "$log" && break
    sleep 0.1
  done
  local ticks
  ticks=$(awk '{print $14 + $15}' "/proc/$app/stat")
  kill -TERM "$app" "$relay" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  kill -TERM "$server" 2>/dev/null || true
  wait "$server" "$relay" 2>/dev/null || true
  grep -q "component install success" "$log" || { echo "bench ui_install_cpu: the install at $dpi DPI did not complete" >&2; return 1; }
  awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", t / hz }'
}

one_pair() {
  local ours anchor
  ours=$(install_cpu 192)
  anchor=$(install_cpu 96)
  bench_sample ui_install_cpu_192dpi "$ours" "$anchor"
}
bench_pairs one_pair
bench_report ui_install_cpu_192dpi s install_cpu_96dpi 2
