#!/usr/bin/env bash
# Network-logger uploads and client reads across a rotation of the log store
# and the archive of the full file, beside the same load with archiving off.
#
# The real host with the router, LdxFinchw (C3SaveDB "Yes", as installed),
# the client API and the log store at its installed settings (MaxCount
# 100000, CompressBackup Yes, 7za /usr/bin/7za, SaveTags ALL), in a Release
# build. All that does the work shares two cores (BENCH_CPUS, default "0,1"):
# the host, the archiver it starts (which inherits them) and the load
# generators, which keep both cores busy throughout, as on a small server
# that is busy, where the archiver competes with the requests. Only the
# watcher that times the files and the archiver, and this script's polling,
# run on the other cores (when the machine has more).
#
# The log file is pre-filled before the host starts with the records that
# network-logger uploads leave (the router's record of the whole request, the
# logger plug-in's dump of its samples, the reply's header and content): four
# loggers whose temperature and humidity drift as a room's do, minute by
# minute, so the records compress as real ones do (7za makes them about an
# eighth), neither runs of one byte nor random bytes. Its uploads carry more
# samples than the live ones (a logger that was away for a while), so that
# the file holds about 390 MiB when its 100,000th row comes in, some 8 s into
# the load: a short calibration run first measures the rows a second the
# load adds and their size. A load that would add more than 90,000 rows in
# that lead gets a shorter one, so that the pre-fill keeps a tenth of the
# rows at least.
#
# The load: 4 network loggers, one connection each, uploading 1,000 samples
# per channel and post (each its next ones), and 4 client connections reading
# the latest state of every logger ("/api/latest/info/"), each sending its
# next request as soon as the last is answered. Two runs, on fresh data
# folders: compress Yes, then compress No. The window compared is, with
# compress Yes, from the rotation until the archive is complete (the
# numbered .db3 leaves the backup folder), at most [seconds after]; with
# compress No, as long from its rotation. "before" is the load before the
# rotation (after 2 s of warm-up).
#
# Prints for each run the uploads/s and reads/s in 5 s steps around the
# rotation, then a table: the records the log store dropped (summed from the
# host's console, which it writes at least at the stop), the rotations and
# archiver runs, how long the archive took (the 7za process' life, and the
# .db3's from its rotation until it is replaced by the .zip), and for both
# windows the throughput and the latencies: p50 and p99 of the requests, and
# the p50 by time (each request weighted by its length: a closed loop sends
# few requests while the host stalls, so the plain median hides a stall).
# Last, the ratios of the compress-Yes window to the compress-No one.
#
# The backup folder is beside the log file by default, on its file system.
# BENCH_BACKUP_DIR puts it on another one (a folder per run below it, removed
# after the run): a full file then waits beside the current file under its
# number and is copied across beside the writer. A slow backup disk, as a USB
# disk or a busy network share would be, comes from
#   bash ../shared/tools/slow-disk.sh up /tmp/slow 4G 50000000   (root: an
#   ext4 on a loop device whose writes the blkio write_bps_device rule holds
#   to 50 MB/s), then BENCH_BACKUP_DIR=/tmp/slow/mnt.
# The table gives how long the writer was held by the rotation: from its last
# commit into the full file (the numbered file's mtime) to the birth of the
# next current file; it must not grow with the backup disk's slowness. It also
# gives the largest backlog in the log folder, the most waiting files
# (LdxLog_<number>.db3 beside the current file) seen at once by the 50 ms
# polls and their MiB, and the longest wait; a line after it gives each
# waiting file's wait, from its rotation to its removal from the log folder.
# While the backup disk keeps up, the backlog is the one file being copied.
#
#   bash bench/log_archive_load.sh [seconds after the rotation, default 60] [seconds before it, default 8, at most]
#   BENCH_CPUS: the cores of the host and the load (default 0,1).
#   BENCH_BACKUP_DIR: a folder on another file system for the backup folders.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
after=${1:-60}
lead=${2:-8}
cpus=${BENCH_CPUS:-0,1}
target_mib=390
uploaders=4
readers=4
live_samples=1000
bash "$root/scripts/install-deps.sh" debian-packages.txt debian-packages-test.txt
source "$root/bench/bench_lib.sh"

