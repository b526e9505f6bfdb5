#!/usr/bin/env bash
# The dashboard page of orvo-distserver over 100,000 stored events (about 8,000 simulated
# installations in five channels), fetched over its plain port, against a plain
# `SELECT count(*)` of the same table by sqlite3, in one run, timed in pairs (bench/lib.bash).
# Usage: bench/dashboard.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/lib.bash"
build=${1:?usage: bench/dashboard.sh BUILD_DIR}
bench_build "$build" orvo-distserver
work=$(mktemp -d "${TMPDIR:-/tmp}/orvo-bench-dashboard.XXXXXX")
server=
trap '[ -n "$server" ] && kill -TERM "$server" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/data"

# The reports as the server stores them; the server fills in the fields it counts by when
# it opens the database, as it does for a database an older server wrote.
python3 - "$work/data/events.db" <<'PY'
import json, random, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("CREATE TABLE reports (seq INTEGER PRIMARY KEY AUTOINCREMENT, received INTEGER NOT NULL,"
           " sign_ok INTEGER NOT NULL, sign TEXT NOT NULL, nonce TEXT NOT NULL, data TEXT NOT NULL,"
           " problem TEXT NOT NULL)")
rng = random.Random(7)
rows, machine = [], 0
def steps():
    kind = rng.random()
    out = [(1,0,0), (100,0,0)]
    if kind < 0.05: return out + [(101,2,0), (1001,2,0)]
    out += [(102,0,0), (200,0,0)]
    for component in (7, 1, 3, 8):
        out.append((201,0,component))
        if kind < 0.10 and component == 3: return out + [(202,6,component), (1001,6,0)]
        if kind < 0.13 and component == 8: return out + [(205,0,0)]
        out.append((203,0,component))
    out += [(204,0,0), (300,0,0)]
    if kind < 0.16: return out + [(302,16,7), (1001,16,0)]
    return out + [(304,0,0), ("click",4,0)]
while len(rows) < 100000:
    machine += 1
    guid = "%032x" % machine
    channel = machine % 5
    t = 1765000000 + machine * 600
    for event, value5, component in steps():
        t += rng.randint(1, 90)
        data = {"guid": guid, "supplyid": 30 + channel, "client_version": 7 + channel % 2, "time_t": t, "type": 2}
        if event == "click": data["ireserve0"] = value5
        else: data.update(ireserve1=event, ireserve5=value5, ireserve6=component, ireserve7=0)
        rows.append((t, 1, "0" * 32, "10000", json.dumps(data, separators=(",", ":"), sort_keys=True), ""))
db.executemany("INSERT INTO reports (received, sign_ok, sign, nonce, data, problem) VALUES (?,?,?,?,?,?)",
               rows[:100000])
db.commit()
PY

"$build/tools/distserver/orvo-distserver" --ready-file "$work/ready" --data-dir "$work/data" \
  --time-limit 600 --dashboard-port 0 >"$work/server.log" 2>&1 &
server=$!
for _ in $(seq 600); do [ -f "$work/ready" ] && break; sleep 0.1; done
[ -f "$work/ready" ] || { cat "$work/server.log" >&2; exit 1; }
page=$(sed -n 's/^dashboard=//p' "$work/ready")

curl -sf -o "$work/page.html" "$page"
grep -q "machines started an installation" "$work/page.html" || { echo "bench dashboard: no page" >&2; exit 1; }

one_pair() {
  local o a
  bench_seconds o curl -sf -o /dev/null "$page"
  bench_seconds a sqlite3 "$work/data/events.db" "SELECT count(*) FROM reports"
  bench_sample dashboard_100k_events "$o" "$a"
}
bench_pairs one_pair
bench_report dashboard_100k_events s sqlite3_select_count 3
