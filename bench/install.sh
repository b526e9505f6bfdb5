#!/usr/bin/env bash
# A whole installation of three components (512 MiB in all) from orvo-distserver, against
# fetching the same three packages with curl -o and checking them with md5sum, from the same
# server in the same run. Then a second installation that reuses the verified packages,
# against md5sum of them alone. Each side is timed over alternating runs; the best counts.
# Usage: bench/install.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: bench/install.sh BUILD_DIR}" && pwd)
runs=${INSTALL_BENCH_RUNS:-3}
if ! log=$(cmake --build "$build" --target OrvoDownloader orvo-stamp orvo-distserver orvo-standin 2>&1); then
  echo "$log" >&2
  exit 1
fi
command -v curl >/dev/null || { echo "bench install: curl is missing" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/orvo-bench-install.XXXXXX")
server=""
cleanup() {
  [ -n "$server" ] && kill -TERM "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$build/tools/distserver/orvo-distserver" --ready-file "$work/ready" --data-dir "$work/server" \
  --time-limit 900 --component 7:size=171M --component 1:size=171M --component 3:size=170M \
  >"$work/server.log" 2>&1 &
server=$!
for _ in $(seq 600); do [ -f "$work/ready" ] && break; sleep 0.1; done
[ -f "$work/ready" ] || { cat "$work/server.log" >&2; exit 1; }
port=$(sed -n 's/^port=//p' "$work/ready")
ca=$(sed -n 's/^ca=//p' "$work/ready")

installer="$work/OrvoDownloader"
cp "$build/app/OrvoDownloader" "$installer"
cat >"$work/channel.json" <<'JSON'
{"supplyid": 30, "silentMode": 1, "installMarket": true, "installUI": true, "installVDI": true}
JSON
"$build/tools/stamp/orvo-stamp" add "$installer" "$work/channel.json" >/dev/null

curl_get() {  # curl_get URL OUT
  curl -sSf --cacert "$ca" --connect-to "content.orvo.example:443:127.0.0.1:$port" \
    --connect-to "manifest.orvo.example:443:127.0.0.1:$port" -o "$2" "$1"
}
curl_get https://manifest.orvo.example/downloads/xml/compoment.xml "$work/manifest.xml"
mapfile -t urls < <(grep -o 'url="[^"]*"' "$work/manifest.xml" | sed 's/^url="//; s/"$//')
[ "${#urls[@]}" -eq 3 ] || { echo "bench install: expected 3 packages in the manifest" >&2; exit 1; }

now() { date +%s%N; }
seconds() { awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'; }

# One installation in a fresh prefix (or the given one); fails unless it reported success.
install_into() {  # install_into PREFIX
  local prefix=$1
  mkdir -p "$prefix"
  cp "$ca" "$prefix/ca.pem"
  printf '%s:443:127.0.0.1:%s\n' manifest.orvo.example "$port" content.orvo.example "$port" \
    report.orvo.example "$port" >"$prefix/connect-to.txt"
  ORVO_PREFIX="$prefix" "$installer"
  local log
  log=$(find "$prefix/drive_c" -path '*GameDownloadLog*' -name '*.log' | head -n 1)
  if grep -q "stop install" "$log" || [ ! -d "$prefix/drive_c/Program Files/Nimbara" ]; then
    echo "bench install: the installation did not succeed ($log)" >&2
    exit 1
  fi
}

anchor_fetch() {
  rm -f "$work"/anchor.*
  local i=0
  for url in "${urls[@]}"; do curl_get "$url" "$work/anchor.$i"; i=$((i + 1)); done
  md5sum "$work"/anchor.* >/dev/null
}

best_ours="" best_anchor="" best_reuse="" best_md5=""
for run in $(seq "$runs"); do
  prefix="$work/prefix.$run"
  start=$(now); install_into "$prefix"; t=$(($(now) - start))
  if [ -z "$best_ours" ] || [ "$t" -lt "$best_ours" ]; then best_ours=$t; fi
  start=$(now); anchor_fetch; t=$(($(now) - start))
  if [ -z "$best_anchor" ] || [ "$t" -lt "$best_anchor" ]; then best_anchor=$t; fi

  # The same prefix again with the platform's files gone: detection finds nothing, and the
  # packages already in the download folder are verified and reused.
  rm -rf "$prefix/drive_c/Program Files"
  start=$(now); install_into "$prefix"; t=$(($(now) - start))
  if [ -z "$best_reuse" ] || [ "$t" -lt "$best_reuse" ]; then best_reuse=$t; fi
  start=$(now); md5sum "$work"/anchor.* >/dev/null; t=$(($(now) - start))
  if [ -z "$best_md5" ] || [ "$t" -lt "$best_md5" ]; then best_md5=$t; fi
  rm -rf "$prefix"
done

ratio() { awk -v a="$1" -v o="$2" 'BEGIN { printf "%.2f", a / o }'; }
echo "bench install_512mib: $(seconds "$best_ours") s anchor curl-o+md5sum $(seconds "$best_anchor") ratio $(ratio "$best_anchor" "$best_ours")"
echo "bench install_reuse_512mib: $(seconds "$best_reuse") s anchor md5sum $(seconds "$best_md5") ratio $(ratio "$best_md5" "$best_reuse")"