build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLODESTAR_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target HttpLodes UpdateLdDb Switchyard LdxFinchw \
  LdxBrowser LdxComApi Journalix ManagerSettingsDefault log_archive_tool >/dev/null
bin="$build/bin"
tool="$bin/log_archive_tool"

make_work_dir
plugins="$work/plugins"
mkdir -p "$plugins"
cp "$bin/Switchyard.so" "$bin/LdxFinchw.so" "$bin/LdxBrowser.so" "$bin/LdxComApi.so" \
  "$bin/Journalix.so" "$plugins/"
: > "$plugins/Switchyard.ini"
# The watcher keeps off the measured cores when there is another one.
watch_cpus=$(python3 -c "
import os, sys
busy = set()
for part in sys.argv[1].split(','):
    a, _, b = part.partition('-')
    busy.update(range(int(a), int(b or a) + 1))
free = sorted(set(os.sched_getaffinity(0)) - busy)
print(','.join(map(str, free)))" "$cpus")

# Polls the backup folder, the log folder and the host's children every 50 ms
# until the stop file appears: when each file was first and last seen (and its
# size), for each waiting file its rotation (its ctime, which the rename sets,
# where that is earlier than its first sight) and the first poll that no longer
# finds it, the most waiting files seen at once and their bytes, and each
# archiver's life, nice value and CPU seconds.
cat > "$work/watch.py" <<'PY'
import ctypes, json, os, re, sys, time
host, backup, out, stop, limit = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], float(sys.argv[5])
log = os.path.dirname(backup) if len(sys.argv) < 7 else sys.argv[6]
tick = os.sysconf("SC_CLK_TCK")
files, procs = {}, {}
libc = ctypes.CDLL(None, use_errno=True)
def birth_ns(path):
    buf = ctypes.create_string_buffer(256)  # struct statx; stx_btime at 80
    if libc.statx(-100, path.encode(), 0, 0x800, buf) != 0:
        return None
    sec = int.from_bytes(buf.raw[80:88], "little", signed=True)
    return sec * 10**9 + int.from_bytes(buf.raw[88:92], "little")
current = os.path.join(log, "LdxLogCurrent.db3")
first_inode = os.stat(current).st_ino if os.path.exists(current) else None
hold = {}
waiting_name = re.compile(r"LdxLog_\d+\.db3")
backlog = {"files": 0, "bytes": 0}
def children(pid):
    found = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                found += f.read().split()
    except OSError:
        pass
    return found
end = time.time() + limit
while time.time() < end and not os.path.exists(stop):
    t = time.time()
    try:
        names = os.listdir(backup)
    except OSError:
        names = []
    try:
        waiting = ["log/" + n for n in os.listdir(log) if n.startswith("LdxLog_")] if log != backup else []
    except OSError:
        waiting = []
    here = []
    for name in names + waiting:
        try:
            st = os.stat(os.path.join(log, name[4:]) if name.startswith("log/") else os.path.join(backup, name))
        except OSError:
            continue
        entry = files.setdefault(name, {"first": t})
        entry["last"], entry["size"] = t, st.st_size
        if name.startswith("log/") and waiting_name.fullmatch(name[4:]):
            here.append(name)
            entry.setdefault("rotated", min(t, st.st_ctime_ns / 1e9))
        # The writer's last commit into the first full file.
        if name in ("LdxLog_0001.db3", "log/LdxLog_0001.db3") and "full_mtime" not in hold:
            hold["full_mtime"] = st.st_mtime_ns
    # The backlog in the log folder: waiting files at once, and their bytes.
    now = (len(here), sum(files[n]["size"] for n in here))
    if now > (backlog["files"], backlog["bytes"]):
        backlog.update(files=now[0], bytes=now[1], at=t)
    for name, entry in files.items():
        if "rotated" in entry and "gone" not in entry and name not in here:
            entry["gone"] = t
    if "next_birth" not in hold:
        try:
            if os.stat(current).st_ino != first_inode:
                hold["next_birth"] = birth_ns(current)
        except OSError:
            pass
    pending = children(host)
    while pending:
        pid = pending.pop()
        pending += children(pid)
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmdline = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if "7za" not in cmdline:
            continue
        entry = procs.setdefault(pid, {"first": t, "cmdline": cmdline})
        entry["last"] = t
        entry["nice"] = int(fields[16])
        entry["cpu"] = (int(fields[11]) + int(fields[12])) / tick
    time.sleep(0.05)
