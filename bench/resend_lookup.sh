#!/usr/bin/env bash
# What recognising a resend costs a post: the median time of a post (of
# <posts>, after one unmeasured) of event logs and of monitoring data by one
# base unit, each on a fresh database and on one with history:
#   - event logs: 10^6 event-log rows of another base unit (the lookup must
#     not read them);
#   - monitoring: 10^5 stored samples of the posting unit's own, with posts
#     of new samples after them (they must pay nothing for that history),
#     and posts of samples inside them again (held, written nowhere).
# Each case has a host and database of its own; the cases of a kind post in
# turns, one post each, so that the machine's load falls on them alike.
# Times are round trips over loopback, Release build.
#
#   bash bench/resend_lookup.sh [posts, default 15]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/bench_lib.sh"
posts=${1:-15}
bash "$root/scripts/install-deps.sh" debian-packages.txt debian-packages-test.txt

build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLODESTAR_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target HttpLodes UpdateLdDb LdxKestrel \
  ManagerSettingsDefault kestrel_bench_tool >/dev/null
bin="$build/bin"

make_work_dir

# start_host <name>: a fresh data folder and database under $work/<name>, the
# host on it with the base-unit plug-in, and base unit 0 registered; sets
# `port`, `db` and `host_pid`.
start_host() {
  local home="$work/$1"
  local data="$home/Documents/Korvex Corp/HttpLodesSys"
  mkdir -p "$home/plugins" "$data/Database" "$home/run"
  cp "$bin/LdxKestrel.so" "$home/plugins/"
  write_plugin_settings "$data" "$bin" No
  HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DOCUMENTS_DIR="$home/Documents" \
    "$bin/UpdateLdDb" >/dev/null
  db="$data/Database/Lodestar.db3"
  HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DOCUMENTS_DIR= \
    ${BENCH_HOST_CPUS:+taskset -c "$BENCH_HOST_CPUS"} \
    "$bin/HttpLodes" --plugin-dir "$home/plugins" --data-dir "$data" --listen 127.0.0.1:0 \
    --port-file "$home/port" >/dev/null 2>"$home/host.err" &
  host_pid=$!
  pids+=("$host_pid")
  for _ in $(seq 100); do [ -s "$home/port" ] && break; sleep 0.1; done
  [ -s "$home/port" ] || { echo "the host did not start" >&2; cat "$home/host.err" >&2; exit 1; }
  port=$(cat "$home/port")
  "$bin/kestrel_bench_tool" register "$port" 1
}
# Rows written beside the host go into the database file now, not at the
# checkpoint of a measured post.
checkpoint() {
  sqlite3 "$db" "PRAGMA wal_checkpoint(TRUNCATE);" >/dev/null
}
# alternate <logs|monitoring> <name:port:first>...: one unmeasured post to
# each, then `posts` rounds of one post to each in turn (so that the load of
# the machine falls on all alike), each post's numbers going on from the
# last; prints each name with the median time of its posts.
alternate() {
  local kind=$1 step target name port first round
  shift
  step=$([ "$kind" = logs ] && echo 10 || echo 3)
  for round in $(seq 0 "$posts"); do
    for target in "$@"; do
      IFS=: read -r name port first <<<"$target"
      "$bin/kestrel_bench_tool" post "$port" "$kind" $(( first + round * step )) 1 \
        >>"$work/times.$name" || { echo "$name: a post failed" >&2; exit 1; }
    done
  done
  for target in "$@"; do
    IFS=: read -r name port first <<<"$target"
    # The first post of each is not measured; the median of the others.
    echo "$name $(tail -n +2 "$work/times.$name" | sort -g | sed -n "$(( posts / 2 + 1 ))p")"
  done
}

start_host logs-empty
logs_empty_port=$port
start_host logs-other
# Another base unit's log, ids 1 .. 10^6, as its own posts would leave it.
sqlite3 "$db" "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 1000000)
  INSERT INTO t_kestrelb_log (id, device_id, category, receive_date, log_utc, log_local_time,
    serial, body, created_at, updated_at)
  SELECT k, 9999, 1, 1700000000, 1600000000 + k * 60, 1600032400 + k * 60, k % 65536,
    'event ' || k, 0, 0 FROM n;"
checkpoint
logs_db=$db
results=$(alternate logs "logs-empty:$logs_empty_port:0" "logs-other:$port:0")
logs_stored=$(sqlite3 "$logs_db" "SELECT count(*) FROM t_kestrelb_log WHERE device_id <> 9999")

start_host monitoring-empty
moni_empty_port=$port
start_host monitoring-history
# The unit's own samples 1 .. 10^5, as kestrel_bench_tool posts them: the
# first three posted, the others written beside them.
"$bin/kestrel_bench_tool" post "$port" monitoring 1 1 >/dev/null
sqlite3 "$db" "
  CREATE TEMP TABLE unit AS SELECT c.device_id AS device, c.device_property_id AS property,
    x.ch_property_id AS ch_property FROM t_current c
    JOIN t_current_ch x ON x.device_id = c.device_id AND x.id = c.id WHERE c.id = 1;
  WITH RECURSIVE n(k) AS (SELECT 4 UNION ALL SELECT k + 1 FROM n WHERE k < 100000)
  INSERT INTO t_current (device_id, id, device_property_id, first_data_time, last_data_time,
    data_id, block_id, division_reason_id, created_at, updated_at)
  SELECT device, k, property, 1700000000 + k * 600, 1700000000 + k * 600, k % 65536, 1, 0, 0, 0
    FROM n, unit;
  INSERT INTO t_current_ch (device_id, id, ch, ch_property_id, data_time, data_raw, created_at,
    updated_at)
  SELECT device, id, 1, ch_property, first_data_time, id % 60000, 0, 0 FROM t_current, unit
    WHERE device_id = device AND id > 3;"
checkpoint
results+=$'\n'$(alternate monitoring "monitoring-empty:$moni_empty_port:1" \
  "monitoring-history:$port:100001" "monitoring-late:$port:50000")
moni_stored=$(sqlite3 "$db" "SELECT count(*) FROM t_current")

time_of() { awk -v n="$1" '$1 == n { print $2 }' <<<"$results"; }
echo "median of $posts posts, ms (round trip over loopback; the cases of a kind taking turns)"
echo "event-log post, 10 new entries, empty database:              $(time_of logs-empty)"
echo "the same, 10^6 event-log rows of another base unit:          $(time_of logs-other)"
echo "monitoring post, 3 new samples, empty database:              $(time_of monitoring-empty)"
echo "the same, after 10^5 samples of the unit's own:               $(time_of monitoring-history)"
echo "monitoring post of 3 samples inside those 10^5 (held):        $(time_of monitoring-late)"
echo "rows stored: event log $logs_stored of $(( (posts + 1) * 10 )), samples $moni_stored"
awk -v e="$(time_of logs-empty)" -v o="$(time_of logs-other)" \
  -v m="$(time_of monitoring-empty)" -v h="$(time_of monitoring-history)" 'BEGIN {
  printf "ratio event log, other base unit / empty: %.2f (target: at most 1.50)\n", o / e
  printf "ratio monitoring, own history / empty:    %.2f (target: at most 1.50)\n", h / m
}'
