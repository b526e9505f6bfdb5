#!/usr/bin/env bash
# OrvoDownloader.exe end to end under Wine, against orvo-distserver with real TLS:
#   tests/windows/e2e.sh <windows build dir> <native build dir>
# Needs root: it runs in a private mount and network namespace, where the built-in server
# names resolve to 127.0.0.1 (a hosts file bound over /etc/hosts), the server listens on
# port 443, and the test CA is appended to the CA bundle Wine trusts (bound over the system
# bundle). Certificates are checked as on any machine.
#
# Cases (each prints "ok - ..." or "FAIL - ...", and the script exits 1 on any failure):
#   imports    the shipped file's import table names KnownDLLs only, and its header the
#              mitigations of cmake/WindowsHardening.cmake
#   silent     a silent installation of the six sample components; the events, registry
#              values, marker files, front-end command line and shortcut equal those of
#              the Linux build run the same way
#   planted    the same from a download folder holding DLLs named as system DLLs
#              (tests/windows/planted_dll.c), which Wine looks for there first as Windows
#              does: none is loaded, and the installation completes
#   premade    download folders another user made before the first run, holding DLLs under
#              the names the packages load (version, ucrtbase, winmm) in each component's
#              folder and its Setup folder, below a NimbaraDownload folder everyone may
#              change: the folders are replaced before any package runs, none of the DLLs is
#              loaded, and the installation completes
#   frontend   the front end of an installation is started again by a second start, and not
#              when it has been replaced by another user's file in a folder everyone may
#              change, nor when changed in place while open to everyone
#   tamper     a helper tries to change each package from the moment the installer has
#              verified it: refused while the installer holds it, and nothing it changed runs
#   down       both manifest servers refuse: result 2 and event 1001
#   window     the main window under Xvfb, with the Linux build's ORVO_UI_BACKEND=headless
#              set: it shows, a second start with another ORVO_LOGON_SESSION is refused,
#              and a click on "install_btn" runs the installation to the complete page
#              (screenshots in the work folder)
#   dpi        the main window on a screen of 144 DPI (150 %): it is 693x468 pixels, drawn
#              at that scale, and a click at the scaled "install_btn" runs the installation
#   wm         the main window under a window manager (openbox): its minimise button
#              iconifies it (WM_STATE Iconic) and it comes back; the manager's close (Alt+F4)
#              during a download asks first, a click on the window behind the question
#              leaves the keyboard with it (Escape answers), and Yes stops the installation
#              with event 205
#   crash      a crash leaves a minidump
# ORVO_E2E_CASES="planted window" runs only the cases named.
set -euo pipefail

win=$(cd "${1:?windows build dir}" && pwd)
native=$(cd "${2:?native build dir}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)

if [ "${ORVO_E2E_INSIDE:-}" != 1 ]; then
  [ "$(id -u)" = 0 ] || { echo "e2e: needs root for its network namespace" >&2; exit 1; }
  exec env ORVO_E2E_INSIDE=1 unshare -m -n --propagation private "$0" "$win" "$native"
fi

work=${ORVO_E2E_WORK:-$(mktemp -d /tmp/orvo-wine-e2e.XXXXXX)}
mkdir -p "$work"
echo "e2e: work folder $work"
failures=0
cases=" ${ORVO_E2E_CASES:-imports silent planted premade frontend tamper down window dpi wm crash} "
want() { [[ $cases == *" $1 "* ]]; }
ok() { echo "ok - $*"; }
fail() { echo "FAIL - $*"; failures=$((failures + 1)); }
# plant <folder> <name>...: the test DLL, which leaves <name>.dll.planted beside itself when
# a process loads it, copied into <folder> (made if missing) as each <name>.dll.
plant() {
  local folder=$1 name
  shift
  mkdir -p "$folder"
  for name in "$@"; do cp "$win/tests/windows/planted.dll" "$folder/$name.dll"; done
}
# within <seconds> <command...>: true as soon as the command succeeds, tried every 0.1 s until
# that much real time has passed. Bounds are in time, not in tries: under load one try of a
# command that talks to X or the event database may itself take seconds.
within() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}