json.dump({"files": files, "procs": procs, "hold": hold, "backlog": backlog}, open(out, "w"))
PY

# backup_of <run folder>: its backup folder.
backup_of() {
  if [ -n "${BENCH_BACKUP_DIR:-}" ]; then echo "$BENCH_BACKUP_DIR/lodestar-bench-$(basename "$1")"
  else echo "$1/log/backup"; fi
}

# start_host <run folder> <compress Yes|No> <MaxCount> [log file to start
# with]: a data folder with its database and the log store's settings;
# sets host_pid and port.
start_host() {
  local dir=$1 compress=$2 max_count=$3 prefill=${4:-}
  local data="$dir/docs/Korvex Corp/HttpLodesSys"
  mkdir -p "$data/Database" "$dir/run"
  install -d -m 0700 "$dir/log"
  [ -z "$prefill" ] || install -m 0600 "$prefill" "$dir/log/LdxLogCurrent.db3"
  write_plugin_settings "$data" "$bin" Yes
  cat >> "$data/PluginSettings.txt" <<SETTINGS
Journalix-Save=Yes
Journalix-MaxCount=$max_count
Journalix-Dir=$dir/log
Journalix-BackupDir=$(backup_of "$dir")
Journalix-CompressBackup=$compress
Journalix-7za=/usr/bin/7za
Journalix-SaveTags=ALL
SETTINGS
  HOME="$dir" XDG_RUNTIME_DIR="$dir/run" XDG_DOCUMENTS_DIR="$dir/docs" "$bin/UpdateLdDb" >/dev/null
  HOME="$dir" XDG_RUNTIME_DIR="$dir/run" XDG_DOCUMENTS_DIR="$dir/docs" \
    taskset -c "$cpus" "$bin/HttpLodes" --plugin-dir "$plugins" --data-dir "$data" \
    --listen 127.0.0.1:0 --port-file "$dir/port" >"$dir/host.log" 2>&1 &
  host_pid=$!
  pids+=("$host_pid")
  port=$(wait_for_file "$dir/port")
}

# stop_host: a stop as the service manager sends it, which lets the log
# store write its queue and report what it dropped; a host that takes more
# than 2 minutes is killed.
stop_host() {
  kill -TERM "$host_pid" 2>/dev/null || true
  for _ in $(seq 1200); do kill -0 "$host_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$host_pid" 2>/dev/null; then
    echo "the host did not stop within 2 minutes; killed" >&2
    kill -KILL "$host_pid" 2>/dev/null || true
  fi
  wait "$host_pid" 2>/dev/null || true
}

# start_load <run folder> <seconds at most>: both loads, in the background.
start_load() {
  local dir=$1 seconds=$2
  taskset -c "$cpus" "$tool" load "$port" c3 "$uploaders" "$seconds" "$live_samples" "$dir/c3" &
  load_pids=($!)
  taskset -c "$cpus" "$tool" load "$port" read "$readers" "$seconds" 0 "$dir/read" &
  load_pids+=($!)
  pids+=("${load_pids[@]}")
}

usec() { echo "${EPOCHREALTIME/./}"; }

