#!/usr/bin/env bash
# A whole installation of three components (512 MiB in all) from orvo-distserver, against
# fetching the same three packages with curl -o and checking them with md5sum, from the same
# server in the same run. Then a second installation that reuses the verified packages,
# against md5sum of them alone, and one whose reporting server takes connections and never
# answers, against the healthy one. Each figure is timed in pairs (bench/lib.bash). Last,
# where the median healthy installation's time went, phase by phase, from its log.
# Usage: bench/install.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/lib.bash"
build=$(cd "${1:?usage: bench/install.sh BUILD_DIR}" && pwd)
bench_build "$build" OrvoDownloader orvo-stamp orvo-distserver orvo-standin
command -v curl >/dev/null || { echo "bench install: curl is missing" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/orvo-bench-install.XXXXXX")
server=""
stalled=""
cleanup() {
  [ -n "$server" ] && kill -TERM "$server" 2>/dev/null && wait "$server" 2>/dev/null
  # Ended by the signal, so its status is not 0.
  [ -n "$stalled" ] && kill -TERM "$stalled" 2>/dev/null && { wait "$stalled" 2>/dev/null || true; }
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

# A reporting server that takes connections and never answers (the kernel completes them
# into the backlog of a socket that is never accepted from, with room for every round).
python3 -c 'import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(1024)
print(s.getsockname()[1], flush=True); time.sleep(900)' >"$work/stalled-port" &
stalled=$!
for _ in $(seq 100); do [ -s "$work/stalled-port" ] && break; sleep 0.05; done
stalled_port=$(head -n 1 "$work/stalled-port")
[ -n "$stalled_port" ] || { echo "bench install: no stalled reporting server" >&2; exit 1; }

# The local time of day in milliseconds, the clock of the log's time stamps.
day_ms() { date +'%H %M %S %N' | awk '{ printf "%d", (($1 * 60 + $2) * 60 + $3) * 1000 + int($4 / 1000000) }'; }

# One installation in a fresh prefix (or the given one); fails unless it reported success.
# Its reports go to REPORT_PORT (the server's own by default). Leaves the run's log path in
# $last_log and its start and end (day_ms) in $last_start $last_end.
install_into() {  # install_into PREFIX [REPORT_PORT]
  local prefix=$1 report_port=${2:-$port}
  mkdir -p "$prefix"
  cp "$ca" "$prefix/ca.pem"
  printf '%s:443:127.0.0.1:%s\n' manifest.orvo.example "$port" content.orvo.example "$port" \
    report.orvo.example "$report_port" >"$prefix/connect-to.txt"
  last_start=$(day_ms)
  ORVO_PREFIX="$prefix" "$installer"
  last_end=$(day_ms)
  last_log=$(find "$prefix/drive_c" -path '*GameDownloadLog*' -name '*.log' | head -n 1)
  if grep -q "stop install" "$last_log" || [ ! -d "$prefix/drive_c/Program Files/Nimbara" ]; then
    echo "bench install: the installation did not succeed ($last_log)" >&2
    exit 1
  fi
}

# Where one installation's time goes, from its log's time stamps: start-up and probes,
# manifest, each package's transfer and digest wait, each package and installer run, the
# front end, and the exit (the last reports and the log's end).
phases() {  # phases LOG START END
  awk -v start="$2" -v end="$3" '
    function ms(line,   t) { split(substr(line, 12, 12), t, ":"); return ((t[1] * 60 + t[2]) * 60 + t[3]) * 1000 + t[4] }
    function name(file) { sub(/_setup\.exe.*/, "", file); return tolower(file) }
    function phase(label, value) { printf "bench install_phase_%s: %d ms\n", label, value; total += value }
    /^[0-9][0-9][0-9][0-9]-/ { now = ms($0) }
    NR == 1 { phase("process_start", now - start); prev = now }
    /GetNeedInstallComponentLocalInfo/ { config_end = now }
    /download component xml success/ { phase("config_and_probes", config_end - prev); phase("manifest", now - config_end); prev = now }
    /start download component name: / { split($0, a, "name: "); n = name(a[2]); phase("before_" n, now - prev); prev = now }
    /download component name:.* success/ { split($0, a, "name:"); n = name(a[2]); phase("transfer_" n, now - prev); prev = now }
    /local component file .* md5: / { split($0, a, "file "); n = name(a[2]); phase("digest_wait_" n, now - prev); prev = now }
    /install component .* installer \[/ { split($0, a, "component "); n = name(a[2]); phase("installer_" n, now - prev); prev = now; next }
    /install component .* Result\[/ { split($0, a, "component "); n = name(a[2]); phase("package_" n, now - prev); prev = now }
    /component install success/ { finish = now }
    /OrvoDownload End\./ { phase("front_end", now - finish); phase("exit", end - now); prev = now }
    END { printf "bench install_phase_total: %d ms\n", total }
  ' "$1"
}

anchor_fetch() {
  rm -f "$work"/anchor.*
  local i=0
  for url in "${urls[@]}"; do curl_get "$url" "$work/anchor.$i"; i=$((i + 1)); done
  md5sum "$work"/anchor.* >/dev/null
}

# One round: a stalled-reports installation and then a healthy one (the stalled figure's
# pair), a fetch with curl (the healthy one's pair), a second installation in the same
# prefix and md5sum of the fetched packages (a pair). The healthy runs' times and phases are
# kept to find the median one.
healthy_times=() healthy_phases=()
one_round() {
  local prefix="$work/prefix.$1" stalled_s healthy_s fetch_s reuse_s md5_s
  bench_seconds stalled_s install_into "$prefix" "$stalled_port"
  rm -rf "$prefix"
  bench_seconds healthy_s install_into "$prefix"
  healthy_times+=("$healthy_s")
  healthy_phases+=("$(phases "$last_log" "$last_start" "$last_end")")
  bench_seconds fetch_s anchor_fetch
  bench_sample install_stalled_reports "$stalled_s" "$healthy_s"
  bench_sample install_512mib "$healthy_s" "$fetch_s"

  # The same prefix again with the platform's files gone: detection finds nothing, and the
  # packages already in the download folder are verified and reused.
  rm -rf "$prefix/drive_c/Program Files"
  bench_seconds reuse_s install_into "$prefix"
  bench_seconds md5_s md5sum "$work"/anchor.*
  bench_sample install_reuse_512mib "$reuse_s" "$md5_s"
  rm -rf "$prefix"
}
bench_pairs one_round

bench_report install_512mib s curl-o+md5sum 3
bench_report install_reuse_512mib s md5sum 3
bench_report install_stalled_reports s install_healthy 3
# The phases of the healthy installation of median time (the lower middle of an even count).
median_round=$(for i in "${!healthy_times[@]}"; do echo "${healthy_times[$i]} $i"; done |
  sort -g | awk -v n="${#healthy_times[@]}" 'NR == int((n + 1) / 2) { print $2 }')
echo "${healthy_phases[$median_round]}"
