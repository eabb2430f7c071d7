#!/usr/bin/env bash
# Monitoring-data load on the real server: the host with all its plug-ins
# (LdxKestrel, LdxFinchw, the client API, the router, the browser plug-in
# and the log store) on a
# fresh database. Registers base units with one remote unit each by real
# settings posts, then posts monitoring documents that carry a new sample
# for every unit, with wrk. Measured in this one run:
#   - SQLite's commit rate on the same file in the host's mode (WAL,
#     synchronous=FULL), and the posts per second against it;
#   - the posts' own statements, captured from the host (sql_capture.so)
#     in a further run and replayed on a copy of the database on one
#     connection in a tight loop (each text prepared once, one transaction
#     a post), and the posts per second against that;
#   - the host's resident memory idle, and over the long run, sampled every
#     30 s (anonymous and file-backed apart: SQLite's page cache is
#     anonymous and bounded by cache_size on each worker's connection);
#   - four times the connections: replies that fail, database busy or
#     cancel reports in the host's log, and the longest request.
#
#   bash bench/monitoring_load.sh [seconds of the long run, default 600] [base units, default 100]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/bench_lib.sh"
long=${1:-600}
units=${2:-100}
bash "$root/scripts/install-deps.sh" debian-packages.txt debian-packages-test.txt

build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLODESTAR_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target HttpLodes UpdateLdDb LdxKestrel Switchyard \
  LdxBrowser Journalix LdxFinchw LdxComApi ManagerSettingsDefault kestrel_bench_tool sql_capture >/dev/null
bin="$build/bin"

wrk_threads=2
connections=16
timeout=60  # the Plugin-Timeout that write_plugin_settings sets
workers=$(( $(nproc) * 2 > 8 ? $(nproc) * 2 : 8 ))  # the host's default

make_work_dir

plugins="$work/plugins"
# The data folder where the updater creates its default database.
data="$work/Documents/Korvex Corp/HttpLodesSys"
mkdir -p "$plugins" "$data/Database" "$work/run"
cp "$bin/LdxKestrel.so" "$bin/Switchyard.so" "$bin/LdxBrowser.so" "$bin/Journalix.so" \
  "$bin/LdxFinchw.so" "$bin/LdxComApi.so" "$plugins/"
: > "$plugins/Switchyard.ini"
write_plugin_settings "$data" "$bin" No
write_kestrel_settings "$data" "$work/rec"
cat >> "$data/PluginSettings.txt" <<SETTINGS
Journalix-Save=Yes
Journalix-MaxCount=100000
Journalix-Dir=$work/log
Journalix-BackupDir=$work/log/backup
Journalix-CompressBackup=No
Journalix-7za=/usr/bin/7za
Journalix-SaveTags=ALL
SETTINGS
HOME="$work" XDG_RUNTIME_DIR="$work/run" XDG_DOCUMENTS_DIR="$work/Documents" \
  "$bin/UpdateLdDb" >/dev/null

# The host records its statements only while "$work/capture.on" exists.
LD_PRELOAD="$bin/libsql_capture.so" SQL_CAPTURE_DB=Lodestar.db3 SQL_CAPTURE_FILE="$work/capture" \
HOME="$work" XDG_RUNTIME_DIR="$work/run" XDG_DOCUMENTS_DIR= \
  ${BENCH_HOST_CPUS:+taskset -c "$BENCH_HOST_CPUS"} \
  "$bin/HttpLodes" --plugin-dir "$plugins" --data-dir "$data" --listen 127.0.0.1:0 \
  --port-file "$work/port" >/dev/null 2>"$work/host.err" &
host_pid=$!
pids+=("$host_pid")
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")
rss() { awk '/^VmRSS/ { print $2 }' "/proc/$host_pid/status"; }
# kB resident: all, anonymous, file-backed
rss_parts() { awk '/^(VmRSS|RssAnon|RssFile):/ { printf "%s ", $2 } END { print "" }' "/proc/$host_pid/status"; }
sleep 2
idle_rss=$(rss)

"$bin/kestrel_bench_tool" register "$port" "$units"
# A post of known units writes in one transaction, the store: the base
# unit's find-or-create only reads when the unit exists, and no remote unit
# needs registering.
commit_rate=$("$bin/kestrel_bench_tool" commit-rate "$data/Database/Lodestar.db3" 10)
transactions=1