# From here on the script's own polling keeps off the measured cores too.
[ -z "$watch_cpus" ] || taskset -pc "$watch_cpus" $$ >/dev/null

# Calibration: the rows a second the load adds, and their size, on an empty
# log that does not rotate.
cal="$work/calibration"
cal_seconds=6
start_host "$cal" No 100000000
start_load "$cal" "$cal_seconds"
wait "${load_pids[@]}"
stop_host
live_rate=$(( ($(wc -l < "$cal/c3") * 4 + $(wc -l < "$cal/read") * 3) / cal_seconds ))
live_rows=$(sqlite3 "$cal/log/LdxLogCurrent.db3" "SELECT count(*) FROM log_table")
live_row_bytes=$(( $(stat -c %s "$cal/log/LdxLogCurrent.db3") / (live_rows > 0 ? live_rows : 1) ))
rm -rf "$cal" "$(backup_of "$cal")"

# The lead fits the load: the rows it adds in the lead leave a tenth of the
# 100,000 to the pre-fill at least, whose big uploads make up the size.
max_live=90000
if (( live_rate * lead > max_live )); then
  fitted=$(( max_live / live_rate ))
  (( fitted >= 1 )) || fitted=1
  echo "the load adds $live_rate rows/s: a ${fitted}s lead instead of ${lead}s"
  lead=$fitted
fi
# The pre-filled file: 100,000 rows less those the load adds in the lead
# time, about 390 MiB with the rows the load adds.
uploads=$(( (100000 - live_rate * lead) / 4 ))
# Only a load that fills the file within a second leaves no room.
[ "$uploads" -ge 250 ] || { echo "the load adds $live_rate rows/s: the file is full within 1 s" >&2; exit 1; }
live=$(( 100000 - uploads * 4 ))
fill_bytes=$(( target_mib * 1048576 - live * live_row_bytes ))
# An upload's records take about 10 bytes a sample (both channels) and 5 KB
# besides; a trial of 200 uploads corrects the estimate.
samples=$(( (fill_bytes / uploads - 5000) / 10 ))
"$tool" fill "$work/trial.db3" 200 "$samples"
trial_bytes=$(( $(stat -c %s "$work/trial.db3") / 200 ))
samples=$(( samples * (fill_bytes / uploads) / trial_bytes ))
rm -f "$work/trial.db3"
"$tool" fill "$work/prefill.db3" "$uploads" "$samples"
echo "load on cores $cpus: $uploaders loggers uploading $live_samples samples per channel," \
  "$readers clients reading; $live_rate log rows/s of $live_row_bytes bytes"
echo "log pre-filled: $((uploads * 4)) rows ($uploads uploads of $samples samples per channel)," \
  "$(( $(stat -c %s "$work/prefill.db3") / 1048576 )) MiB; the rotation comes about ${lead}s in"