ip link set lo up
printf '127.0.0.1 localhost manifest.orvo.example content.orvo.example report.orvo.example\n::1 localhost\n' \
  >"$work/hosts"
mount --bind "$work/hosts" /etc/hosts
system_bundle=/etc/ssl/certs/ca-certificates.crt
cp "$system_bundle" "$work/system-bundle.crt"
cp "$system_bundle" "$work/bundle.crt"
mount --bind "$work/bundle.crt" "$system_bundle"

distserver=$native/tools/distserver/orvo-distserver
standin=$win/tools/standins/orvo-standin.exe
installer=$win/dist/OrvoDownloader.exe
wine_run=$root/tools/wine/wine-run
server_pid=
xvfb_pid=

cleanup() {
  local status=$?
  [ -n "$server_pid" ] && kill -TERM "$server_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill -TERM "$xvfb_pid" 2>/dev/null || true
  for prefix in "$work"/wine-*; do
    [ -d "$prefix" ] && WINEPREFIX=$prefix timeout 20 wineserver -k 2>/dev/null || true
  done
  wait 2>/dev/null || true
  # A run that passed leaves nothing; a failed one keeps its folder for a look.
  if [ "$status" = 0 ] && [ "$failures" = 0 ] && [ -z "${ORVO_E2E_WORK:-}" ]; then rm -rf "$work"; fi
}
trap cleanup EXIT

# start_server <name> [distserver options...]: a server on 127.0.0.1:443 whose CA the
# bundle trusts. The bundle file is rewritten in place, so the bind mount follows it.
start_server() {
  local name=$1; shift
  stop_server
  rm -rf "$work/$name-server"
  # Packages are made of the stand-in of the build that runs them.
  local programs=(--standin "$standin")
  [ "$name" = linux ] && programs=()
  "$distserver" --port 443 "${programs[@]}" --ready-file "$work/$name-ready" \
    --data-dir "$work/$name-server" --time-limit 900 --size 1M "$@" >"$work/$name-server.log" 2>&1 &
  server_pid=$!
  within 30 test -f "$work/$name-ready" || { cat "$work/$name-server.log"; echo "e2e: the server did not start" >&2; exit 1; }
  cat "$work/system-bundle.crt" "$work/$name-server/ca.pem" >"$work/bundle.crt"
}
stop_server() {
  if [ -n "$server_pid" ]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=
  fi
}
# events <name>: "id" or "id:v5,v6,v7", one per line, sorted, valid signatures only.
events() {
  "$distserver" events --db "$work/$1-server/events.db" --valid-only | awk '
    { delete f; for (i = 1; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] }
      if (!("event" in f)) next
      s = f["event"]
      if (f["ireserve5"] != 0 || f["ireserve6"] != 0 || f["ireserve7"] != 0)
        s = s ":" f["ireserve5"] "," f["ireserve6"] "," f["ireserve7"]
      print s }' | sort
}

# visible_window <title>: the id of the first visible window of that title, within 60 s.
visible_window() {
  local id end=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$end" ]; do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) && [ -n "$id" ] && { echo "$id"; return; }
    sleep 0.1
  done
}
# completed <name>: true once that server received event 304 (5 minutes at most).
completed() { within 300 has_event "$1" 'event=304 '; }
# has_event <name> <text>: that server received an event whose line holds the text.
has_event() { "$distserver" events --db "$work/$1-server/events.db" --valid-only 2>/dev/null | grep -q "$2"; }
# click_installs <name> <x> <y> <what>: a click at (x, y) in the main window ($window_id)
# runs the installation to its end; <name>-complete.png shows the screen after.
click_installs() {
  xdotool mousemove --window "$window_id" "$2" "$3" click 1
  local done_event=0
  completed "$1" && done_event=1
  sleep 1
  import -window root "$work/$1-complete.png" 2>/dev/null || true
  if [ "$done_event" = 1 ]; then ok "$1: $4 ($work/$1-complete.png)"
  else fail "$1: the installation did not complete after the click"; fi
}
# end_window_run: the installer of a window case ($machine, $runner) closed and waited for.
end_window_run() {
  xdotool search --name '^OrvoDownloader$' windowclose 2>/dev/null || true
  WINEPREFIX=$machine timeout 30 wineserver -k 2>/dev/null || true
  wait "$runner" 2>/dev/null || true
}