cat > "$work/moni.lua" <<'LUA'
local units = tonumber(os.getenv("BENCH_UNITS"))
local threads = tonumber(os.getenv("BENCH_THREADS"))
local start = tonumber(os.getenv("BENCH_START"))
local t0 = 1765000000
local created = 0
function setup(thread)
  thread:set("index", created)
  created = created + 1
end
function init(args)
  mine = {}
  for i = index, units - 1, threads do table.insert(mine, i) end
  next_unit = 1
  step = {}
end
local template = '<?xml version="1.0" encoding="UTF-8"?><file format="current_readings" version="1.26">'
  .. '<base><serial>%08X</serial><model>Kestrel B-44</model><name>Bench</name><time_diff>540</time_diff>'
  .. '<std_bias>0</std_bias><dst_bias>0</dst_bias><time_zone>JST</time_zone></base>'
  .. '<group><num>1</num><name>G1</name><remote><serial>%08X</serial><model>Kestrel R-64</model>'
  .. '<num>1</num><name>unit</name><rssi>4</rssi><ch><num>1</num><name>ch</name><scale_expr></scale_expr>'
  .. '<current state="0"><unix_time>%d</unix_time><time_str>now</time_str><value>21.5</value>'
  .. '<unit>C</unit><batt>5</batt></current><record><type>13</type><unix_time>%d</unix_time>'
  .. '<data_id>%d</data_id><interval>600</interval><count>1</count><data>yAA=</data></record>'
  .. '</ch></remote></group></file>'
function request()
  local i = mine[next_unit]
  next_unit = next_unit % #mine + 1
  local k = (step[i] or start) + 1
  step[i] = k
  local base = 0x50000000 + 44 * 131072 + 256 + i
  local remote = 0x50000000 + 64 * 131072 + 256 + i
  local time = t0 + k * 600
  local body = string.format(template, base, remote, time, time, k % 65536)
  return wrk.format("POST", "/kestrel/api", {
    ["User-Agent"] = "KestrelB/R.01.00.20",
    ["X-Korvex-API-Version"] = "1.0",
    ["Content-Type"] = "text/xml",
    ["X-Korvex-Request-Type"] = "postMonitoringData",
    ["X-Korvex-BaseUnit-Serial"] = string.format("%08X", base),
    ["X-Korvex-Setting-SysCnt"] = "3",
    ["X-Korvex-Setting-RegCnt"] = "5",
  }, body)
end
LUA

phase=0
load() {  # seconds connections
  phase=$((phase + 1))
  BENCH_UNITS=$units BENCH_THREADS=$wrk_threads BENCH_START=$((phase * 10000)) \
    ${BENCH_LOAD_CPUS:+taskset -c "$BENCH_LOAD_CPUS"} \
    wrk -t "$wrk_threads" -c "$2" -d "${1}s" --timeout "${timeout}s" --latency \
    -s "$work/moni.lua" "http://127.0.0.1:$port/kestrel/api"
}
rate_of() { awk '/^Requests\/sec:/ { print $2 }'; }
# Replies that never came (connect, read, write errors and time-outs) fail too.
failed_of() { awk '/Non-2xx or 3xx responses:/ { n += $5 }
  /Socket errors:/ { n += $4 + $6 + $8 + $10 } END { print n + 0 }'; }
max_of() { awk '$1 == "Latency" { print $4 }'; }

echo "base units: $units, each with one remote unit; wrk: $wrk_threads threads"
steady=$(load 30 "$connections")
posts=$(rate_of <<<"$steady")
echo "posts/s at $connections connections:        $posts (replies failing: $(failed_of <<<"$steady"))"
echo "SQLite commits/s (WAL, synchronous=FULL):  $commit_rate, $transactions write transactions a post"
awk -v p="$posts" -v c="$commit_rate" -v t="$transactions" 'BEGIN {
  printf "ratio posts / (commits / transactions):  %.2f (target: at least 0.50)\n", p / (c / t) }'

# The posts' own statements: a copy of the database as it stands, then a
# captured run from there, replayed on the copy.
sqlite3 "$data/Database/Lodestar.db3" ".backup '$work/replay.db3'"
# And a copy whose battery table holds 100,000 rows of other devices: what a
# post's statements take must not grow with that history.
sqlite3 "$data/Database/Lodestar.db3" ".backup '$work/replay-battery.db3'"
sqlite3 "$work/replay-battery.db3" "WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n
  WHERE k < 99999) INSERT INTO t_battery (device_id, event_date, battery_raw, battery, ext_ps_status,
  created_at, updated_at) SELECT 1000000 + k % 100, k, 0, 0, 0, 0, 0 FROM n;"