# run_case <compress Yes|No> <seconds after the rotation, at most>
run_case() {
  local compress=$1 window=$2 dir="$work/$1"
  local backup
  backup=$(backup_of "$dir")
  local numbered="$backup/LdxLog_0001.db3"
  mkdir -p "$dir"
  rm -rf "$backup"
  start_host "$dir" "$compress" 100000 "$work/prefill.db3"
  python3 "$work/watch.py" "$host_pid" "$backup" "$dir/watch.json" "$dir/watch.stop" \
    $((lead * 4 + window + 900)) "$dir/log" &
  local watch_pid=$!
  pids+=("$watch_pid")
  usec > "$dir/start"
  start_load "$dir" $((lead * 4 + window))
  local rotated="" end
  for _ in $(seq $((lead * 40))); do
    if compgen -G "$backup/LdxLog_0001.*" >/dev/null || [ -e "$dir/log/LdxLog_0001.db3" ]; then
      rotated=$(usec)
      break
    fi
    sleep 0.1
  done
  if [ -n "$rotated" ]; then
    end=$(( rotated + window * 1000000 ))
    while [ "$(usec)" -lt "$end" ]; do
      # Archived: neither waiting nor numbered any more.
      [ "$compress" = Yes ] && [ ! -e "$numbered" ] && [ ! -e "$dir/log/LdxLog_0001.db3" ] && break
      sleep 0.1
    done
  else
    echo "compress $compress: no rotation within $((lead * 4)) s" >&2
  fi
  touch "$dir/c3.stop" "$dir/read.stop"
  wait "${load_pids[@]}"
  usec > "$dir/end"
  # The moves and the archive end before the stop (a stop would leave them
  # to the next start), within 3 minutes.
  for _ in $(seq 1800); do compgen -G "$dir/log/LdxLog_[0-9]*.db3" >/dev/null || break; sleep 0.1; done
  if [ "$compress" = Yes ]; then
    for _ in $(seq 1800); do [ -e "$numbered" ] || break; sleep 0.1; done
  fi
  stop_host
  touch "$dir/watch.stop"
  wait "$watch_pid"
  # An archiver a killed host left behind.
  python3 -c "
import json, os, signal, sys
for pid in json.load(open(sys.argv[1]))['procs']:
    try:
        if '$work' in open(f'/proc/{pid}/cmdline').read():
            os.kill(int(pid), signal.SIGTERM)
    except OSError:
        pass" "$dir/watch.json"
  [ -z "${BENCH_BACKUP_DIR:-}" ] || rm -rf "$backup"
}

# Sums up a run into <run folder>/summary.json; with a window length, uses
# it instead of the archive's.
cat > "$work/summary.py" <<'PY'
import json, re, sys
dir, compress = sys.argv[1], sys.argv[2]
fixed = float(sys.argv[3]) if len(sys.argv) > 3 else None
start = int(open(f"{dir}/start").read()) / 1e6
stop = int(open(f"{dir}/end").read()) / 1e6
watch = json.load(open(f"{dir}/watch.json"))
files, procs = watch["files"], watch["procs"]
s = {"compress": compress}
seen = [files[n]["first"] for n in ("log/LdxLog_0001.db3", "LdxLog_0001.db3", "LdxLog_0001.zip")
        if n in files]
rotation = min(seen) if seen else None
hold = watch.get("hold", {})
if hold.get("full_mtime") and hold.get("next_birth"):
    s["writer_held_ms"] = (hold["next_birth"] - hold["full_mtime"]) / 1e6
if "log/LdxLog_0001.db3" in files:
    s["waited_s"] = files["log/LdxLog_0001.db3"]["last"] - files["log/LdxLog_0001.db3"]["first"] + 0.05
s["rotation"] = rotation - start if rotation else None
# Each waiting file from its rotation until a poll no longer found it in the
# log folder (or, still there when the watcher stopped, until its last sight).
backlog = watch.get("backlog", {})
s["backlog_files"], s["backlog_mib"] = backlog.get("files", 0), backlog.get("bytes", 0) / 1048576
s["waits"] = {n[len("log/LdxLog_"):-len(".db3")]: (e.get("gone", e["last"] + 0.05) - e["rotated"], "gone" in e)
              for n, e in sorted(files.items()) if "rotated" in e}
full = files.get("LdxLog_0001.db3") or files.get("log/LdxLog_0001.db3")
s["file_mib"] = full["size"] / 1048576 if full else None
s["rotations"] = len({n.split("/")[-1].split(".")[0] for n in files if n.split("/")[-1].startswith("LdxLog_")})
first = [p for p in procs.values() if "LdxLog_0001" in p["cmdline"] and " a " in f" {p['cmdline']} "]
s["archivers"] = len(procs)
if first:
    p = first[0]
    s["archiver_life"] = p["last"] - p["first"] + 0.05
    s["archiver_nice"], s["archiver_cpu"] = p["nice"], p["cpu"]
    s["archiver_under_load"] = max(0.0, min(p["last"], stop) - p["first"])
