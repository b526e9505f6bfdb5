#!/usr/bin/env bash
# The demo: a local distribution server with the sample components, a stamped installer run
# in a fresh emulated machine (prefix), and what happened in a few readable lines. With a
# display the installer shows its window and waits for the user's clicks; without one it
# installs silently.
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
demo="$root/.demo"
rm -rf "$demo"
mkdir -p "$demo"
export ORVO_PREFIX="$demo/prefix"
reg="$build/tools/reg/orvo-reg"
distserver="$build/tools/distserver/orvo-distserver"

# A display this process can open; xdpyinfo, xdotool or xprop tells, whichever is installed.
display_reachable() {
  [ -n "${DISPLAY:-}" ] || return 1
  if command -v xdpyinfo >/dev/null; then timeout 5 xdpyinfo >/dev/null 2>&1
  elif command -v xdotool >/dev/null; then timeout 5 xdotool getdisplaygeometry >/dev/null 2>&1
  elif command -v xprop >/dev/null; then timeout 5 xprop -root >/dev/null 2>&1
  else return 1
  fi
}
if display_reachable; then
  mode=window
  size=24M  # large enough for the download to be seen
else
  mode=silent
  size=4M
fi

echo "== starting the distribution server (127.0.0.1, six sample components)"
"$distserver" --prefix "$ORVO_PREFIX" --ready-file "$demo/ready" --data-dir "$demo/server" \
  --time-limit 1800 --size "$size" --dashboard-port 0 >"$demo/server.log" 2>&1 &
server=$!
trap 'kill -TERM "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT
for _ in $(seq 300); do [ -f "$demo/ready" ] && break; sleep 0.1; done
[ -f "$demo/ready" ] || { cat "$demo/server.log"; exit 1; }
echo "   listening on port $(sed -n 's/^port=//p' "$demo/ready")"

installer="$demo/OrvoDownloader"
cp "$build/app/OrvoDownloader" "$installer"
echo "== stamping the channel configuration"
"$build/tools/stamp/orvo-stamp" add "$installer" "$root/tools/demo/channel.json" >/dev/null
if [ "$mode" = window ]; then
  # A later block wins: the same channel, with the window shown.
  echo '{"silentMode": 0}' >"$demo/window.json"
  "$build/tools/stamp/orvo-stamp" add "$installer" "$demo/window.json" >/dev/null
fi
"$build/tools/stamp/orvo-stamp" list "$installer" | sed 's/^/   /'

if [ "$mode" = window ]; then
  echo "== running the installer on $DISPLAY: click through its window (close it to stop)"
else
  echo "== running the installer silently (no display)"
fi
status=0
"$installer" || status=$?
echo "   exit code: $status"

events=$("$distserver" events --db "$demo/server/events.db" --valid-only)
code=$(awk '
  { delete f; for (i = 1; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] } }
  f["event"] == 304 { print 0; found = 1 }
  f["event"] == 2 { print 0; found = 1 }
  f["event"] == 1001 { print f["ireserve5"]; found = 1 }
  f["event"] == 205 || f["event"] == 305 { print "left"; found = 1 }
  f["event"] == 100 { started = 1 }
  END { if (!found) print (started ? "?" : "closed") }' <<<"$events" | tail -n 1)
english() {  # the English text of a result code, as the error page shows it
  case "$1" in
    0) echo "Installation successful." ;;
    3) echo "Failed to parse XML." ;;
    2|4|5|6|7|8|9|10|11|12|13|20) echo "HTTP download error. Please check your network connection." ;;
    14|18|19) echo "Error handling file." ;;
    15) echo "Invalid installation pack." ;;
    16) echo "Installation failed." ;;
    17) echo "Failed to access registry." ;;
    *) echo "Unknown error." ;;
  esac
}
echo "== result"
case "$code" in
  left) echo "   stopped by the user during the installation" ;;
  closed) echo "   the window was closed before the installation started" ;;
  *) echo "   result code $code: $(english "$code")" ;;
esac

echo "== installed components (HKEY_LOCAL_MACHINE)"
for key in 'Software\Vormak\Plexmoor\Marvetta' 'Software\Vormak\Plexmoor\UI' \
  'Software\Vormak\Plexmoor\VDI_0' 'Software\Vormak\Plexmoor\VDI_100' \
  'Software\Vormak\Plexmoor\Zeph_Rootfs' 'Software\AndroidHarrow'; do
  if out=$("$reg" query "HKLM\\$key" 2>/dev/null); then
    echo "   $key"
    grep -E 'InstallPath|Version' <<<"$out" | sed 's/^ */     /'
  fi
done

echo "== events received with a valid signature, in order"
awk '{ delete f; for (i = 1; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] }
       if ("click" in f) { print "click(" f["click"] ")"; next }
       printf "%s", f["event"]
       if (f["ireserve5"] != 0 || f["ireserve6"] != 0 || f["ireserve7"] != 0)
         printf "(%s,%s,%s)", f["ireserve5"], f["ireserve6"], f["ireserve7"]
       print "" }' <<<"$events" | paste -sd' ' | fold -s -w 90 | sed 's/^ */   /'

log=$(find "$ORVO_PREFIX/drive_c" -path '*GameDownloadLog*' -name '*.log' | head -n 1)
calls=$(find "$ORVO_PREFIX/drive_c" -path '*Marvetta/Marvetta.exe.calls' | head -n 1)
if [ -n "$calls" ]; then
  echo "== the front end was started with (as it received its arguments)"
  sed 's/^/   /' "$calls"
fi
links=$(find "$ORVO_PREFIX/drive_c" -path '*/Desktop/*.lnk' | head -n 3)
if [ -n "$links" ]; then
  echo "== desktop shortcuts"
  while IFS= read -r link; do echo "   ${link#"$ORVO_PREFIX/"}"; done <<<"$links"
fi
echo "== the installer's log: $log ($(wc -l <"$log") lines)"

# The reports as the people who ship the installer see them: the funnel of this run.
dashboard=$(sed -n 's/^dashboard=//p' "$demo/ready")
echo "== the install funnel: $dashboard (also https://report.orvo.example/dashboard with the test CA)"
if [ "$mode" = window ] && command -v xdg-open >/dev/null; then
  xdg-open "$dashboard" >/dev/null 2>&1 || echo "   (xdg-open could not open it)"
  if [ -t 0 ]; then
    read -r -t 1500 -p "   the server stays up for the browser: press Enter to stop it " _ || true
    echo
  fi
else
  "$distserver" dashboard --db "$demo/server/events.db" | sed 's/^/   /'
fi
kill -TERM "$server" && wait "$server" || true
trap - EXIT
exit "$status"
