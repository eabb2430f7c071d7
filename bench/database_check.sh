#!/usr/bin/env bash
# How long the run command's look at the data folder takes on a big
# database: `HttpLodes --check`, which reads the whole database file
# (SQLite's quick_check) besides its looks at folders and locks. UpdateLdDb
# makes the database in a temporary data folder, which then gets recorded
# data (t_recdata and its index table, with their indexes) until the file
# holds about the size asked for; the folder is removed at the end.
#
# Prints the file's size and the check's wall time, and, for comparison, the
# time of SQLite's integrity_check on the same file, which also matches every
# index against its table. The file was just written, so it is read from
# the page cache: a cold start adds the disk's time to read it once.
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

seconds() { date +%s.%N; }
# since <start>: the seconds from <start> until now, to a tenth.
since() { awk -v a="$1" -v b="$(seconds)" 'BEGIN { printf "%.1f", b - a }'; }
printf 'database file:        %d MiB, %s pages of %s bytes\n' "$(($(stat -c %s "$db") / 1048576))" \
  "$(sqlite3 "$db" 'PRAGMA page_count')" "$(sqlite3 "$db" 'PRAGMA page_size')"
start=$(seconds)
"$build/bin/HttpLodes" --check --data-dir "$data"
echo "HttpLodes --check:    $(since "$start") s (exit 0: whole)"
start=$(seconds)
result=$(sqlite3 "$db" 'PRAGMA integrity_check(1)')
echo "integrity_check:      $(since "$start") s ($result)"
printf 'machine:              %s, %s cores, %s\n' \
  "$(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1)" "$(nproc)" \
  "$(df -T "$work" | awk 'NR == 2 { print $2 }') file system"