if compress == "Yes" and "LdxLog_0001.db3" in files and "LdxLog_0001.zip" in files:
    s["db3_life"] = files["LdxLog_0001.db3"]["last"] - files["LdxLog_0001.db3"]["first"] + 0.05
    s["zip_mib"] = files["LdxLog_0001.zip"]["size"] / 1048576
if rotation:
    if fixed is not None:
        window = fixed
    else:
        done = files["LdxLog_0001.db3"]["last"] + 0.05 if "LdxLog_0001.db3" in files else stop
        window = min(done, stop) - rotation
    s["window"] = window
    s["window_cut"] = rotation + window > stop + 0.01
    windows = {"before": (start + 2 if rotation - start > 4 else start + 0.5, rotation),
               "during": (rotation, min(rotation + window, stop))}
else:
    windows = {"before": (start + 2, stop)}
text = open(f"{dir}/host.log", errors="replace").read()
s["dropped"] = sum(int(n) for n in re.findall(r"(\d+) records were dropped", text))
lines = {}
for line in text.splitlines():
    if "Journalix" in line:
        key = re.sub(r"^\S+ \S+ ", "", re.sub(r"\d+", "N", line))
        lines[key] = lines.get(key, 0) + 1
s["store_lines"] = lines
def stats(kind, a, b):
    rows = [l.split() for l in open(f"{dir}/{kind}")]
    inside = sorted(float(r[1]) for r in rows if a <= float(r[0]) < b and r[2] == "1")
    failed = sum(1 for r in rows if a <= float(r[0]) < b and r[2] != "1")
    if not inside or b <= a:
        return {"rate": 0, "p50": None, "p99": None, "failed": failed}
    pick = lambda q: inside[min(len(inside) - 1, int(q * len(inside)))]
    # Each request weighted by its own length: the latency a connection is
    # in at a random moment. A closed loop sends few requests while the host
    # stalls, so the plain median of the requests hides a stall; this does not.
    half, spent, by_time = sum(inside) / 2, 0.0, inside[-1]
    for ms in inside:
        spent += ms
        if spent >= half:
            by_time = ms
            break
    return {"rate": len(inside) / (b - a), "p50": pick(0.5), "p99": pick(0.99), "p50t": by_time,
            "failed": failed}
for name, (a, b) in windows.items():
    s[name] = {kind: stats(kind, a, b) for kind in ("c3", "read")}
