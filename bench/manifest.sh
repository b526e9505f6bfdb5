#!/usr/bin/env bash
# Peak memory of a whole silent installation whose manifest is large (about 11 MiB of Items
# for components this installer does not know, then the one it installs), against the
# same installation with the server's own small manifest, in the same run. The figure is
# what the large manifest adds to the process's peak resident size; the anchor is the
# manifest's own size, so a ratio of 1 means the manifest is held about once. A memory
# figure varies little, so it is one measurement, one pair for bench/lib.bash's printer.
# Usage: bench/manifest.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/lib.bash"
build=$(cd "${1:?usage: bench/manifest.sh BUILD_DIR}" && pwd)
bench_build "$build" OrvoDownloader orvo-stamp orvo-distserver orvo-standin bench_run_measured

work=$(mktemp -d "${TMPDIR:-/tmp}/orvo-bench-manifest.XXXXXX")
server=""
stop_server() {
  if [ -n "$server" ]; then
    kill -TERM "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  server=""
}
trap 'stop_server; rm -rf "$work"' EXIT

start_server() {  # start_server [MANIFEST]
  rm -f "$work/ready"
  "$build/tools/distserver/orvo-distserver" --ready-file "$work/ready" --data-dir "$work/server" \
    --time-limit 300 --component 7 ${1:+--manifest-file "$1"} >"$work/server.log" 2>&1 &
  server=$!
  for _ in $(seq 600); do [ -f "$work/ready" ] && break; sleep 0.1; done
  [ -f "$work/ready" ] || { cat "$work/server.log" >&2; exit 1; }
  port=$(sed -n 's/^port=//p' "$work/ready")
  ca=$(sed -n 's/^ca=//p' "$work/ready")
}

installer="$work/OrvoDownloader"
cp "$build/app/OrvoDownloader" "$installer"
echo '{"supplyid": 30, "silentMode": 1, "installMarket": true}' >"$work/channel.json"
"$build/tools/stamp/orvo-stamp" add "$installer" "$work/channel.json" >/dev/null

# Peak resident KiB of one installation in a fresh prefix.
peak_kib() {  # peak_kib NAME
  local prefix="$work/prefix.$1"
  mkdir -p "$prefix"
  cp "$ca" "$prefix/ca.pem"
  printf '%s:443:127.0.0.1:%s\n' manifest.orvo.example "$port" content.orvo.example "$port" \
    report.orvo.example "$port" >"$prefix/connect-to.txt"
  ORVO_PREFIX="$prefix" "$build/bench/bench_run_measured" "$installer" 2>"$work/measured" >/dev/null
  if [ ! -d "$prefix/drive_c/Program Files/Nimbara" ]; then
    echo "bench manifest: the installation did not succeed" >&2
    exit 1
  fi
  awk '/^measured/ {print $4}' "$work/measured"
}

start_server
small=$(peak_kib small)
curl -sSf --cacert "$ca" --connect-to "manifest.orvo.example:443:127.0.0.1:$port" \
  -o "$work/small.xml" https://manifest.orvo.example/downloads/xml/compoment.xml
stop_server

# The large manifest: the small one's Item after 40,000 Items of unknown components.
python3 - "$work/small.xml" "$work/large.xml" <<'PY'
import sys
small = open(sys.argv[1], encoding="utf-8").read()
at = small.index("<Item")
filler = "".join(
    f'  <Item id="{1000 + i}" name="filler_{i}_setup.exe" localaddpath="Filler{i}" installInX86="1" '
    f'installInX64="1" writePathToRegKey="Software\\Vormak\\Filler{i}" DL_ID="{5000 + i}" '
    f'hash="0123456789abcdef0123456789abcdef" filesize="1048576" '
    f'url="https://content.orvo.example/packages/filler/{i}.exe" version="1.0.{i}" />\n'
    for i in range(40000))
open(sys.argv[2], "w", encoding="utf-8").write(small[:at] + filler + small[at:])
PY
start_server "$work/large.xml"
large=$(peak_kib large)
stop_server

size_kib=$(( $(stat -c %s "$work/large.xml") / 1024 ))
added_kib=$(( large > small ? large - small : 1 ))
bench_sample manifest_peak_memory "$(awk -v k="$added_kib" 'BEGIN { print k / 1024 }')" \
  "$(awk -v k="$size_kib" 'BEGIN { print k / 1024 }')"
bench_report manifest_peak_memory MiB manifest_size 1