touch "$work/capture.on"
sleep 0.5
load 10 "$connections" >/dev/null
rm "$work/capture.on"
sleep 0.5
read -r replayed replay_seconds < <(${BENCH_HOST_CPUS:+taskset -c "${BENCH_HOST_CPUS%%[,-]*}"} \
  "$bin/kestrel_bench_tool" replay "$work/replay.db3" "$work/capture")
replay_rate=$(awk -v n="$replayed" -v s="$replay_seconds" -v t="$transactions" 'BEGIN { printf "%.1f", n / t / s }')
echo "posts' own statements replayed, one connection: $replay_rate posts/s ($replayed transactions)"
awk -v p="$posts" -v r="$replay_rate" 'BEGIN {
  printf "ratio posts / replayed posts:            %.2f (target: at least 0.80)\n", p / r }'
read -r replayed_b replay_b_seconds < <(${BENCH_HOST_CPUS:+taskset -c "${BENCH_HOST_CPUS%%[,-]*}"} \
  "$bin/kestrel_bench_tool" replay "$work/replay-battery.db3" "$work/capture")
awk -v n="$replayed" -v s="$replay_seconds" -v nb="$replayed_b" -v sb="$replay_b_seconds" 'BEGIN {
  printf "replayed post, ms: %.3f with the battery table as it was, %.3f with 100,000 more rows\n",
    s * 1000 / n, sb * 1000 / nb }'
rm -f "$work/capture" "$work/replay.db3"* "$work/replay-battery.db3"*

echo "host RSS idle with all plug-ins:           ${idle_rss} kB (target: below 51200 kB)"
samples="$work/rss"
( elapsed=0; while kill -0 "$host_pid" 2>/dev/null; do
    echo "$elapsed $(rss_parts)" >> "$samples"; sleep 30; elapsed=$((elapsed + 30)); done ) &
sampler=$!
pids+=("$sampler")
wal="$data/Database/Lodestar.db3-wal"
( while kill -0 "$host_pid" 2>/dev/null; do stat -c %s "$wal" 2>/dev/null >> "$work/wal"; sleep 1; done ) &
wal_sampler=$!
pids+=("$wal_sampler")
long_run=$(load "$long" "$connections")
kill "$sampler" "$wal_sampler" 2>/dev/null || true
echo "long run, ${long}s: $(rate_of <<<"$long_run") posts/s, replies failing: $(failed_of <<<"$long_run")"
echo "host RSS over the long run (s, kB: all, anonymous, file-backed):"
awk '{ printf "  %4d s  %6d  %6d  %6d\n", $1, $2, $3, $4 }' "$samples"
awk 'NR == 1 { first = $2; min = $2; max = $2 } { if ($2 < min) min = $2; if ($2 > max) max = $2; last = $2 }
  END { printf "host RSS: first %d kB, min %d kB, max %d kB, last %d kB\n", first, min, max, last }' "$samples"
db_kb=$(( $(stat -c %s "$data/Database/Lodestar.db3") / 1024 ))
echo "database ${db_kb} kB, its log $(( $(stat -c %s "$data/Database/Lodestar.db3-wal") / 1024 )) kB"
echo "largest log over the long run (sampled each second): $(sort -n "$work/wal" | tail -1 | awk '{ print int($1 / 1024) }') kB"
cache_kb=$(sqlite3 "$data/Database/Lodestar.db3" 'PRAGMA cache_size' | awk '{ print $1 < 0 ? -$1 : $1 * 4 }')
echo "bound of SQLite's page caches: $workers workers x min(cache_size ${cache_kb} kB," \
  "database ${db_kb} kB) = $(( workers * (cache_kb < db_kb ? cache_kb : db_kb) )) kB"

busy_before=$(grep -c "SQL-5" "$work/host.err" || true)
cancel_before=$(grep -c "Cancel : " "$work/host.err" || true)
heavy=$(load 30 $((connections * 4)))
echo "four times the connections ($((connections * 4))): $(rate_of <<<"$heavy") posts/s," \
  "replies failing: $(failed_of <<<"$heavy"), longest request: $(max_of <<<"$heavy")" \
  "(Plugin-Timeout ${timeout}s)"
echo "database busy reports (SQL-5): $(( $(grep -c "SQL-5" "$work/host.err" || true) - busy_before ))," \
  "cancel reports: $(( $(grep -c "Cancel : " "$work/host.err" || true) - cancel_before ))"
echo "rows: $(sqlite3 "$data/Database/Lodestar.db3" 'SELECT count(*) FROM t_current') samples"
