#!/usr/bin/env bash
# How long the run command's look at the data folder takes, on a fresh
# database and on a big one: `HttpLodes --check`, which besides its looks at
# folders and locks reads the database's header and schema and both ends of
# every table and index, so its cost should not grow with the file. UpdateLdDb
# makes the database in a temporary data folder; it is checked fresh, then
# gets recorded data (t_recdata and its index table, with their indexes)
# until the file holds about the size asked for, and is checked again; the
# folder is removed at the end.
#
# Each check runs warm (the file in the page cache) and cold: the database's
# pages (and its -wal's and -shm's) dropped from the page cache first, file by
# file (`dd iflag=nocache count=0`, posix_fadvise DONTNEED, after a sync:
# this needs no root, and leaves the rest of the machine's cache alone);
# `fincore` shows what stayed. One sequential cold read of the big file
# stands beside them: what a read of the whole file would cost at least.
# Each check's time is the median of three runs.
#
#   bash bench/database_check.sh [size in MiB, default 1024]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size_mib=${1:-1024}
source "$root/bench/bench_lib.sh"
bash "$root/scripts/install-deps.sh" debian-packages.txt debian-packages-test.txt

build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLODESTAR_BENCH=ON >/dev/null
cmake --build "$build" -j 3 --target HttpLodes UpdateLdDb >/dev/null

make_work_dir
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/home/.config"
export XDG_DOCUMENTS_DIR="$HOME/Documents"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 0700 "$XDG_RUNTIME_DIR"
data="$XDG_DOCUMENTS_DIR/Korvex Corp/HttpLodesSys"
db="$data/Database/Lodestar.db3"
"$build/bin/UpdateLdDb" >/dev/null

seconds() { date +%s.%N; }
# since <start>: the seconds from <start> until now, to a hundredth.
since() { awk -v a="$1" -v b="$(seconds)" 'BEGIN { printf "%.2f", b - a }'; }
# drop: the database's files out of the page cache.
drop() {
  local file
  for file in "$db" "$db-wal" "$db-shm"; do
    [ -e "$file" ] || continue
    sync "$file"
    dd if="$file" iflag=nocache count=0 status=none
  done
}
cached() { fincore --noheadings --output RES "$db" 2>/dev/null | tr -d ' ' || echo '?'; }
# check <cold|warm>: the median wall time of three checks; stops when one
# finds something.
check() {
  local times=() start
  for _ in 1 2 3; do
    if [ "$1" = cold ]; then drop; fi
    start=$(seconds)
    "$build/bin/HttpLodes" --check --data-dir "$data"
    times+=("$(since "$start")")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n 2p
}
# report <label>: the file's size and its checks, cold and warm.
report() {
  local cold warm
  cold=$(check cold)
  warm=$(check warm)
  printf '%-8s %6d MiB, %7s pages: --check cold %5s s, warm %5s s\n' "$1" \
    "$(($(stat -c %s "$db") / 1048576))" "$(sqlite3 "$db" 'PRAGMA page_count')" "$cold" "$warm"
}

report fresh
# Rows of 2 KiB records (random bytes, as compressed records are), four
# channels per block, in batches of 64 MiB until the file is big enough.
rows_per_batch=$((64 * 1024 * 1024 / 2200))
next=1
while [ $(($(stat -c %s "$db") / 1048576)) -lt "$size_mib" ]; do
  sqlite3 "$db" >/dev/null <<SQL
BEGIN;
WITH RECURSIVE n(i) AS (SELECT $next UNION ALL SELECT i + 1 FROM n WHERE i < $next + $rows_per_batch / 4 - 1)
INSERT INTO t_recdata_index (device_id, device_property_id, first_data_time, last_data_time,
                             is_archived, archived_path, created_at, updated_at)
SELECT i % 500 + 1, i % 500 + 1, 1700000000 + i * 600, 1700000000 + i * 600 + 599, 0, '',
       1700000000 + i * 600, 1700000000 + i * 600 FROM n;
WITH RECURSIVE n(i) AS (SELECT $next UNION ALL SELECT i + 1 FROM n WHERE i < $next + $rows_per_batch / 4 - 1),
     c(ch) AS (VALUES (1), (2), (3), (4))
INSERT INTO t_recdata (index_id, ch, ch_property_id, first_data_time, last_data_time, count, record,
                       last_data_id, created_at, updated_at)
SELECT i, ch, ch, 1700000000 + i * 600, 1700000000 + i * 600 + 599, 600, randomblob(2048), 600,
       1700000000 + i * 600, 1700000000 + i * 600 FROM n, c;
COMMIT;
SQL
  next=$((next + rows_per_batch / 4))
done

report big
drop
echo "after a drop, cached: $(cached) of the big file"
start=$(seconds)
cat "$db" >/dev/null
echo "one sequential cold read of the big file: $(since "$start") s"
printf 'machine: %s, %s cores, %s\n' \
  "$(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1)" "$(nproc)" \
  "$(df -T "$work" | awk 'NR == 2 { print $2 }') file system"
