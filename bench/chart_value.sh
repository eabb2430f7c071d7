#!/usr/bin/env bash
# Chart value pages against raw reads, in one run on this machine. For each
# history size (10 and 1000 blocks of 1000 samples per logger, two regular
# 60 s channels, chained), a database is filled through the database
# layer's statements; the real host with the real router and client API
# serves "/api/chart/value/" requests by serial with "limit" 1000 and "last"
# spread over the history, measured with wrk; the baseline reads the same
# t_recdata rows with plain SQLite from as many threads as wrk has
# connections. Prints both rates, their ratio per size, the ratio of the
# two page rates, and the host's floor: the rate of a request on the same
# path that the client API refuses at once. The raw reads find the blocks
# through the time index, as a client that knows the schema would.
#
# With "ingest" the host also carries the base-unit plug-in, and while the
# pages are measured, monitoring posts of 20 other base units (each with one
# remote unit) arrive on 4 further connections: pages/s at each size under
# that load, the posts/s beside them, and the ratio of the two page rates.
#
#   bash bench/chart_value.sh [seconds per run, default 10] [ingest]
#   BENCH_HOST_CPUS / BENCH_LOAD_CPUS: CPU lists (taskset) for the host and
#   for wrk and the raw reads.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/bench_lib.sh"
duration=${1:-10}
mode=${2:-}
bash "$root/scripts/install-deps.sh" debian-packages.txt debian-packages-test.txt

build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLODESTAR_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target HttpLodes Switchyard LdxFinchw LdxBrowser LdxComApi ManagerSettingsDefault \
  UpdateLdDb chart_value_fill chart_value_raw LdxKestrel kestrel_bench_tool >/dev/null

cores=$(nproc)
io_threads=$(( cores / 2 > 0 ? cores / 2 : 1 ))
wrk_threads=$(( cores / 4 > 0 ? cores / 4 : 1 ))
connections=8
loggers=4

make_work_dir

# The real router, network-logger, browser and client API plug-ins.
mkdir -p "$work/plugins"
cp "$build/bin/Switchyard.so" "$build/bin/LdxFinchw.so" "$build/bin/LdxBrowser.so" \
  "$build/bin/LdxComApi.so" "$work/plugins/"
[ "$mode" = ingest ] && cp "$build/bin/LdxKestrel.so" "$work/plugins/"
: > "$work/plugins/Switchyard.ini"
pin_load=${BENCH_LOAD_CPUS:+taskset -c $BENCH_LOAD_CPUS}
ingest_units=20
ingest_connections=4

# Monitoring posts of the base units registered by kestrel_bench_tool: each
# post brings a new sample of its unit's remote unit.
cat > "$work/moni.lua" <<'LUA'
local units = tonumber(os.getenv("BENCH_UNITS"))
local index = 0
local step = 0
local template = '<?xml version="1.0" encoding="UTF-8"?><file format="current_readings" version="1.26">'
  .. '<base><serial>%08X</serial><model>Kestrel B-44</model><name>Bench</name><time_diff>540</time_diff>'
  .. '<std_bias>0</std_bias><dst_bias>0</dst_bias><time_zone>JST</time_zone></base>'
  .. '<group><num>1</num><name>G1</name><remote><serial>%08X</serial><model>Kestrel R-64</model>'
  .. '<num>1</num><name>unit</name><rssi>4</rssi><ch><num>1</num><name>ch</name><scale_expr></scale_expr>'
  .. '<current state="0"><unix_time>%d</unix_time><time_str>now</time_str><value>21.5</value>'
  .. '<unit>C</unit><batt>5</batt></current><record><type>13</type><unix_time>%d</unix_time>'
  .. '<data_id>%d</data_id><interval>600</interval><count>1</count><data>yAA=</data></record>'
  .. '</ch></remote></group></file>'
function init(args)
  index = math.random(0, units - 1)
end
function request()
  index = (index + 1) % units
  step = step + 1
  local base = 0x50000000 + 44 * 131072 + 256 + index
  local remote = 0x50000000 + 64 * 131072 + 256 + index
  local time = 1765000000 + step * 600
  local body = string.format(template, base, remote, time, time, step % 65536)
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

wait_for_port() {
  for _ in $(seq 100); do
    if [ -s "$1" ]; then cat "$1"; return; fi
    sleep 0.1
  done
  echo "server did not start" >&2
  exit 1
}

declare -A page_rate raw_rate post_rate post_failed
for blocks in 10 1000; do
  # The updater creates the database at its default place in this data folder.
  documents="$work/docs-$blocks"
  data="$documents/Korvex Corp/HttpLodesSys"
  mkdir -p "$data/Database" "$work/home-$blocks/run"
  write_plugin_settings "$data" "$build/bin" No
  echo "ChartValueApi-Timeout=120" >> "$data/PluginSettings.txt"
  if [ "$mode" = ingest ]; then
    cat >> "$data/PluginSettings.txt" <<SETTINGS
