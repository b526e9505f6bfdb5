#!/usr/bin/env bash
# DownloadFile of a 1 GiB file from a loopback server against `curl -o` of the same file
# from the same server, in the same run, in pairs (bench/lib.bash): wall time, peak resident
# size, and the growth of the downloader's resident size over its idle size (against a
# budget of 16 MiB).
# Usage: bench/download.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/lib.bash"
build=$(cd "${1:?usage: bench/download.sh BUILD_DIR}" && pwd)
bin=$build/bench
bench_build "$build" bench_download_server bench_download_client bench_run_measured
work=$(mktemp -d)
export ORVO_PREFIX=$work/prefix
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

cleanup() {
  if [[ -n ${server_in:-} ]]; then exec {server_in}>&-; fi
  if [[ -n ${server_pid:-} ]]; then wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work" "${out:-}"
}
trap cleanup EXIT

# Downloads land in memory when it can hold them, so the disk's write-back does not decide
# the figure.
out=$work/out
if [[ -d /dev/shm && $(df -Pk /dev/shm | awk 'NR==2{print $4}') -gt 2500000 ]]; then
  out=$(mktemp -d /dev/shm/orvo-bench.XXXXXX)
fi
mkdir -p "$work/www" "$out"
truncate -s 1G "$work/www/big.bin"
head -c 4096 /dev/urandom > "$work/www/small.bin"

# The server lives until its stdin (our fifo end) closes.
mkfifo "$work/server.in"
"$bin/bench_download_server" "$work/www" < "$work/server.in" > "$work/server.port" &
server_pid=$!
exec {server_in}> "$work/server.in"
for _ in $(seq 100); do [[ -s $work/server.port ]] && break; sleep 0.05; done
port=$(cat "$work/server.port")
base=http://127.0.0.1:$port

measure() {  # measure <command...> -> "seconds kib" on stdout
  "$bin/bench_run_measured" "$@" 2> "$work/measured" > "$work/stdout"
  grep '^measured' "$work/measured" | awk '{print $2, $4}'
}

one_pair() {
  local s k idle peak curl_s curl_k
  rm -f "$out/big.bin"
  read -r s k < <(measure "$bin/bench_download_client" "$base/small.bin" "$base/big.bin" "Z:${out//\//\\}\\big.bin")
  size=$(stat -c %s "$out/big.bin")
  [[ $size == 1073741824 ]] || { echo "downloaded $size bytes" >&2; exit 1; }
  read -r _ idle _ peak < "$work/stdout"

  rm -f "$out/big.bin"
  read -r curl_s curl_k < <(measure curl -s --noproxy '*' -o "$out/big.bin" "$base/big.bin")
  size=$(stat -c %s "$out/big.bin")
  [[ $size == 1073741824 ]] || { echo "curl downloaded $size bytes" >&2; exit 1; }

  bench_sample download_1gib_time "$s" "$curl_s"
  bench_sample download_peak_rss "$(mib "$k")" "$(mib "$curl_k")"
  # At least 1 KiB of growth, so the ratio stays finite.
  bench_sample download_rss_growth "$(mib $((peak - idle > 1 ? peak - idle : 1)))" 16
}
mib() { awk -v kib="$1" 'BEGIN { printf "%.6f", kib / 1024 }'; }

bench_pairs one_pair
bench_report download_1gib_time s curl-o 3
bench_report download_peak_rss MiB curl-o 1
bench_report download_rss_growth MiB budget 2
