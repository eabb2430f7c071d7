#!/usr/bin/env bash
# Load test of the server host against a bare Boost.Beast server, in one run
# on this machine: wrk posts 2 KB bodies to the host, on a route of the
# router to a plug-in that answers at once, and to the bare server (one I/O
# thread per server core). The host runs twice: without the log store, and
# with it keeping every record of the router; each with its default threads.
# Each count of connections (1, 4, 16 and 64: one busy client up to many)
# is measured on its own, since a thread model can suit one and not another.
#
# The servers run on cores of their own and wrk on others (taskset), so the
# load generator never takes the servers' time. Three rounds, each running
# the three servers one after the other; a ratio compares rates of the same
# round, and min/median/max of the three are printed, with each server's
# context switches a request (all its threads). Then the peak resident
# memory of the host with the log store and its resident memory a while
# after the load.
#
#   bash bench/host_vs_beast.sh [seconds per run, default 10] [seconds to wait after, default 60]
#
# SERVER_CPUS and WRK_CPUS (taskset lists, e.g. 0-2 and 3-4) override the
# cores chosen from the machine's count; BARE_THREADS the bare server's I/O
# threads (one per server core; on a loaded machine the host's more threads
# get more of the shared cores, so compare at the host's count too);
# BUILD_JOBS the build's jobs (3); CONNECTIONS the counts of connections
# ("1 4 16 64").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
duration=${1:-10}
settle=${2:-60}
bash "$root/scripts/install-deps.sh" debian-packages.txt debian-packages-test.txt
source "$root/bench/bench_lib.sh"

build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLODESTAR_BENCH=ON >/dev/null
cmake --build "$build" -j "${BUILD_JOBS:-3}" --target HttpLodes Switchyard LdxFinchw LdxBrowser LdxComApi Journalix ManagerSettingsDefault bare_beast_server bench_plugins >/dev/null