LdxKestrel-RecDir=$work/rec-$blocks
LdxKestrel-RecSeparateSerial=No
LdxKestrel-RecSave=No
LdxKestrel-RecSaveQuail=No
SETTINGS
  fi
  db="$data/Database/Lodestar.db3"
  HOME="$work/home-$blocks" XDG_RUNTIME_DIR="$work/home-$blocks/run" \
    XDG_DOCUMENTS_DIR="$documents" "$build/bin/UpdateLdDb" >/dev/null </dev/null
  "$build/bin/chart_value_fill" "$db" "$loggers" "$blocks"

  cat > "$work/pages-$blocks.lua" <<LUA
local counter = 0
request = function()
  counter = counter + 1
  local serial = string.format("%08X", math.random(1, $loggers))
  local last = 1600000000 + 60000 + math.random(0, $blocks * 60000 - 1)
  local body = '{"serial":"' .. serial .. '","limit":1000,"last":' .. last .. '}'
  return wrk.format("POST", "/api/chart/value/?kxlo-api1", {["Content-Type"] = "application/json"}, body)
end
LUA
  HOME="$work/home-$blocks" XDG_RUNTIME_DIR="$work/home-$blocks/run" XDG_DOCUMENTS_DIR= \
    ${BENCH_HOST_CPUS:+taskset -c "$BENCH_HOST_CPUS"} "$build/bin/HttpLodes" --plugin-dir "$work/plugins" --data-dir "$data" --listen 127.0.0.1:0 \
    --port-file "$work/port-$blocks" --io-threads "$io_threads" >/dev/null 2>"$work/host-$blocks.err" &
  host_pid=$!
  pids+=($host_pid)
  port=$(wait_for_port "$work/port-$blocks")

  check=$(curl -s -X POST --data-binary '{"serial":"00000001","limit":1000}' \
    "http://127.0.0.1:$port/api/chart/value/?kxlo-api1")
  case "$check" in
    '{"status":200,"result":{'*) ;;
    *) echo "the chart value API answers '${check:0:200}'" >&2; cat "$work/host-$blocks.err" >&2; exit 1 ;;
  esac

  if [ "$blocks" = 10 ]; then
    # The host's floor on this path: the same host, router and client API
    # answering a request that does no chart work (an argument refusal).
    cat > "$work/floor.lua" <<'LUA'
request = function()
  return wrk.format("POST", "/api/chart/value/?kxlo-api1", {["Content-Type"] = "application/json"}, "{}")
end
LUA
    floor_rate=$($pin_load wrk -t "$wrk_threads" -c "$connections" -d "${duration}s" \
      -s "$work/floor.lua" "http://127.0.0.1:$port" | awk '/^Requests\/sec:/ { print $2 }')
  fi
  if [ "$mode" = ingest ]; then
    "$build/bin/kestrel_bench_tool" register "$port" "$ingest_units"
    # The posts run a little longer than the pages on both sides.
    BENCH_UNITS=$ingest_units $pin_load wrk -t 1 -c "$ingest_connections" -d "$((duration + 4))s" \
      -s "$work/moni.lua" "http://127.0.0.1:$port" > "$work/ingest-$blocks.out" &
    ingest_pid=$!
    pids+=($ingest_pid)
    sleep 2
  fi
  page_rate[$blocks]=$($pin_load wrk -t "$wrk_threads" -c "$connections" -d "${duration}s" \
    -s "$work/pages-$blocks.lua" "http://127.0.0.1:$port" | awk '/^Requests\/sec:/ { print $2 }')
  if [ "$mode" = ingest ]; then
    wait "$ingest_pid"
    post_rate[$blocks]=$(awk '/^Requests\/sec:/ { print $2 }' "$work/ingest-$blocks.out")
    post_failed[$blocks]=$(awk '/Non-2xx or 3xx responses:/ { n += $5 }
      /Socket errors:/ { n += $4 + $6 + $8 + $10 } END { print n + 0 }' "$work/ingest-$blocks.out")
  fi
  kill "$host_pid"
  wait "$host_pid" 2>/dev/null || true
  raw_rate[$blocks]=$($pin_load "$build/bin/chart_value_raw" "$db" "$connections" "$duration" "$loggers" "$blocks")
done

echo "wrk: $wrk_threads threads, $connections connections, ${duration}s each; host: $io_threads I/O threads; $loggers loggers"
echo "host floor: $floor_rate requests/s (an argument refusal from the chart value API)"
for blocks in 10 1000; do
  echo "history of $blocks blocks: pages ${page_rate[$blocks]}/s, raw reads ${raw_rate[$blocks]}/s"
  if [ "$mode" = ingest ]; then
    echo "  under monitoring posts of $ingest_units base units on $ingest_connections connections:" \
      "${post_rate[$blocks]} posts/s, failing ${post_failed[$blocks]}"
  fi
  awk -v p="${page_rate[$blocks]}" -v r="${raw_rate[$blocks]}" -v b="$blocks" 'BEGIN {
    printf "  ratio pages/raw reads at %d blocks: %.2f (target: at least 0.50)\n", b, p / r }'
done
awk -v a="${page_rate[1000]}" -v b="${page_rate[10]}" -v m="$mode" 'BEGIN {
  printf "ratio pages at 1000 blocks / at 10 blocks%s: %.2f (target: at least %s)\n",
    m == "ingest" ? " under ingest" : "", a / b, m == "ingest" ? "0.80" : "0.50" }'
