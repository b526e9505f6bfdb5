#!/usr/bin/env bash
# The shipped file: OrvoDownloader.exe from the Windows build, signed with a test certificate
# and stamped with the demo channel, then checked as a user's machine would see it.
#   tools/wine/package.sh <windows build dir> <native build dir>
# Writes <windows build dir>/dist/: OrvoDownloader.exe (signed, time-stamped, stamped),
# test-ca.pem, tsa/ (the local time-stamping authority's keys and certificates).
#
# The signature carries an RFC 3161 time stamp, so it stays valid after the signing
# certificate expires. ORVO_TIMESTAMP_URL names the time-stamping authority (a release uses
# its certificate authority's); ORVO_TIMESTAMP_CA the PEM file of that authority's roots
# (default: the system's CA bundle). Without ORVO_TIMESTAMP_URL a test authority of our own
# (tools/wine/tsa-server.py) answers on 127.0.0.1 while this script runs.
set -euo pipefail
win=$(cd "$1" && pwd)
native=$(cd "$2" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
dist=$win/dist
mkdir -p "$dist"
exe=$win/app/OrvoDownloader.exe
fail() { echo "package: $*" >&2; exit 1; }

# A code-signing certificate of our own; a real release signs with the publisher's.
if [ ! -f "$dist/test-key.pem" ]; then
  openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Orvo Test Code Signing" \
    -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=digitalSignature" \
    -keyout "$dist/test-key.pem" -out "$dist/test-ca.pem" 2>/dev/null
fi

# The time-stamping authority.
tsa_pid=
stop_tsa() {
  if [ -n "$tsa_pid" ]; then
    kill -TERM "$tsa_pid" 2>/dev/null || true
    wait "$tsa_pid" 2>/dev/null || true
    tsa_pid=
  fi
}
trap stop_tsa EXIT
if [ -n "${ORVO_TIMESTAMP_URL:-}" ]; then
  ts_url=$ORVO_TIMESTAMP_URL
  ts_ca=${ORVO_TIMESTAMP_CA:-/etc/ssl/certs/ca-certificates.crt}
else
  tsa=$dist/tsa
  mkdir -p "$tsa"
  # A root and the authority it certifies; a time-stamping certificate must have the
  # critical extended key usage timeStamping and no other.
  if [ ! -f "$tsa/tsa-cert.pem" ]; then
    openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Orvo Test Time-Stamping Root" \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
      -keyout "$tsa/root-key.pem" -out "$tsa/root.pem" 2>/dev/null
    openssl req -new -newkey rsa:2048 -nodes -subj "/CN=Orvo Test Time-Stamping Authority" \
      -keyout "$tsa/tsa-key.pem" -out "$tsa/tsa.csr" 2>/dev/null
    printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature,nonRepudiation" \
      "extendedKeyUsage=critical,timeStamping" >"$tsa/tsa-ext.cnf"
    openssl x509 -req -in "$tsa/tsa.csr" -CA "$tsa/root.pem" -CAkey "$tsa/root-key.pem" -set_serial 1 \
      -days 3650 -extfile "$tsa/tsa-ext.cnf" -out "$tsa/tsa-cert.pem" 2>/dev/null
    echo 01 >"$tsa/serial"
  fi
  cat >"$tsa/tsa.cnf" <<EOF_CNF
[ tsa ]
default_tsa = test_tsa
[ test_tsa ]
serial = $tsa/serial
crypto_device = builtin
signer_cert = $tsa/tsa-cert.pem
certs = $tsa/root.pem
signer_key = $tsa/tsa-key.pem
signer_digest = sha256
default_policy = 1.3.6.1.4.1.4146.2.3
digests = sha1, sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_alg = sha256
EOF_CNF
  rm -f "$tsa/port"
  python3 "$root/tools/wine/tsa-server.py" --config "$tsa/tsa.cnf" --port-file "$tsa/port" \
    --time-limit 600 2>"$tsa/server.log" &
  tsa_pid=$!
  for _ in $(seq 100); do [ -s "$tsa/port" ] && break; sleep 0.1; done
  [ -s "$tsa/port" ] || fail "the local time-stamping authority did not start: $(cat "$tsa/server.log")"
  ts_url=http://127.0.0.1:$(cat "$tsa/port")/
  ts_ca=$tsa/root.pem
fi

# verify <file> <what>: the signature verifies against the test CA and its time stamp against
# the authority's roots, and the file still verifies as on a day after the signing
# certificate has expired (a signature without a time stamp does not).
expired=$(( $(date -d "$(openssl x509 -in "$dist/test-ca.pem" -noout -enddate | cut -d= -f2)" +%s) + 86400 ))
verify() {
  local log=$dist/verify-$2.txt
  osslsigncode verify -CAfile "$dist/test-ca.pem" -TSA-CAfile "$ts_ca" -in "$1" >"$log" 2>&1 ||
    fail "the $2 executable does not verify: $(tail -3 "$log")"
  grep -q '^Timestamp Server Signature verification: ok' "$log" ||
    fail "the $2 executable has no verified time stamp: $(grep -i timestamp "$log")"
  osslsigncode verify -CAfile "$dist/test-ca.pem" -TSA-CAfile "$ts_ca" -time "$expired" -in "$1" \
    >"$dist/verify-$2-expired.txt" 2>&1 ||
    fail "the $2 executable does not verify once its certificate has expired: $(tail -3 "$dist/verify-$2-expired.txt")"
}

# A 32-bit GUI program whose manifest asks for administrator rights.
file -b "$exe" | grep -q '^PE32 executable (GUI) Intel 80386' || fail "not a PE32 GUI executable: $(file -b "$exe")"
manifest=$(wrestool -x --raw -t 24 "$exe")
grep -q 'level="requireAdministrator"' <<<"$manifest" || fail "the manifest does not request administrator rights"
grep -q 'Microsoft.Windows.Common-Controls' <<<"$manifest" || fail "the manifest does not bind the common controls"
grep -q '<dpiAware[^>]*>true</dpiAware>' <<<"$manifest" || fail "the manifest does not declare the process DPI-aware"
wrestool -l "$exe" | grep -q -- '--type=.ZIPRES. --name=133' || fail "no ZIPRES 133 resource"
wrestool -l "$exe" | grep -q -- '--type=.CUSTOM. --name=134' || fail "no CUSTOM 134 resource"

# Debug information stays in the build's copy; the shipped one is stripped, then signed.
rm -f "$dist/OrvoDownloader.exe" "$dist/OrvoDownloader-unstamped.exe"
i686-w64-mingw32-strip -o "$dist/OrvoDownloader-stripped.exe" "$exe"
osslsigncode sign -certs "$dist/test-ca.pem" -key "$dist/test-key.pem" -h sha256 -ts "$ts_url" \
  -n OrvoDownloader -in "$dist/OrvoDownloader-stripped.exe" -out "$dist/OrvoDownloader-unstamped.exe" \
  >"$dist/sign.txt" 2>&1 || fail "signing failed: $(tail -3 "$dist/sign.txt")"
stop_tsa
rm -f "$dist/OrvoDownloader-stripped.exe"
verify "$dist/OrvoDownloader-unstamped.exe" unstamped
# The channel block joins the signature's entry of the certificate table (tools/stamp), so
# the time stamp must survive it.
cp "$dist/OrvoDownloader-unstamped.exe" "$dist/OrvoDownloader.exe"
"$native/tools/stamp/orvo-stamp" add "$dist/OrvoDownloader.exe" "$root/tools/demo/channel.json" >/dev/null
verify "$dist/OrvoDownloader.exe" stamped
echo "package: $dist/OrvoDownloader.exe (PE32 GUI, requireAdministrator, DPI-aware, signed, stamped, verified;" \
  "$(sed -n 's/^[[:space:]]*Timestamp time: //p' "$dist/verify-stamped.txt" | head -n 1), $ts_url)"
