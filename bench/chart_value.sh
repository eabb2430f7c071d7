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
# path that the client API refuses at once.
#
#   bash bench/chart_value.sh [seconds per run, default 10]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/bench_lib.sh"
duration=${1:-10}
bash "$root/scripts/install-deps.sh" debian-packages.txt debian-packages-test.txt

build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLODESTAR_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target HttpLodes Switchyard LdxFinchw LdxBrowser LdxComApi ManagerSettingsDefault \
  UpdateLdDb chart_value_fill chart_value_raw >/dev/null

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
: > "$work/plugins/Switchyard.ini"

wait_for_port() {
  for _ in $(seq 100); do
    if [ -s "$1" ]; then cat "$1"; return; fi
    sleep 0.1
  done
  echo "server did not start" >&2
  exit 1
}

declare -A page_rate raw_rate
for blocks in 10 1000; do
  # The updater creates the database at its default place in this data folder.
  documents="$work/docs-$blocks"
  data="$documents/Korvex Corp/HttpLodesSys"
  mkdir -p "$data/Database" "$work/home-$blocks/run"
  write_plugin_settings "$data" "$build/bin" No
  echo "ChartValueApi-Timeout=120" >> "$data/PluginSettings.txt"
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
    "$build/bin/HttpLodes" --plugin-dir "$work/plugins" --data-dir "$data" --listen 127.0.0.1:0 \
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
    floor_rate=$(wrk -t "$wrk_threads" -c "$connections" -d "${duration}s" \
      -s "$work/floor.lua" "http://127.0.0.1:$port" | awk '/^Requests\/sec:/ { print $2 }')
  fi
  page_rate[$blocks]=$(wrk -t "$wrk_threads" -c "$connections" -d "${duration}s" \
    -s "$work/pages-$blocks.lua" "http://127.0.0.1:$port" | awk '/^Requests\/sec:/ { print $2 }')
  kill "$host_pid"
  wait "$host_pid" 2>/dev/null || true
  raw_rate[$blocks]=$("$build/bin/chart_value_raw" "$db" "$connections" "$duration" "$loggers" "$blocks")
done

echo "wrk: $wrk_threads threads, $connections connections, ${duration}s each; host: $io_threads I/O threads; $loggers loggers"
echo "host floor: $floor_rate requests/s (an argument refusal from the chart value API)"
for blocks in 10 1000; do
  echo "history of $blocks blocks: pages ${page_rate[$blocks]}/s, raw reads ${raw_rate[$blocks]}/s"
  awk -v p="${page_rate[$blocks]}" -v r="${raw_rate[$blocks]}" -v b="$blocks" 'BEGIN {
    printf "  ratio pages/raw reads at %d blocks: %.2f (target: at least 0.50)\n", b, p / r }'
done
awk -v a="${page_rate[1000]}" -v b="${page_rate[10]}" 'BEGIN {
  printf "ratio pages at 1000 blocks / at 10 blocks: %.2f (target: at least 0.50)\n", a / b }'
