#!/usr/bin/env bash
# What a stop costs when the database's log is big and nothing has copied it
# back yet: the host (Release, with its plug-ins) lends a connection to a
# client API request, which stays open on its request thread; another
# program then writes about the size asked for into the log with its
# automatic checkpoint off and closes, leaving all of it in the log. SIGTERM
# then stops the host, which copies the log into the database file and cuts
# it to 0 bytes before it ends.
#
# Prints the log's size, the time from SIGTERM to the host's exit and its
# exit code, and the log's size afterwards, with and without --wal-limit.
# The log was just written, so it is read from the page cache.
#
#   bash bench/stop_log.sh [log size in MiB, default 128]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size_mib=${1:-128}
source "$root/bench/bench_lib.sh"
bash "$root/scripts/install-deps.sh" debian-packages.txt debian-packages-test.txt

build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLODESTAR_BENCH=ON >/dev/null
cmake --build "$build" -j "${BUILD_JOBS:-3}" --target HttpLodes UpdateLdDb LdxKestrel Switchyard \
  LdxBrowser LdxFinchw LdxComApi ManagerSettingsDefault >/dev/null
bin="$build/bin"

make_work_dir
plugins="$work/plugins"
mkdir -p "$plugins" "$work/run"
cp "$bin/LdxKestrel.so" "$bin/Switchyard.so" "$bin/LdxBrowser.so" "$bin/LdxFinchw.so" \
  "$bin/LdxComApi.so" "$plugins/"
: > "$plugins/Switchyard.ini"

seconds() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(seconds)" 'BEGIN { printf "%.2f", b - a }'; }
log_mib() { awk -v s="$(stat -c %s "$1" 2>/dev/null || echo 0)" 'BEGIN { printf "%.1f", s / 1048576 }'; }

# run <label> <host options...>
run() {
  local label=$1
  shift
  local documents="$work/$label/Documents"
  local data="$documents/Korvex Corp/HttpLodesSys"
  local db="$data/Database/Lodestar.db3"
  mkdir -p "$data/Database"
  write_plugin_settings "$data" "$bin" No
  HOME="$work" XDG_RUNTIME_DIR="$work/run" XDG_DOCUMENTS_DIR="$documents" \
    "$bin/UpdateLdDb" >/dev/null </dev/null
  HOME="$work" XDG_RUNTIME_DIR="$work/run" XDG_DOCUMENTS_DIR= "$bin/HttpLodes" \
    --plugin-dir "$plugins" --data-dir "$data" --listen 127.0.0.1:0 \
    --port-file "$work/$label/port" "$@" >/dev/null 2>"$work/$label/err" &
  local host=$!
  pids+=($host)
  local port
  port=$(wait_for_file "$work/$label/port")
  curl -s -o /dev/null -X POST --data-binary '{}' "http://127.0.0.1:$port/api/chart/list/?kxlo-api1"
  local rows=$((size_mib * 1048576 / 4120))  # a row of 3000 bytes fills a page: a frame each
  sqlite3 "$db" >/dev/null <<SQL
PRAGMA wal_autocheckpoint=0;
CREATE TABLE bench_fill (x BLOB);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $rows)
INSERT INTO bench_fill SELECT randomblob(3000) FROM n;
SQL
  local before
  before=$(log_mib "$db-wal")
  local start
  start=$(seconds)
  kill -TERM "$host"
  local code=0
  wait "$host" || code=$?
  printf '%-22s log %s MiB, SIGTERM to exit %s s (exit %d), log after %s MiB\n' "$label:" \
    "$before" "$(since "$start")" "$code" "$(log_mib "$db-wal")"
}

run default-limit
run no-limit --wal-limit 0
printf 'machine:               %s, %s cores, %s\n' \
  "$(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1)" "$(nproc)" \
  "$(df -T "$work" | awk 'NR == 2 { print $2 }') file system"