cores=$(nproc)
if [ "$cores" -ge 6 ]; then server_n=3; wrk_n=2
elif [ "$cores" -ge 4 ]; then server_n=2; wrk_n=2
elif [ "$cores" -ge 3 ]; then server_n=2; wrk_n=1
else server_n=1; wrk_n=1
fi
server_cpus=${SERVER_CPUS:-0-$(( server_n - 1 ))}
wrk_cpus=${WRK_CPUS:-$server_n-$(( server_n + wrk_n - 1 ))}
count_cpus() {  # taskset list -> number of cores
  local n=0 part
  IFS=, read -ra parts <<<"$1"
  for part in "${parts[@]}"; do
    if [[ $part == *-* ]]; then n=$(( n + ${part#*-} - ${part%-*} + 1 )); else n=$(( n + 1 )); fi
  done
  echo "$n"
}
io_threads=${BARE_THREADS:-$(count_cpus "$server_cpus")}
wrk_threads=$(count_cpus "$wrk_cpus")
connection_counts=${CONNECTIONS:-1 4 16 64}
rounds=3

make_work_dir

# The host's plug-in folder: the real router, network-logger, browser and
# client API plug-ins, and the benchmark's route to an answering plug-in.
mkdir -p "$work/plugins"
cp "$build/bin/Switchyard.so" "$build/bin/LdxFinchw.so" "$build/bin/LdxBrowser.so" \
  "$build/bin/LdxComApi.so" "$build/bench_plugins/BenchAnswer.so" "$work/plugins/"
echo "/bench /bench BenchAnswer.so" > "$work/plugins/Switchyard.ini"

# A 2 KB POST body.
body=$(head -c 2048 /dev/zero | tr '\0' 'x')
cat > "$work/post.lua" <<LUA
wrk.method = "POST"
wrk.body = "$body"
wrk.headers["Content-Type"] = "application/octet-stream"
LUA

wait_for_port() {
  for _ in $(seq 100); do
    if [ -s "$1" ]; then cat "$1"; return; fi
    sleep 0.1
  done
  echo "server did not start" >&2
  exit 1
}

rate() {  # url
  # wrk runs at least one connection a thread.
  local threads=$(( wrk_threads < connections ? wrk_threads : connections ))
  taskset -c "$wrk_cpus" wrk -t "$threads" -c "$connections" -d "${duration}s" \
    -s "$work/post.lua" "$1" |
    awk '/^Requests\/sec:/ { print $2 }'
}

start_host() {  # name, plug-in folder, data folder; not in a subshell, so the pid is kept
  # Each host holds the one-host lock of its runtime folder: give each its own.
  mkdir -p "$work/$1/run"
  HOME="$work/$1" XDG_RUNTIME_DIR="$work/$1/run" XDG_DOCUMENTS_DIR= \
    taskset -c "$server_cpus" "$build/bin/HttpLodes" --plugin-dir "$2" --data-dir "$3" \
    --listen 127.0.0.1:0 --port-file "$work/$1.port" >/dev/null 2>"$work/$1.err" &
  pids+=($!)
}

switches() {  # pid -> context switches of all its threads so far
  cat /proc/"$1"/task/*/status 2>/dev/null |
    awk '/^(voluntary|nonvoluntary)_ctxt_switches:/ { n += $2 } END { print n + 0 }'
}

measure() {  # name, pid, url: sets `measured` to the rate; prints switches per request
  local before after
  before=$(switches "$2")
  measured=$(rate "$3")
  after=$(switches "$2")
  awk -v n="$1" -v s=$(( after - before )) -v r="$measured" -v d="$duration" \
    'BEGIN { printf "  %-22s %10.0f requests/s, %.2f context switches a request\n", n, r, s / (r * d) }'
}

rss_mb() {  # pid, field of /proc/<pid>/status (VmRSS, VmHWM)
  awk -v f="$2:" '$1 == f { printf "%.1f", $2 / 1024 }' "/proc/$1/status"
}

# The second host loads the log store, which keeps the router's three
# records of every request in its current file.
cp -r "$work/plugins" "$work/plugins-log"
cp "$build/bin/Journalix.so" "$work/plugins-log/"
mkdir -p "$work/data" "$work/data-log"
# What the network-logger plug-in needs to load, in both data folders.
for data in "$work/data" "$work/data-log"; do
  write_plugin_settings "$data" "$build/bin" No
done
cat >> "$work/data-log/PluginSettings.txt" <<SETTINGS
Journalix-Save=Yes
Journalix-MaxCount=1000000
Journalix-Dir=$work/log
Journalix-BackupDir=$work/log/backup
Journalix-CompressBackup=No
Journalix-SaveTags=ALL
SETTINGS

start_host host "$work/plugins" "$work/data"
host_pid=${pids[-1]}
host_port=$(wait_for_port "$work/host.port")
start_host host-log "$work/plugins-log" "$work/data-log"
log_pid=${pids[-1]}
log_port=$(wait_for_port "$work/host-log.port")

taskset -c "$server_cpus" "$build/bin/bare_beast_server" --listen 127.0.0.1:0 --io-threads "$io_threads" \
  --port-file "$work/bare.port" &
pids+=($!)
bare_pid=${pids[-1]}
bare_port=$(wait_for_port "$work/bare.port")

for port in "$host_port" "$log_port"; do
  check=$(curl -s -X POST --data-binary x "http://127.0.0.1:$port/bench/check")
  [ "$check" = "ok" ] || { echo "the host's bench route answers '$check'" >&2; cat "$work"/host*.err >&2; exit 1; }
done

echo "wrk: up to $wrk_threads threads on cores $wrk_cpus, ${duration}s each, 2 KB POSTs"
echo "servers on cores $server_cpus; bare server: $io_threads I/O threads; hosts: their default threads"
spread() {  # ratios -> "min median max"
  printf '%s\n' "$@" | sort -g | awk '{ r[NR] = $1 } END { printf "min %.2f, median %.2f, max %.2f", r[1], r[int((NR + 1) / 2)], r[NR] }'
}
summary=()
for connections in $connection_counts; do
  host_ratios=()
  log_ratios=()
  for round in $(seq "$rounds"); do
    echo "$connections connections, round $round:"
    measure "bare Beast server" "$bare_pid" "http://127.0.0.1:$bare_port/bench/x"
    bare_rate=$measured
    measure "host" "$host_pid" "http://127.0.0.1:$host_port/bench/x"
    host_rate=$measured
    measure "host with log store" "$log_pid" "http://127.0.0.1:$log_port/bench/x"
    log_rate=$measured
    host_ratios+=("$(awk -v h="$host_rate" -v b="$bare_rate" 'BEGIN { printf "%.3f", h / b }')")
    log_ratios+=("$(awk -v l="$log_rate" -v b="$bare_rate" 'BEGIN { printf "%.3f", l / b }')")
  done
  summary+=("$(printf '%2d connections: host/bare %s; host with log store/bare %s' "$connections" \
    "$(spread "${host_ratios[@]}")" "$(spread "${log_ratios[@]}")")")
done
echo "ratios (target: a median of at least 0.80 at every count):"
printf '  %s\n' "${summary[@]}"
echo "host with log store, resident memory: peak $(rss_mb "$log_pid" VmHWM) MB"
sleep "$settle"
echo "host with log store, resident memory ${settle}s after the load: $(rss_mb "$log_pid" VmRSS) MB"
grep -h 'dropped' "$work/host-log.err" || true
