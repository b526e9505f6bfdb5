#!/usr/bin/env bash
# The shipped file: OrvoDownloader.exe from the Windows build, signed and stamped with the
# demo channel, then checked as a user's machine would see it.
#   tools/wine/package.sh <windows build dir> <native build dir>
# Writes <windows build dir>/dist/: OrvoDownloader.exe (signed, time-stamped, stamped), the
# checks' reports and, when signed with the test key, its certificate (test-ca.pem). Never a
# private key: the packaging fails when dist/ holds one.
#
# The signing key is a build input (a release names the publisher's):
#   ORVO_SIGN_PKCS12          a PKCS#12 file with the code-signing certificate, its chain and key
#   ORVO_SIGN_PASSWORD_FILE   a file holding its password (or the token's PIN, below)
#   ORVO_SIGN_PKCS11_URI      instead, a key on a token: its PKCS#11 URI (pkcs11:...)
#   ORVO_SIGN_PKCS11_MODULE   the token's PKCS#11 module (a .so)
#   ORVO_SIGN_PKCS11_ENGINE   OpenSSL's PKCS#11 engine, when not found by its name
#   ORVO_SIGN_CERTS           with a token: the PEM file of the certificate and its chain
#   ORVO_SIGN_CA              the roots the signature must verify against (default: the
#                             system's CA bundle)
# With none of them, a test certificate and key are made once in <windows build
# dir>/signing/ (mode 0700), never beside the release.
#
# The signature carries an RFC 3161 time stamp, so it stays valid after the signing
# certificate expires. ORVO_TIMESTAMP_URL names the time-stamping authority (a release uses
# its certificate authority's); ORVO_TIMESTAMP_CA the PEM file of that authority's roots
# (default: the system's CA bundle). Without ORVO_TIMESTAMP_URL a test authority of our own
# (tools/wine/tsa-server.py, its keys in <windows build dir>/signing/tsa/) answers on
# 127.0.0.1 while this script runs.
set -euo pipefail
win=$(cd "$1" && pwd)
native=$(cd "$2" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
dist=$win/dist
signing=$win/signing
mkdir -p "$dist"
exe=$win/app/OrvoDownloader.exe
fail() { echo "package: $*" >&2; exit 1; }

# Keys made here live in signing/, which only the builder may enter. Earlier versions of
# this script kept the test keys in dist/: they go.
(umask 077 && mkdir -p "$signing")
chmod 0700 "$signing"
rm -rf "$dist/test-key.pem" "$dist/test-ca.pem" "$dist/tsa"

# The signing key and the certificate its signature is checked against.
sign_key=()
signing_cert=$signing/signing-cert.pem  # the signing certificate alone, for its expiry
if [ -n "${ORVO_SIGN_PKCS12:-}" ] && [ -n "${ORVO_SIGN_PKCS11_URI:-}" ]; then
  fail "ORVO_SIGN_PKCS12 and ORVO_SIGN_PKCS11_URI both name a signing key"
elif [ -n "${ORVO_SIGN_PKCS12:-}" ]; then
  [ -f "$ORVO_SIGN_PKCS12" ] || fail "ORVO_SIGN_PKCS12: no file $ORVO_SIGN_PKCS12"
  [ -f "${ORVO_SIGN_PASSWORD_FILE:-}" ] || fail "ORVO_SIGN_PKCS12 needs ORVO_SIGN_PASSWORD_FILE, the file of its password"
  sign_key=(-pkcs12 "$ORVO_SIGN_PKCS12" -readpass "$ORVO_SIGN_PASSWORD_FILE")
  openssl pkcs12 -in "$ORVO_SIGN_PKCS12" -passin "file:$ORVO_SIGN_PASSWORD_FILE" -nokeys -clcerts \
    -out "$signing_cert" 2>/dev/null || fail "cannot read the certificate of $ORVO_SIGN_PKCS12"
  sign_ca=${ORVO_SIGN_CA:-/etc/ssl/certs/ca-certificates.crt}
elif [ -n "${ORVO_SIGN_PKCS11_URI:-}" ]; then
  [ -n "${ORVO_SIGN_PKCS11_MODULE:-}" ] || fail "ORVO_SIGN_PKCS11_URI needs ORVO_SIGN_PKCS11_MODULE, the token's module"
  [ -f "${ORVO_SIGN_CERTS:-}" ] || fail "ORVO_SIGN_PKCS11_URI needs ORVO_SIGN_CERTS, the certificate chain's PEM file"
  sign_key=(-pkcs11module "$ORVO_SIGN_PKCS11_MODULE" -certs "$ORVO_SIGN_CERTS" -key "$ORVO_SIGN_PKCS11_URI")
  [ -n "${ORVO_SIGN_PKCS11_ENGINE:-}" ] && sign_key=(-pkcs11engine "$ORVO_SIGN_PKCS11_ENGINE" "${sign_key[@]}")
  [ -n "${ORVO_SIGN_PASSWORD_FILE:-}" ] && sign_key+=(-login -readpass "$ORVO_SIGN_PASSWORD_FILE")
  openssl x509 -in "$ORVO_SIGN_CERTS" -out "$signing_cert" 2>/dev/null || fail "cannot read $ORVO_SIGN_CERTS"
  sign_ca=${ORVO_SIGN_CA:-/etc/ssl/certs/ca-certificates.crt}
else
  # A code-signing certificate of our own, for tests and the demo.
  if [ ! -f "$signing/test-key.pem" ] || [ ! -f "$signing/test-ca.pem" ]; then
    (umask 077 && openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Orvo Test Code Signing" \
      -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=digitalSignature" \
      -keyout "$signing/test-key.pem" -out "$signing/test-ca.pem" 2>/dev/null)
  fi
  sign_key=(-certs "$signing/test-ca.pem" -key "$signing/test-key.pem")
  cp "$signing/test-ca.pem" "$signing_cert"
  install -m 0644 "$signing/test-ca.pem" "$dist/test-ca.pem"
  sign_ca=${ORVO_SIGN_CA:-$signing/test-ca.pem}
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
  tsa=$signing/tsa
  (umask 077 && mkdir -p "$tsa")
  # A root and the authority it certifies; a time-stamping certificate must have the
  # critical extended key usage timeStamping and no other.
  if [ ! -f "$tsa/tsa-cert.pem" ]; then
    (umask 077
    openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Orvo Test Time-Stamping Root" \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
      -keyout "$tsa/root-key.pem" -out "$tsa/root.pem" 2>/dev/null
    openssl req -new -newkey rsa:2048 -nodes -subj "/CN=Orvo Test Time-Stamping Authority" \
      -keyout "$tsa/tsa-key.pem" -out "$tsa/tsa.csr" 2>/dev/null
    printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature,nonRepudiation" \
      "extendedKeyUsage=critical,timeStamping" >"$tsa/tsa-ext.cnf"
    openssl x509 -req -in "$tsa/tsa.csr" -CA "$tsa/root.pem" -CAkey "$tsa/root-key.pem" -set_serial 1 \
      -days 3650 -extfile "$tsa/tsa-ext.cnf" -out "$tsa/tsa-cert.pem" 2>/dev/null
    echo 01 >"$tsa/serial")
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

# verify <file> <what>: the signature verifies against the signing roots and its time stamp against
# the authority's roots, and the file still verifies as on a day after the signing
# certificate has expired (a signature without a time stamp does not).
expired=$(( $(date -d "$(openssl x509 -in "$signing_cert" -noout -enddate | cut -d= -f2)" +%s) + 86400 ))
verify() {
  local log=$dist/verify-$2.txt
  osslsigncode verify -CAfile "$sign_ca" -TSA-CAfile "$ts_ca" -in "$1" >"$log" 2>&1 ||
    fail "the $2 executable does not verify: $(tail -3 "$log")"
  grep -q '^Timestamp Server Signature verification: ok' "$log" ||
    fail "the $2 executable has no verified time stamp: $(grep -i timestamp "$log")"
  osslsigncode verify -CAfile "$sign_ca" -TSA-CAfile "$ts_ca" -time "$expired" -in "$1" \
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
osslsigncode sign "${sign_key[@]}" -h sha256 -ts "$ts_url" \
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
# dist/ is what is handed out: it holds no private key, whatever made it.
keys=$(find "$dist" -type f \( -iname '*.p12' -o -iname '*.pfx' -o -iname '*.key' -o -iname '*.p8' \) 2>/dev/null)
keys="$keys$(grep -rlE -- '-----BEGIN ([A-Z0-9]+ )?PRIVATE KEY-----' "$dist" 2>/dev/null || true)"
[ -z "$keys" ] || fail "private keys in $dist: $(echo $keys)"
echo "package: $dist/OrvoDownloader.exe (PE32 GUI, requireAdministrator, DPI-aware, signed, stamped, verified;" \
  "$(sed -n 's/^[[:space:]]*Timestamp time: //p' "$dist/verify-stamped.txt" | head -n 1), $ts_url)"
