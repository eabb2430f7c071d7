#!/usr/bin/env bash
# Cheap requests beside long ones, on the real host with its plug-ins
# (LdxKestrel, the router, the client API, the browser plug-in) and its
# default request threads. 50 keep-alive connections each send
# "/api/env/" every 0.5 s and run no long request; meanwhile 4, then 8,
# long requests of one kind run on connections of their own:
#   - forward: "/api/get/" forwards to a loopback remote that answers after
#     20 s;
#   - lock: base-unit settings posts wait for the write lock that another
#     program holds 20 s;
#   - chart: chart value requests of a whole history (1,000,000 samples),
#     one after the other.
# Prints each run's worst latency per cheap connection (median, largest, and
# how many passed 0.1 s) and the long requests' replies. The host is a
# Release build; HOST_BIN runs another host binary with the same plug-ins
# (an earlier build, to compare; put it beside HttpLodes, where the text
# catalogue is).
#
#   bash bench/long_requests.sh [seconds a run, default 20]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/bench_lib.sh"
window=${1:-20}
bash "$root/scripts/install-deps.sh" debian-packages.txt debian-packages-test.txt

build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLODESTAR_BENCH=ON >/dev/null
cmake --build "$build" -j "${BUILD_JOBS:-3}" --target HttpLodes UpdateLdDb LdxKestrel Switchyard \
  LdxBrowser LdxFinchw LdxComApi ManagerSettingsDefault chart_value_fill long_request_tool >/dev/null
bin="$build/bin"
host_bin=${HOST_BIN:-$bin/HttpLodes}
tool="$bin/long_request_tool"
cheap_connections=50
samples=1000000

make_work_dir
plugins="$work/plugins"
documents="$work/Documents"
data="$documents/Korvex Corp/HttpLodesSys"
mkdir -p "$plugins" "$data/Database" "$work/run"
cp "$bin/LdxKestrel.so" "$bin/Switchyard.so" "$bin/LdxBrowser.so" "$bin/LdxFinchw.so" \
  "$bin/LdxComApi.so" "$plugins/"
: > "$plugins/Switchyard.ini"

"$tool" slow-remote "$work/remote.port" 20 &
pids+=($!)
remote_port=$(wait_for_file "$work/remote.port")

write_plugin_settings "$data" "$bin" No
write_kestrel_settings "$data" "$work/rec"
cat >> "$data/PluginSettings.txt" <<SETTINGS
LdxComApi-ForwardHosts=127.0.0.1:$remote_port
Plugin-ApplicationName=Lodestar
Plugin-ApplicationVersion=1.30
ChartValueApi-Timeout=120
SETTINGS
db="$data/Database/Lodestar.db3"
HOME="$work" XDG_RUNTIME_DIR="$work/run" XDG_DOCUMENTS_DIR="$documents" \
  "$bin/UpdateLdDb" >/dev/null </dev/null
# One logger with the whole history: 1000 blocks of 1000 samples.
"$bin/chart_value_fill" "$db" 1 $(( samples / 1000 ))

HOME="$work" XDG_RUNTIME_DIR="$work/run" XDG_DOCUMENTS_DIR= "$host_bin" --plugin-dir "$plugins" \
  --data-dir "$data" --listen 127.0.0.1:0 --port-file "$work/host.port" >/dev/null 2>"$work/host.err" &
pids+=($!)
port=$(wait_for_file "$work/host.port")

httpreq() {  # method, target, body -> raw request
  printf '%s %s HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n%s' \
    "$1" "$2" "${#3}" "$3"
}
httpreq GET "/api/get/http/127.0.0.1:$remote_port/slow?kxlo-api1" "" > "$work/forward.req"
httpreq POST "/api/chart/value/?kxlo-api1" "{\"serial\":\"00000001\",\"limit\":$samples}" > "$work/chart.req"
"$tool" device-post "$work/lock.req"

check=$(curl -s "http://127.0.0.1:$port/api/env/?kxlo-api1")
case "$check" in
  *applicationName*) ;;
  *) echo "the client API answers '${check:0:200}'" >&2; cat "$work/host.err" >&2; exit 1 ;;
esac
start=$(date +%s.%N)
curl -s -o /dev/null -X POST --data-binary "{\"serial\":\"00000001\",\"limit\":$samples}" \
  "http://127.0.0.1:$port/api/chart/value/?kxlo-api1"
awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "one chart request of %d samples: %.2f s\n", '"$samples"', e - s }'
echo "host: $host_bin (default request threads); $cheap_connections cheap connections, a request each 0.5 s; ${window} s a run"

for kind in forward lock chart; do
  for long in 4 8; do
    "$tool" cheap "$port" "$cheap_connections" 500 "$window" > "$work/cheap.out" &
    cheap_pid=$!
    pids+=($cheap_pid)
    sleep 1
    if [ "$kind" = lock ]; then
      "$tool" hold-lock "$db" $(( window - 4 )) &
      lock_pid=$!
      pids+=($lock_pid)
      sleep 0.5
    fi
    "$tool" repeat "$port" "$long" $(( window - 4 )) "$work/$kind.req" > "$work/long.out"
    wait "$cheap_pid"
    [ "$kind" = lock ] && wait "$lock_pid"
    echo "$kind x $long:"
    sed 's/^/  /' "$work/cheap.out" "$work/long.out"
  done
done
