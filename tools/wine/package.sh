#!/usr/bin/env bash
# The shipped file: OrvoDownloader.exe from the Windows build, signed with a test certificate
# and stamped with the demo channel, then checked as a user's machine would see it.
#   tools/wine/package.sh <windows build dir> <native build dir>
# Writes <windows build dir>/dist/: OrvoDownloader.exe (signed, stamped), test-ca.pem.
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

# A 32-bit GUI program whose manifest asks for administrator rights.
file -b "$exe" | grep -q '^PE32 executable (GUI) Intel 80386' || fail "not a PE32 GUI executable: $(file -b "$exe")"
manifest=$(wrestool -x --raw -t 24 "$exe")
grep -q 'level="requireAdministrator"' <<<"$manifest" || fail "the manifest does not request administrator rights"
grep -q 'Microsoft.Windows.Common-Controls' <<<"$manifest" || fail "the manifest does not bind the common controls"
wrestool -l "$exe" | grep -q -- '--type=.ZIPRES. --name=133' || fail "no ZIPRES 133 resource"
wrestool -l "$exe" | grep -q -- '--type=.CUSTOM. --name=134' || fail "no CUSTOM 134 resource"

# Debug information stays in the build's copy; the shipped one is stripped, then signed.
rm -f "$dist/OrvoDownloader.exe" "$dist/OrvoDownloader-unstamped.exe"
i686-w64-mingw32-strip -o "$dist/OrvoDownloader-stripped.exe" "$exe"
osslsigncode sign -certs "$dist/test-ca.pem" -key "$dist/test-key.pem" -h sha256 \
  -n OrvoDownloader -in "$dist/OrvoDownloader-stripped.exe" -out "$dist/OrvoDownloader-unstamped.exe" >/dev/null
rm -f "$dist/OrvoDownloader-stripped.exe"
cp "$dist/OrvoDownloader-unstamped.exe" "$dist/OrvoDownloader.exe"
"$native/tools/stamp/orvo-stamp" add "$dist/OrvoDownloader.exe" "$root/tools/demo/channel.json" >/dev/null
osslsigncode verify -CAfile "$dist/test-ca.pem" -in "$dist/OrvoDownloader.exe" >"$dist/verify.txt" 2>&1 ||
  fail "the stamped executable does not verify: $(tail -3 "$dist/verify.txt")"
echo "package: $dist/OrvoDownloader.exe (PE32 GUI, requireAdministrator, signed, stamped, verified)"