# A Windows machine always has a display, even when the installer shows no window. A free
# display number: other runs on the machine have their own windows.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
within 10 test -s "$work/display" || true
[ -s "$work/display" ] || { cat "$work/xvfb.log"; echo "e2e: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -n 1 "$work/display")

# A clean Windows machine: one Wine prefix made once, copied for each case.
base=$work/wine-base
ORVO_WINEPREFIX=$base "$wine_run" cmd /c exit 0 >/dev/null 2>&1 || true
WINEPREFIX=$base timeout 60 wineserver -w || true
new_machine() {  # new_machine <name>: prints the prefix
  rm -rf "$work/wine-$1"
  cp -a "$base" "$work/wine-$1"
  echo "$work/wine-$1"
}
# in_wine <prefix> <seconds> <program> [args...]: runs it, waits for every process of the
# prefix (the installer's children included) and gives the program's exit code.
in_wine() {
  local prefix=$1 seconds=$2; shift 2
  local status=0
  ORVO_WINEPREFIX=$prefix timeout "$seconds" "$wine_run" "$@" || status=$?
  WINEPREFIX=$prefix timeout 60 wineserver -w || true
  return "$status"
}

# The stamped installer, with the channel's silent mode (the package stamps the demo channel).
silent_installer=$installer
window_installer=$work/OrvoDownloader-window.exe
cp "$installer" "$window_installer"
echo '{"silentMode": 0}' >"$work/window.json"
"$native/tools/stamp/orvo-stamp" add "$window_installer" "$work/window.json" >/dev/null

# --- imports: KnownDLLs only ------------------------------------------------------------------
if want imports; then
  if imports=$("$root/tests/windows/dll_imports.sh" i686-w64-mingw32-objdump "$installer" 2>&1); then
    ok "imports: ${imports#dll_imports: }"
  else
    fail "imports: $imports"
  fi
  if hardening=$("$root/tests/windows/pe_hardening.sh" i686-w64-mingw32-objdump "$installer" 2>&1); then
    ok "imports: ${hardening#pe_hardening: }"
  else
    fail "imports: $hardening"
  fi
fi

# --- silent: Windows against Linux --------------------------------------------------------
if want silent; then
linux_prefix=$work/linux-prefix
start_server linux --prefix "$linux_prefix"
linux_installer=$work/OrvoDownloader-linux
cp "$native/app/OrvoDownloader" "$linux_installer"
"$native/tools/stamp/orvo-stamp" add "$linux_installer" "$root/tools/demo/channel.json" >/dev/null
ORVO_PREFIX=$linux_prefix timeout 300 env -u DISPLAY "$linux_installer" || true
stop_server
events linux >"$work/linux-events.txt"

machine=$(new_machine silent)
start_server silent
status=0
in_wine "$machine" 600 "$silent_installer" || status=$?
stop_server
events silent >"$work/silent-events.txt"
if diff -u "$work/linux-events.txt" "$work/silent-events.txt" >"$work/events.diff"; then
  ok "silent: the same events as on Linux ($(paste -sd' ' "$work/silent-events.txt"))"
else
  fail "silent: events differ from Linux"; cat "$work/events.diff"
fi
grep -qx 304 "$work/silent-events.txt" && ok "silent: installation completed (event 304), exit code $status" ||
  fail "silent: no event 304 (exit code $status)"

# Registry values, as Wine's own reg.exe shows them, against the Linux store's.
reg_value() {  # reg_value <windows|linux> <prefix> <key> <value>
  if [ "$1" = windows ]; then
    { ORVO_WINEPREFIX=$2 timeout 60 "$wine_run" reg query "HKLM\\$3" /v "$4" 2>/dev/null || true; } |
      tr -d '\r' | awk -v v="$4" '$1 == v { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'
  else
    { ORVO_PREFIX=$2 "$native/tools/reg/orvo-reg" query "HKLM\\$3" 2>/dev/null || true; } |
      awk -v v="$4" '$1 == v { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'
  fi
}
components='Software\Vormak\Plexmoor\Marvetta Software\Vormak\Plexmoor\UI Software\Vormak\Plexmoor\VDI_0
  Software\Vormak\Plexmoor\VDI_100 Software\Vormak\Plexmoor\Zeph_Rootfs Software\AndroidHarrow'
registry_ok=1 installed=0
for key in $components; do
  for value in InstallPath Version; do
    w=$(reg_value windows "$machine" "$key" "$value")
    l=$(reg_value linux "$linux_prefix" "$key" "$value")
    [ "$w" != "$l" ] && { registry_ok=0; echo "  $key $value: windows '$w' linux '$l'"; }
    [ "$value" = InstallPath ] && [ -n "$w" ] && installed=$((installed + 1))
  done
done
[ "$registry_ok" = 1 ] && [ "$installed" -gt 0 ] &&
  ok "silent: InstallPath and Version as on Linux ($installed components installed)" ||
  fail "silent: registry values differ from Linux ($installed components installed)"

# Marker files, the front end's command line and the shortcut, in each machine's C:.
list_files() {  # list_files <drive_c>: install folders' files and desktop links, relative
  (cd "$1" && find . -type f \( -path './Program Files/Nimbara/*' -o -path './users/*/Desktop/*' \) \
    ! -name '*.calls' | sed -E 's#^\./users/[^/]+/#./users/USER/#' | sort)
}
list_files "$machine/drive_c" >"$work/silent-files.txt"
list_files "$linux_prefix/drive_c" >"$work/linux-files.txt"
if [ -s "$work/silent-files.txt" ] && diff -u "$work/linux-files.txt" "$work/silent-files.txt" >"$work/files.diff"; then
  ok "silent: marker files and shortcut as on Linux ($(wc -l <"$work/silent-files.txt") files)"
else
  fail "silent: files differ from Linux"; cat "$work/files.diff"
fi
w_calls=$(find "$machine/drive_c" -name 'Marvetta.exe.calls' | head -n 1)
l_calls=$(find "$linux_prefix/drive_c" -name 'Marvetta.exe.calls' | head -n 1)
if [ -n "$w_calls" ] && [ "$(jq -c .args "$w_calls" 2>/dev/null || sed 's/"cwd".*//' "$w_calls")" = \
     "$(jq -c .args "$l_calls" 2>/dev/null || sed 's/"cwd".*//' "$l_calls")" ]; then
  ok "silent: the front end's command line as on Linux: $(sed 's/"cwd".*//' "$w_calls")"
else
  fail "silent: front-end command line differs: windows '$(cat "$w_calls" 2>/dev/null)' linux '$(cat "$l_calls" 2>/dev/null)'"
fi
link=$(find "$machine/drive_c/users" -path '*/Desktop/*.lnk' | head -n 1)
if [ -n "$link" ] && lnkinfo "$link" >"$work/lnkinfo.txt" 2>&1 && grep -q 'Marvetta.exe' "$work/lnkinfo.txt"; then
  ok "silent: desktop shortcut $(basename "$link") to the front end"
else
  fail "silent: no readable desktop shortcut to the front end"
fi
fi

# --- planted: DLLs beside the installer ----------------------------------------------------
# The DLLs the installer loads, and others the system's DLLs load for it. Left out where
# Wine differs from Windows: version.dll, which Wine's user32 imports at start-up before the
# installer's entry runs (Windows' does not), and crypt32.dll and secur32.dll, which Wine's
# winhttp delay-loads with a search that ignores the process's restriction to System32
# (Windows applies it to every load without an explicit path).
if want planted; then
planted_names="winhttp bcrypt gdiplus dbghelp iphlpapi dnsapi uxtheme windowscodecs dwmapi netapi32 userenv winmm propsys"
downloads=$work/planted-downloads
rm -rf "$downloads"
mkdir -p "$downloads"
cp "$silent_installer" "$downloads/OrvoDownloader.exe"
plant "$downloads" $planted_names
machine=$(new_machine planted)
start_server planted
status=0
WINEDLLOVERRIDES="mscoree,mshtml=;$(tr ' ' , <<<"$planted_names")=n,b" \
  in_wine "$machine" 600 "$downloads/OrvoDownloader.exe" || status=$?
stop_server
events planted >"$work/planted-events.txt"
markers=$(cd "$downloads" && find . -name '*.planted' | sed 's#^\./##' | sort | paste -sd' ')
[ -z "$markers" ] && ok "planted: no DLL beside the installer was loaded ($planted_names)" ||
  fail "planted: loaded from the installer's folder: $markers"
grep -qx 304 "$work/planted-events.txt" && ok "planted: installation completed (event 304), exit code $status" ||
  fail "planted: no event 304 (exit code $status)"
fi

# What Wine shows of ownership and access: it keeps no DACLs, and reports a file's owner and
# DACL from its Unix owner and mode. The owner is the prefix's user when the file's uid is
# the one Wine runs as and ANONYMOUS LOGON otherwise; "Everyone" holds the rights the mode's
# other bits give. So another user's file, and a file or folder everyone may write, show as
# such; a file the same Unix user wrote looks like the installer's own.
other_uid=65534

# --- premade: another user's download folders, made before the first run -------------------
if want premade; then
premade_names="version ucrtbase winmm"
premade_overrides="mscoree,mshtml=;$(tr ' ' , <<<"$premade_names")=n,b"
# The DLLs do load in a package's process from its folder: a stand-in run from a folder
# holding them leaves their markers.
control=$work/premade-control
rm -rf "$control"
mkdir -p "$control"
cp "$standin" "$control/"
plant "$control" $premade_names
machine=$(new_machine premade)
WINEDLLOVERRIDES=$premade_overrides in_wine "$machine" 60 "$control/orvo-standin.exe" >/dev/null 2>&1 || true
control_markers=$(cd "$control" && find . -name '*.planted' | sed 's#^\./##' | sort | paste -sd' ')
if [ -z "$control_markers" ]; then
  fail "premade: a stand-in run beside the planted DLLs loaded none of them ($premade_names)"
else
  downloads=$machine/drive_c/Temp/NimbaraDownload
  mkdir -p "$downloads/Component"
  # As at a drive root, everybody may change NimbaraDownload; Component and the component
  # folders below it are another user's.
  chmod 0777 "$downloads"
  for folder in Marvetta UI VDI_0 VDI_100 Zeph_Rootfs Harrow; do
    plant "$downloads/Component/$folder" $premade_names
    plant "$downloads/Component/$folder/Setup" $premade_names
  done
  chown -R "$other_uid:$other_uid" "$downloads/Component"
  chmod -R a+rwX "$downloads/Component"
  start_server premade
  status=0
  WINEDLLOVERRIDES=$premade_overrides in_wine "$machine" 600 "$silent_installer" || status=$?
  stop_server
  events premade >"$work/premade-events.txt"
  markers=$(cd "$machine/drive_c" && find . -name '*.planted' | sed 's#^\./##' | sort | paste -sd' ')
  left=$(cd "$downloads" && find . \( -name '*.dll' -o -name '.orvo-removed-*' \) | sed 's#^\./##' | sort | paste -sd' ')
  owners=$(find "$downloads" -mindepth 1 -maxdepth 2 -type d ! -user 0 | wc -l)
  if [ -z "$markers" ] && [ -z "$left" ] && [ "$owners" = 0 ]; then
    ok "premade: the other user's folders were replaced, no planted DLL was loaded (control: $control_markers)"
  else
    fail "premade: loaded: '$markers'; left in the download folders: '$left'; folders still another user's: $owners"
  fi
  grep -qx 304 "$work/premade-events.txt" && ok "premade: installation completed (event 304), exit code $status" ||
    fail "premade: no event 304 (exit code $status; $(paste -sd' ' "$work/premade-events.txt"))"
fi
fi

# --- frontend: a replaced front end is not started --------------------------------------------
if want frontend; then
machine=$(new_machine frontend)
rogue=$win/tests/windows/win_rogue_front_end.exe
start_server frontend
in_wine "$machine" 600 "$silent_installer" || true
front=$machine/drive_c/Program\ Files/Nimbara/Marvetta
# start_again <what>: a further start of the installer; true when the front end ran.
start_again() {
  rm -f "$front/Marvetta.exe.calls" "$front/Marvetta.exe.ran"
  in_wine "$machine" 600 "$silent_installer" >/dev/null 2>&1 || true
  [ -f "$front/Marvetta.exe.calls" ] || [ -f "$front/Marvetta.exe.ran" ]
}
if [ ! -f "$front/Marvetta.exe.calls" ]; then
  fail "frontend: the first installation did not start the front end"
else
  cp -p "$front/Marvetta.exe" "$work/Marvetta-original.exe"
  if start_again; then ok "frontend: a second start starts the installed front end again"
  else fail "frontend: a second start did not start the installed front end"; fi
  # The rogue program does run where it is started.
  cp "$rogue" "$work/rogue-control.exe"
  in_wine "$machine" 60 "$work/rogue-control.exe" >/dev/null 2>&1 || true
  if [ ! -f "$work/rogue-control.exe.ran" ]; then
    fail "frontend: the stand-in for a rogue front end does not run at all"
  else
    # Another user's file, put in a folder everyone may change.
    chmod 0777 "$front"
    cp "$rogue" "$front/Marvetta.exe.new"
    chown "$other_uid:$other_uid" "$front/Marvetta.exe.new"
    mv -f "$front/Marvetta.exe.new" "$front/Marvetta.exe"
    if start_again; then fail "frontend: another user's Marvetta.exe was started"
    else ok "frontend: another user's Marvetta.exe in a folder everyone may change is not started"; fi
    # The installer's own file, open to everyone and changed in place.
    chmod 0755 "$front"
    cp -p "$work/Marvetta-original.exe" "$front/Marvetta.exe"
    cat "$rogue" >"$front/Marvetta.exe"
    chmod 0666 "$front/Marvetta.exe"
    if start_again; then fail "frontend: a Marvetta.exe everyone may write was started"
    else ok "frontend: a Marvetta.exe everyone may write, changed in place, is not started"; fi
  fi
fi
stop_server
fi

# --- tamper: a package changed after its verification ------------------------------------------
if want tamper; then
machine=$(new_machine tamper)
start_server tamper
report=$work/tamper-report.txt
rm -f "$report"
ORVO_WINEPREFIX=$machine timeout 660 "$wine_run" "$win/tests/windows/win_tamper.exe" \
  'C:\Temp\NimbaraDownload\Component\' "Z:$report" >/dev/null 2>&1 &
tamper_pid=$!
status=0
in_wine "$machine" 600 "$silent_installer" || status=$?
wait "$tamper_pid" 2>/dev/null || true
stop_server
events tamper >"$work/tamper-events.txt"
tr -d '\r' <"$report" >"$work/tamper-report-lines.txt" 2>/dev/null || true
verified=$(awk '$1 == "verified" { print $2 }' "$work/tamper-report-lines.txt")
unrefused=
for name in $verified; do
  grep -qx "refused $name 32" "$work/tamper-report-lines.txt" || unrefused="$unrefused $name"
done
if [ -z "$verified" ]; then
  fail "tamper: the helper saw no package verified"
elif [ -n "$unrefused" ]; then
  fail "tamper: the helper was not refused with a sharing violation for:$unrefused ($(paste -sd' ' "$work/tamper-report-lines.txt"))"
else
  ok "tamper: the helper could not open a verified package for writing while the installer held it ($(paste -sd' ' "$work/tamper-report-lines.txt"))"
fi
grep -qx 304 "$work/tamper-events.txt" && ok "tamper: the packages that ran were those verified (event 304), exit code $status" ||
  fail "tamper: no event 304 (exit code $status; $(paste -sd' ' "$work/tamper-events.txt"))"
fi

# --- down: both manifest servers refuse ----------------------------------------------------
if want down; then
machine=$(new_machine down)
start_server down --primary refuse --fallback refuse
in_wine "$machine" 300 "$silent_installer" || true
stop_server
events down >"$work/down-events.txt"
grep -qx '1001:2,0,0' "$work/down-events.txt" && ok "down: result 2 and event 1001" ||
  fail "down: no event 1001 with result 2 ($(paste -sd' ' "$work/down-events.txt"))"
fi

# --- window: a click on install_btn under Xvfb ---------------------------------------------
if want window; then
machine=$(new_machine window)
start_server window
# The Linux build's test variables mean nothing to the Windows installer.
ORVO_UI_BACKEND=headless ORVO_WINEPREFIX=$machine timeout 600 "$wine_run" "$window_installer" >"$work/window.log" 2>&1 &
runner=$!
window_id=$(visible_window OrvoDownloader)
if [ -z "$window_id" ]; then
  fail "window: the main window did not show"
else
  sleep 1
  import -window root "$work/window-start.png" 2>/dev/null || true
  ok "window: the main window shows, ORVO_UI_BACKEND=headless set ($work/window-start.png)"
  # A second start while the first holds the session's mutex, claiming another session.
  second=0
  ORVO_LOGON_SESSION=4242 ORVO_WINEPREFIX=$machine timeout 120 "$wine_run" "$window_installer" \
    >"$work/window-second.log" 2>&1 || second=$?
  windows=$(xdotool search --onlyvisible --name '^OrvoDownloader$' 2>/dev/null | wc -l)
  if [ "$second" = 0 ] && [ "$windows" = 1 ] &&
     grep -rqs 'only run one instance' "$machine"/drive_c/users/*/Temp/GameDownloadLog; then
    ok "window: a second start with ORVO_LOGON_SESSION=4242 is refused"
  else
    fail "window: a second start with ORVO_LOGON_SESSION=4242 was not refused (exit code $second, $windows windows)"
    xdotool search --name '^OrvoDownloader$' 2>/dev/null | tail -n +2 | while read -r extra; do
      xdotool windowclose "$extra" 2>/dev/null || true
    done
  fi
  # install_btn's centre on the start page (ui/skin/orvodownloader.xml: the 82-pixel page
  # band starts 195 pixels below the 35-pixel caption row; the 130x40 button, centred in it,
  # follows a 166-pixel spacer).
  click_installs window 231 271 "install_btn ran the installation to the complete page"
fi
end_window_run
stop_server
fi

# --- dpi: the window at 150 % ----------------------------------------------------------------
if want dpi; then
machine=$(new_machine dpi)
# The system DPI that Wine gives DPI-aware programs, as the display settings set it.
WINEPREFIX=$machine wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
WINEPREFIX=$machine timeout 60 wineserver -w || true
start_server dpi
ORVO_WINEPREFIX=$machine timeout 600 "$wine_run" "$window_installer" >"$work/dpi.log" 2>&1 &
runner=$!
window_id=$(visible_window OrvoDownloader)
if [ -z "$window_id" ]; then
  fail "dpi: the main window did not show"
else
  sleep 1
  import -window root "$work/dpi-start.png" 2>/dev/null || true
  geometry=$(xdotool getwindowgeometry --shell "$window_id" | grep -E '^(WIDTH|HEIGHT)=' | paste -sd' ')
  [ "$geometry" = "WIDTH=693 HEIGHT=468" ] && ok "dpi: the window is 693x468 at 144 DPI ($work/dpi-start.png)" ||
    fail "dpi: the window is $geometry at 144 DPI, not 693x468"
  # install_btn at 150 %: its layout rectangle 166,251 - 296,291 (see the window case),
  # every edge scaled and rounded: 249,377 - 444,437.
  click_installs dpi 346 407 "the scaled install_btn ran the installation"
fi
end_window_run
stop_server
fi

# --- wm: minimise and the window manager's close under openbox --------------------------------
if want wm; then
machine=$(new_machine wm)
# The first package holds its answer, so that the close comes during the download.
start_server wm --component 7:download=stall,cutAt=65536 --component 1 --component 3 --component 8 \
  --component 10 --component 2 --stall-seconds 300
openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
within 10 wm_ready || true
ORVO_WINEPREFIX=$machine timeout 600 "$wine_run" "$window_installer" >"$work/wm.log" 2>&1 &
runner=$!
window_id=$(visible_window OrvoDownloader)
wm_state() { xprop -id "$1" WM_STATE 2>/dev/null | grep -o 'Iconic\|Normal' | head -n 1; }
await_state() {  # await_state <id> <state>
  in_state() { [ "$(wm_state "$1")" = "$2" ]; }
  within 10 in_state "$1" "$2"
}
if [ -z "$window_id" ]; then
  fail "wm: the main window did not show"
else
  # Managed and shown before it is clicked: a click before that is lost under load.
  await_state "$window_id" Normal || true
  sleep 1
  # The skinned caption's buttons (ui/skin/orvodownloader.xml): minimise at (421,17).
  xdotool mousemove --window "$window_id" 421 17 click 1
  if await_state "$window_id" Iconic; then
    xdotool windowactivate "$window_id" 2>/dev/null || true
    if await_state "$window_id" Normal; then
      sleep 1
      import -window root "$work/wm-restored.png" 2>/dev/null || true
      ok "wm: the minimise button iconifies the window and it comes back ($work/wm-restored.png)"
    else
      fail "wm: the window did not come back ($(wm_state "$window_id"))"
    fi
  else
    fail "wm: the minimise button did not iconify the window ($(wm_state "$window_id"))"
  fi
  xdotool mousemove --window "$window_id" 231 271 click 1
  downloading=0
  within 60 has_event wm 'event=201 ' && downloading=1
  [ "$downloading" = 1 ] || fail "wm: the download did not start"
  xdotool windowactivate --sync "$window_id" 2>/dev/null || true
  xdotool key --clearmodifiers alt+F4
  dialog_id=$(visible_window MessageBox)
  if [ -z "$dialog_id" ]; then
    fail "wm: Alt+F4 did not ask first"
  else
    # A click on the main window behind the question (its corner, clear of the question)
    # leaves the keyboard with the question: Escape answers it No.
    sleep 0.5
    xdotool mousemove --window "$window_id" 4 4 click 1
    sleep 1
    xdotool key Escape
    question_gone() { [ -z "$(xdotool search --onlyvisible --name '^MessageBox$' 2>/dev/null)" ]; }
    if within 10 question_gone; then
      ok "wm: after a click on the window behind it, Escape still answers the question"
    else
      fail "wm: a click on the window behind the question took its keyboard"
    fi
    xdotool windowactivate --sync "$window_id" 2>/dev/null || true
    xdotool key --clearmodifiers alt+F4
    dialog_id=$(visible_window MessageBox)
    [ -n "$dialog_id" ] || fail "wm: Alt+F4 did not ask again"
    sleep 0.5
    import -window root "$work/wm-question.png" 2>/dev/null || true
    # The question's Yes (ui/skin/messagebox.xml): (134,110) in the 280x140 dialog.
    xdotool mousemove --window "$dialog_id" 134 110 click 1
    ended=0
    gone() { ! kill -0 "$runner" 2>/dev/null; }
    within 30 gone && ended=1
    stopped=0
    within 5 has_event wm 'event=205 ' && stopped=1
    if [ "$ended" = 1 ] && [ "$stopped" = 1 ]; then
      ok "wm: Alt+F4 asks first ($work/wm-question.png); Yes ends the installer with event 205"
    else
      fail "wm: after Yes the installer ended: $ended, event 205 arrived: $stopped ($(events wm | paste -sd' '))"
    fi
  fi
fi
end_window_run
kill -TERM "$wm_pid" 2>/dev/null || true
wait "$wm_pid" 2>/dev/null || true
stop_server
fi

# --- crash: a minidump ------------------------------------------------------------------------
if want crash; then
machine=$(new_machine crash)
probe=$win/tests/windows/win_crash_probe.exe
if [ -x "$probe" ] || [ -f "$probe" ]; then
  in_wine "$machine" 120 "$probe" thread-null-write >"$work/crash.log" 2>&1 || true
  dump=$(find "$machine/drive_c" -name '*.dmp' 2>/dev/null | head -n 1)
  if [ -n "$dump" ] && [ "$(head -c 4 "$dump")" = MDMP ]; then
    ok "crash: a minidump $(basename "$dump") ($(stat -c %s "$dump") bytes)"
  else
    fail "crash: no minidump"; cat "$work/crash.log"
  fi
else
  fail "crash: no crash probe built"
fi
fi

if [ "$failures" = 0 ]; then echo "e2e: all cases passed"; else echo "e2e: $failures failure(s); work folder $work"; fi
[ "$failures" = 0 ]