# Per 5 s around the rotation: uploads/s and reads/s.
if rotation:
    ends = {k: [float(l.split()[0]) for l in open(f"{dir}/{k}") if l.split()[2] == "1"]
            for k in ("c3", "read")}
    timeline = []
    t = rotation - 5 * int((rotation - start) // 5)
    while t < stop:
        b = min(t + 5, stop)
        if b - t >= 1:
            counts = [sum(1 for e in ends[k] if t <= e < b) / (b - t) for k in ("c3", "read")]
            timeline.append((round(t - rotation), counts[0], counts[1]))
        t += 5
    s["timeline"] = timeline
json.dump(s, open(f"{dir}/summary.json", "w"))
print(f"compress {compress}: rotation {s['rotation'] or 0:.1f} s into the load; per 5 s from the "
      "rotation, uploads/s | reads/s:")
print("  " + "  ".join(f"{t:+d}s {u:.0f}|{r:.0f}" for t, u, r in s.get("timeline", [])))
for key, count in lines.items():
    print(f"  host: {key}" + (f"  (x{count})" if count > 1 else ""))
PY

run_case Yes "$after"
python3 "$work/summary.py" "$work/Yes" Yes
window=$(python3 -c "import json, sys; print(json.load(open(sys.argv[1])).get('window') or 0)" \
  "$work/Yes/summary.json")
run_case No "$(python3 -c "import math, sys; print(max(1, math.ceil(float(sys.argv[1]))))" "$window")"
python3 "$work/summary.py" "$work/No" No "$window"

python3 - "$work/Yes/summary.json" "$work/No/summary.json" <<'PY'
import json, sys
yes, no = (json.load(open(p)) for p in sys.argv[1:3])
def num(v, fmt="{:.1f}"):
    return "-" if v is None else fmt.format(v)
def both(key, fmt="{:.1f}"):
    return [num(r.get(key), fmt) for r in (yes, no)]
def pair(r, window, kind, key, fmt):
    return " | ".join(num(r.get(w, {}).get(kind, {}).get(key), fmt) for w in ("before", "during"))
rows = [
    ("records dropped", both("dropped", "{:d}")),
    ("log file at rotation, MiB", both("file_mib", "{:.0f}")),
    ("rotation, s into the load", both("rotation")),
    ("writer held by the rotation, ms", both("writer_held_ms", "{:.1f}")),
    ("file waiting beside the log, s", both("waited_s")),
    ("log folder backlog at most: files, MiB", [f"{r['backlog_files']}, {r['backlog_mib']:.0f}" for r in (yes, no)]),
    ("waiting files, longest wait s", [f"{len(r['waits'])}, " + num(max((w for w, _ in r["waits"].values()), default=None))
                                       for r in (yes, no)]),
    ("rotations, 7za runs", [f"{r['rotations']}, {r['archivers']}" for r in (yes, no)]),
    ("archive: 7za's life (under load), s", [num(yes.get("archiver_life")) + " (" +
                                             num(yes.get("archiver_under_load")) + ")", "-"]),
    ("archive: the .db3 until archived, s", both("db3_life")),
    ("archive: the .zip, MiB", both("zip_mib", "{:.0f}")),
    ("archive: 7za's CPU s, nice", [num(yes.get("archiver_cpu")) + ", " +
                                    num(yes.get("archiver_nice"), "{:d}"), "-"]),
    ("window compared, s", both("window")),
]
for kind, label in (("c3", "uploads"), ("read", "reads")):
    rows.append((f"{label}/s before | during", [pair(r, None, kind, "rate", "{:.0f}") for r in (yes, no)]))
    rows.append((f"{label} p50 ms before | during", [pair(r, None, kind, "p50", "{:.1f}") for r in (yes, no)]))
    rows.append((f"{label} p50 by time, ms before | during", [pair(r, None, kind, "p50t", "{:.1f}") for r in (yes, no)]))
    rows.append((f"{label} p99 ms before | during", [pair(r, None, kind, "p99", "{:.0f}") for r in (yes, no)]))
    rows.append((f"{label} failed before | during", [pair(r, None, kind, "failed", "{:d}") for r in (yes, no)]))
print()
print(f"{'':40} {'compress Yes':>18} {'compress No':>18}")
for label, (a, b) in rows:
    print(f"{label:40} {a:>18} {b:>18}")
if yes.get("window_cut"):
    print("(the archive outlasted the load: the window ends with the load)")
for r in (yes, no):
    if r["waits"]:
        print(f"compress {r['compress']}: each file's wait beside the log, from its rotation to its removal, s: " +
              ", ".join(f"{n} {w:.1f}" + ("" if gone else " (still there at the stop)")
                        for n, (w, gone) in r["waits"].items()))
print()
def ratio(kind, key):
    a = yes.get("during", {}).get(kind, {}).get(key)
    b = no.get("during", {}).get(kind, {}).get(key)
    return a / b if a is not None and b else None
for kind, label in (("c3", "uploads"), ("read", "reads")):
    r = ratio(kind, "rate")
    print(f"{label}/s during the archive / compress No: {num(r, '{:.2f}')} (aim: at least 0.5)")
    r, t = ratio(kind, "p50"), ratio(kind, "p50t")
    print(f"{label} p50 during the archive / compress No: {num(r, '{:.2f}')}, by time"
          f" {num(t, '{:.2f}')} (aim: at most 2)")
print(f"records dropped: {yes['dropped']} with compress Yes, {no['dropped']} with No (aim: 0)")
PY
