#!/usr/bin/env bash
# What a stop takes when the log disk is small and the backup disk slow: the
# data folder's Log/ on a tmpfs of 32 MiB, Journalix-BackupDir on an ext4
# whose writes are held to a rate (the slow-disk tool beside the repository:
# a loop device and a cgroup v1 blkio rule; root), compression off, so that
# the stop carries the files waiting in Log/ and the queue through the backup
# disk's speed.
#
# Each run lays out a fresh data folder (the installed settings, but for the
# log store's MaxCount, BackupDir and CompressBackup=No) with the Release
# programs in a program folder of its own, and starts the host as one of:
#   signal   scripts/run-server.sh (LODESTAR_PROGRAMS: nothing installed or
#            built), which execs the host: SIGTERM goes to the host, as a
#            service manager sends it;
#   manager  HttpLodesMng --headless --server 127.0.0.1:PORT from the program
#            folder, as scripts/run-manager.sh lays it out (a process group
#            of its own, as in a terminal of its own): SIGTERM goes to the
#            manager, which sends "halt" and kills the host 10.1 s later if
#            it has not ended;
#   pid1     the same manager as the first process of a PID namespace of
#            its own (unshare --pid --fork --mount-proc execs it), as a
#            container whose first program is scripts/run-manager.sh runs
#            it: pid 1 inside, so the host's LODESTAR_MANAGER_PID is 1;
#            SIGTERM to the manager; its end kills what is left inside;
#   group-term  the same manager, stopped by a SIGTERM to its process
#            group (the manager and the host at once), as a service manager
#            or `kill -- -PGID` stops it;
#   ctrl-c   the same manager, stopped as a Ctrl-C in its terminal stops it
#            when the host takes its SIGINT first: SIGINT to the host, 0.3 s
#            later to the manager's process group (the manager, the host,
#            the log monitor); the time to exit counts from the first. With
#            BENCH_CTRL_C_GAPS, each gap in turn (the table's stop reads
#            "ctrl-c+0.3"); a negative gap: the manager takes it first
#            (SIGINT to the manager alone, then the gap later the group);
#   flush    the same manager, with the installed MaxCount (not
#            BENCH_MAX_COUNTS) and CompressBackup=Yes, and uploads whose
#            samples are random (c3-random), so that the records hardly
#            compress and an archive is nearly as large as its file: after
#            the burst, the stop waits until an archive is being flushed (a
#            hidden .LdxLog_N.zip.partial-XXXXXX folder holds LdxLog_N.zip
#            and no 7za runs under the host; at most 600 s), then SIGTERM to
#            the manager as above;
#   host-term  the same manager, stopped by a SIGTERM to the host alone: the
#            host ends by itself and the manager starts it again; then
#            SIGTERM to the manager, which stops the new host as above;
#   beside   the host as in signal, beside a manager of the same user (the
#            same XDG_RUNTIME_DIR) for another data folder, fresh, started
#            headless without --server, so that it waits with no host of
#            its own; SIGTERM to the host;
#   hangup   the manager as the foreground job of an interactive shell (job
#            control on) that leads the session of a pseudo-terminal, as an
#            operator's terminal runs scripts/run-manager.sh; the stop: the
#            terminal closed (its master side), so the shell and the
#            foreground group get SIGHUP and the shell sends it on to its
#            jobs. What the terminal showed before it closed is the console;
#   hangup-nohup  the same with the manager under nohup (its console
#            nohup.out): after the close the programs must serve on (a burst
#            of 2 s, its answers counted too), then SIGTERM to the manager;
#   tostop   the manager on such a terminal after `stty tostop`, with Log/
#            meant to fill (a small BENCH_LOG_MIB), so that the log monitor,
#            a process group of its own, writes to the terminal; the stop:
#            a Ctrl-C typed into it (0x03 on the master side);
#   cut-start  a start that meets a copy an earlier stop cut short: before
#            the manager starts, a hidden .LdxLog_0001.db3.partial-XXXXXX of
#            2 MiB is written into the backup folder, unheld, its pages sent
#            on their way to the backup disk (sync_file_range, not waited
#            for), so that removing it waits for them: on a disk of 0.05
#            MB/s (rate 50000) some 40 s. No burst: once the host answers,
#            SIGTERM to the manager. The table's "listen s" is the time from
#            the manager's start until the host's port answers;
#   cut-start-stop  the same copy and start, the manager stopped (SIGTERM)
#            as soon as its host runs, before the host listens.
# Then a burst: 4 network loggers uploading BENCH_SAMPLES samples per
# channel and post for BENCH_BURST seconds (bench/log_archive_tool), each
# answered upload leaving 4 records; at its end, the stop.
#
# Prints a table: the time from the stop to the host's exit (host-term: the
# first host's); whether a SIGKILL ended the host (seen by `perf record` of
# signal:signal_generate, system-wide, with who sent it; "?" where perf
# cannot record) and whether the host said its last "stopped"; the records
# answered (4 an upload) and stored (rows counted over Log/ and the backup
# folder, archives included where no .db3 of their number is left; a
# waiting file whose copy in the backup folder holds the same bytes counted
# once); those the host said it lost (the queue's "records were dropped",
# at any time, and the stop's "stopped with N records"), and those lost
# unsaid; the files left waiting in Log/; the time from the stop to the
# manager's exit (host-term: from its SIGTERM) and whether a SIGKILL ended
# the log monitor (perf, else the manager's line of the kill). Then, for
# each run, how full Log/ was and the log monitor's state at the stop,
# every Journalix line the host said from the stop on, the manager's own
# lines and what its log monitor wrote (Log/Logwarden.log, on the same
# small tmpfs) from the stop on, but for the devices' lines; for flush, the
# archive being flushed at the stop and what the backup folder holds after
# it (hidden entries included).
#
#   bash bench/log_stop.sh [rates in bytes/s, default "3000000 5000000"]
#   BENCH_RUNS: runs of each case (default 2).
#   BENCH_KINDS: stops tried (default "signal manager"; also pid1,
#     group-term, ctrl-c, flush, host-term, beside, hangup, hangup-nohup,
#     tostop, cut-start, cut-start-stop).
#   BENCH_RANDOM: 1 for the load of flush in every kind: CompressBackup=Yes
#     and uploads of random samples (default 0).
#   BENCH_CTRL_C_GAPS: ctrl-c's seconds from the first SIGINT to the group's
#     (default 0.3; for example "-0.5 0.3 3").
#   BENCH_BUSY: busy loops started beside the runs (default 0), on the
#     cores the script is given: `taskset -c 6,7` with BENCH_BUSY=2 leaves
#     the programs 2 cores that two busy loops share.
#   BENCH_MAX_COUNTS: Journalix-MaxCount values (default "300 100000": files
#     of about 3 MB that rotate during the burst, and the installed one, at
#     which the file fills the log disk first).
#   BENCH_BURST: seconds of uploads (default 10); BENCH_SAMPLES (default 3000:
#     some 40 KB of records an upload, more than a 5 MB/s disk takes).
#   BENCH_LOG_MIB: the size of Log/'s tmpfs in MiB (default 32).
#   BENCH_STOP_WAIT: seconds a host is given to end after its stop (default
#     180; a host that carries its queue through a slow disk may need more).
#   BUILD_JOBS: build jobs (default 3).
# Every run is bounded: a host that has not ended BENCH_STOP_WAIT s after the
# stop is killed by the script (said in the table), a manager 30 s after its
# host.
# The host's lines from the stop on are stamped as they come (a tail of its
# console, to some 10 ms): the table's "last word" is the time from the log
# store's last line to the host's "stopped" (the rest of the host's stop:
# the store's object deleted, its library unloaded, the database's log
# emptied), "-" where either is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rates=${1:-"3000000 5000000"}
runs=${BENCH_RUNS:-2}
kinds=${BENCH_KINDS:-"signal manager"}
max_counts=${BENCH_MAX_COUNTS:-"300 100000"}
burst=${BENCH_BURST:-10}
samples=${BENCH_SAMPLES:-3000}
stop_wait=${BENCH_STOP_WAIT:-180}
log_mib=${BENCH_LOG_MIB:-32}
random_load=${BENCH_RANDOM:-0}
ctrl_c_gaps=${BENCH_CTRL_C_GAPS:-0.3}
busy=${BENCH_BUSY:-0}
for kind in $kinds; do
  case $kind in
    signal | manager | pid1 | group-term | ctrl-c | flush | host-term | beside | hangup | \
      hangup-nohup | tostop | cut-start | cut-start-stop) ;;
    *)
      echo "log_stop.sh: no stop \"$kind\" (signal, manager, pid1, group-term, ctrl-c, flush," \
        "host-term, beside, hangup, hangup-nohup, tostop, cut-start, cut-start-stop)" >&2
      exit 2
      ;;
  esac
done
slow_tool="$root/../shared/tools/slow-disk.sh"
[ "$(id -u)" -eq 0 ] || { echo "log_stop.sh: root only (tmpfs, loop device, blkio rule)" >&2; exit 1; }
[ -f "$slow_tool" ] || { echo "log_stop.sh: the slow-disk tool is not at $slow_tool" >&2; exit 1; }
[ -w /sys/fs/cgroup/blkio/blkio.throttle.write_bps_device ] ||
  { echo "log_stop.sh: no cgroup v1 blkio throttle here" >&2; exit 1; }
source "$root/bench/bench_lib.sh"
bash "$root/scripts/install-deps.sh" debian-packages.txt debian-packages-test.txt

build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLODESTAR_BENCH=ON >/dev/null
cmake --build "$build" -j "${BUILD_JOBS:-3}" --target HttpLodesMng Logwarden HttpLodes UpdateLdDb \
  Switchyard LdxKestrel LdxFinchw LdxComApi LdxBrowser Journalix Mailprobe ManagerSettingsDefault \
  log_archive_tool >/dev/null
bin="$build/bin"
tool="$bin/log_archive_tool"

make_work_dir
mounts=()
slow="$work/slow"
# The processes first (their files are on the mounts), then the mounts.
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  for mount in "${mounts[@]}"; do umount "$mount" 2>/dev/null || true; done
  [ ! -e "$slow/loop" ] || bash "$slow_tool" down "$slow" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
start_cpu_load "$busy"

# The program folder, as the run commands use the build's: the manager, the
# host and their programs, the plug-ins (the host's own folder is its plug-in
# folder), the installed settings, the route file beside the router.
prog="$work/program"
mkdir -p "$prog"
cp -r "$bin"/{HttpLodesMng,Logwarden,HttpLodes,UpdateLdDb,Mailprobe,Manager_Settings_Default.dat} \
  "$bin"/{TextCatalogue.txt,Version.txt,plugin} "$bin"/{Switchyard,LdxKestrel,LdxFinchw}.so \
  "$bin"/{LdxComApi,LdxBrowser,Journalix}.so "$prog/"
cp "$root/data/Switchyard.ini" "$prog/"
installed_max_count=$(sed -n 's/^Journalix-MaxCount=//p' "$prog/plugin/PluginSettings.txt")

first_rate=${rates%% *}
bash "$slow_tool" up "$slow" 2G "$first_rate" >/dev/null

perf_ok=
if command -v perf >/dev/null && perf record -q -e signal:signal_generate -a -o "$work/probe.data" \
  true >/dev/null 2>&1; then
  perf_ok=1
fi
rm -f "$work/probe.data"

# The terminal of the hangup, hangup-nohup and tostop runs: a
# pseudo-terminal whose session an interactive shell leads (no start files,
# no line editing, job control on), started in <folder> with the stop
# signals at their defaults (a background job of this script has SIGINT
# ignored). It types each command once the shell shows its prompt and keeps
# what the terminal shows in <transcript> (without carriage returns).
# SIGUSR2 types a Ctrl-C; SIGUSR1 closes the master side, which hangs the
# terminal up; it then waits for the shell to end (30 s, then SIGKILL).
#   python3 terminal.py <folder> <transcript> <shell pid file> <command>...
cat > "$work/terminal.py" <<'PYTHON'
import fcntl, os, pty, select, signal, sys, termios, time

folder, transcript, pid_file = sys.argv[1:4]
commands = [c.encode() + b"\n" for c in sys.argv[4:]]
master, slave = pty.openpty()
shell = os.fork()
if shell == 0:
    os.close(master)
    os.setsid()
    fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
    for fd in (0, 1, 2):
        os.dup2(slave, fd)
    os.close(slave)
    os.chdir(folder)
    for number in (signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE,
                   signal.SIGTSTP, signal.SIGTTIN, signal.SIGTTOU, signal.SIGXFSZ):
        signal.signal(number, signal.SIG_DFL)
    os.execvpe("bash", ["bash", "--norc", "--noprofile", "--noediting", "-i"],
               dict(os.environ, PS1="term$ ", TERM="dumb"))
os.close(slave)
with open(pid_file + ".tmp", "w") as f:
    f.write(str(shell))
os.rename(pid_file + ".tmp", pid_file)
asked = []
signal.signal(signal.SIGUSR1, lambda *_: asked.append("close"))
signal.signal(signal.SIGUSR2, lambda *_: asked.append("ctrl-c"))
shown = b""
with open(transcript, "ab", buffering=0) as out:
    while master is not None:
        while asked:
            if asked.pop(0) == "ctrl-c":
                os.write(master, b"\x03")
            else:
                os.close(master)
                master = None
                break
        if master is None:
            break
        if commands and shown.endswith(b"term$ "):
            os.write(master, commands.pop(0))
            shown = b""
        if not select.select([master], [], [], 0.1)[0]:
            continue
        try:
            data = os.read(master, 65536)
        except OSError:  # no one holds the terminal any more
            data = b""
        if not data:
            os.close(master)
            master = None
            break
        data = data.replace(b"\r", b"")
        out.write(data)
        shown = (shown + data)[-64:]
deadline = time.monotonic() + 30
while os.waitpid(shell, os.WNOHANG) == (0, 0):
    if time.monotonic() > deadline:
        os.kill(shell, signal.SIGKILL)
        os.waitpid(shell, 0)
        break
    time.sleep(0.05)
PYTHON

seconds() { date +%s.%N; }
# killed_by <perf data> <pid>: who sent the process a SIGKILL ("no" for
# none), from what perf recorded.
killed_by() {
  local by
  by=$(perf script -i "$1" -F comm,event,trace 2>/dev/null |
    awk -v pid="pid=$2" '$0 ~ ("signal_generate: sig=9 .* " pid " ") { print $1; exit }')
  if [ -n "$by" ]; then echo "by $by"; else echo no; fi
}
# gone <pid>: true once the process has ended (a child not reaped yet has).
gone() {
  ! kill -0 "$1" 2>/dev/null || [ "$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)" = Z ]
}
# stamp <file> <offset>: the lines added to a file from an offset on, each
# after the time it was seen (s since the epoch), until killed.
stamp() {
  exec python3 -u -c '
import sys, time
f = open(sys.argv[1], "rb")
f.seek(int(sys.argv[2]))
rest = b""
while True:
    chunk = f.read()
    if not chunk:
        time.sleep(0.005)
        continue
    seen = time.time()
    *lines, rest = (rest + chunk).split(b"\n")
    for line in lines:
        print("%.3f %s" % (seen, line.decode("utf-8", "replace")))
' "$1" "$2"
}
# answers <port>: true once something listens on the port.
answers() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
# lay_cut_copy <backup folder>: leaves there what a stop cut short leaves
# (a hidden copy of 2 MiB, held by no one) with its pages still on their way
# to the disk: their writeback begun, not waited for, the file closed.
lay_cut_copy() {
  local copy
  copy=$(mktemp -u "$1/.LdxLog_0001.db3.partial-XXXXXX")
  head -c 2M /dev/urandom >"$copy"
  python3 -c '
import ctypes, os, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
if ctypes.CDLL(None).sync_file_range(fd, ctypes.c_longlong(0), ctypes.c_longlong(0), 2) != 0:
    sys.exit("sync_file_range failed")
os.close(fd)
' "$copy"
  echo "${copy#"$1"/}"
}
free_port() {
  python3 -c "import socket; s = socket.socket(); s.bind(('127.0.0.1', 0)); print(s.getsockname()[1])"
}
# rows <file>: the rows of a log file (a hot journal a kill left is rolled
# back first, as the store's next start would).
rows() { sqlite3 "$1" "SELECT count(*) FROM log_table" 2>/dev/null || echo 0; }
# archive_rows <archive>: the rows of the log file an archive holds.
archive_rows() {
  local out="$work/unpacked"
  rm -rf "$out"
  mkdir -p "$out"
  7za e -y -o"$out" "$1" >/dev/null 2>&1 || true
  local file n=0
  for file in "$out"/*.db3; do [ -f "$file" ] && n=$((n + $(rows "$file"))); done
  rm -rf "$out"
  echo "$n"
}
# flushing <backup folder> <host>: prints the archive under way in a hidden
# folder once 7za, which wrote it, has ended (the log store flushes it
# then), and its size. The archive first: one found before 7za is seen gone
# is whole.
flushing() {
  local archive
  for archive in "$1"/.LdxLog_*.zip.partial-*/LdxLog_*.zip; do
    [ -f "$archive" ] || continue
    pgrep -P "$2" -x 7za >/dev/null && return 1
    echo "${archive#"$1"/} ($(stat -c %s "$archive" 2>/dev/null || echo "?") bytes)"
    return 0
  done
  return 1
}

# run_case <rate> <kind> <MaxCount> <run> [<ctrl-c's gap>]: one run;
# appends its row to $work/table and its lines to $work/lines.
run_case() {
  local rate=$1 kind=$2 max_count=$3 run=$4 gap=${5:-}
  local label=$kind
  [ -z "$gap" ] || label=$kind$([ "${gap#-}" != "$gap" ] || echo +)$gap
  local id="$label-$rate-$max_count-$run"
  local dir="$work/$id"
  local docs="$dir/docs"
  local data="$docs/Korvex Corp/HttpLodesSys"
  local backup="$slow/mnt/$id"
  mkdir -p "$data/Database/Backup" "$data/mltmp" "$data/Log" "$dir/run"
  mount -t tmpfs -o "size=${log_mib}m,mode=0700" tmpfs "$data/Log"
  mounts+=("$data/Log")
  install -m 0600 "$bin/Manager_Settings_Default.dat" "$data/Manager_Settings.dat"
  local compress=No load=c3
  [ "$kind" != flush ] && [ "$random_load" != 1 ] || { compress=Yes; load=c3-random; }
  sed -e "s|^Journalix-MaxCount=.*|Journalix-MaxCount=$max_count|" \
    -e "s|^Journalix-BackupDir=.*|Journalix-BackupDir=$backup|" \
    -e "s|^Journalix-CompressBackup=.*|Journalix-CompressBackup=$compress|" \
    "$prog/plugin/PluginSettings.txt" > "$data/PluginSettings.txt"
  chmod 0600 "$data/PluginSettings.txt"
  local console="$dir/console" port host manager= monitor= term= shell= other= other_console=
  local launcher= cut_copy= started= listened= host_seen=
  # cut-start-stop stops the manager as soon as its host runs: the kills'
  # record and the console's stamps begin before the start.
  local perf_pid= offset=0 start stamp_pid=
  if [ -n "$perf_ok" ]; then
    perf record -q -e signal:signal_generate --filter 'sig == 9' -a -o "$dir/perf.data" \
      >/dev/null 2>&1 &
    perf_pid=$!
    pids+=("$perf_pid")
  fi
  if [ "$kind" = cut-start-stop ]; then
    : >"$console"
    stamp "$console" 0 >"$dir/stamped" &
    stamp_pid=$!
    pids+=("$stamp_pid")
  fi
  local env=(HOME="$dir" XDG_RUNTIME_DIR="$dir/run" XDG_DOCUMENTS_DIR="$docs")
  case $kind in
    signal | beside)
      if [ "$kind" = beside ]; then
        # The other folder's manager, of the same user: the same runtime
        # folder, another documents folder, nothing laid out, no --server.
        other_console="$dir/other-console"
        mkdir -p "$dir/other-docs"
        env --default-signal=INT HOME="$dir" XDG_RUNTIME_DIR="$dir/run" \
          XDG_DOCUMENTS_DIR="$dir/other-docs" setsid "$prog/HttpLodesMng" --headless \
          >"$other_console" 2>&1 </dev/null &
        other=$!
        pids+=("$other")
        for _ in $(seq 600); do grep -q "waits for --server" "$other_console" && break; sleep 0.1; done
        grep -q "waits for --server" "$other_console" ||
          { echo "$id: the other manager does not wait; its console:" >&2; cat "$other_console" >&2; exit 1; }
        local other_monitor
        other_monitor=$(pgrep -P "$other" -x Logwarden || true)
        [ -z "$other_monitor" ] || pids+=("$other_monitor")
      fi
      env "${env[@]}" LODESTAR_PROGRAMS="$prog" bash "$root/scripts/run-server.sh" \
        --listen 127.0.0.1:0 --port-file "$dir/port" >"$console" 2>&1 </dev/null &
      host=$!
      pids+=("$host")
      port=$(wait_for_file "$dir/port")
      ;;
    hangup | hangup-nohup | tostop)
      port=$(free_port)
      local commands=()
      [ "$kind" != tostop ] || commands+=("stty tostop")
      local command
      printf -v command '%q --headless --server 127.0.0.1:%s' "$prog/HttpLodesMng" "$port"
      # nohup writes the programs' lines to nohup.out in the shell's folder.
      [ "$kind" != hangup-nohup ] || command="nohup $command"
      commands+=("$command")
      env "${env[@]}" python3 "$work/terminal.py" "$dir" "$dir/term" "$dir/shell" "${commands[@]}" &
      term=$!
      pids+=("$term")
      shell=$(wait_for_file "$dir/shell")
      pids+=("$shell")
      [ "$kind" = hangup-nohup ] && console="$dir/nohup.out" || console="$dir/term"
      for _ in $(seq 600); do
        [ -n "$manager" ] || manager=$(pgrep -P "$shell" -x HttpLodesMng || true)
        [ -f "$console" ] && grep -q "INFO listening on" "$console" && break
        sleep 0.1
      done
      [ -n "$manager" ] || { echo "$id: the shell started no manager; the terminal:" >&2; cat "$dir/term" >&2; exit 1; }
      pids+=("$manager")
      ;;
    *)
      port=$(free_port)
      if [ "$kind" = cut-start ] || [ "$kind" = cut-start-stop ]; then
        mkdir -p "$backup"
        cut_copy=$(lay_cut_copy "$backup")
      fi
      started=$(seconds)
      if [ "$kind" = pid1 ]; then
        # unshare forks the namespace's first process, which execs the
        # manager, as a container's runtime execs its first program.
        env --default-signal=INT "${env[@]}" unshare --pid --fork --mount-proc \
          "$prog/HttpLodesMng" --headless --server "127.0.0.1:$port" >"$console" 2>&1 </dev/null &
        launcher=$!
        pids+=("$launcher")
        for _ in $(seq 100); do
          manager=$(pgrep -P "$launcher" -x HttpLodesMng || true)
          [ -z "$manager" ] || break
          sleep 0.05
        done
        [ -n "$manager" ] || { echo "$id: unshare started no manager" >&2; cat "$console" >&2; exit 1; }
        pids+=("$manager")
        [ "$(awk '/^NSpid:/ { print $NF }' "/proc/$manager/status")" = 1 ] ||
          { echo "$id: the manager is not its namespace's pid 1" >&2; exit 1; }
      else
        # setsid execs the manager (a background job is no group's leader);
        # SIGINT back at its default, which a script's background job is not.
        env --default-signal=INT "${env[@]}" setsid "$prog/HttpLodesMng" --headless \
          --server "127.0.0.1:$port" >"$console" 2>&1 </dev/null &
        manager=$!
        pids+=("$manager")
        # setsid may not have run yet when the shell goes on.
        for _ in $(seq 50); do
          [ "$(ps -o pgid= -p "$manager" | tr -d ' ')" = "$manager" ] && break
          sleep 0.1
        done
        [ "$(ps -o pgid= -p "$manager" | tr -d ' ')" = "$manager" ] ||
          { echo "$id: the manager leads no process group of its own" >&2; exit 1; }
      fi
      if [ "$kind" = cut-start-stop ]; then
        # Stopped as soon as the host runs: no wait for it to listen.
        for _ in $(seq 12000); do
          if pgrep -P "$manager" -x HttpLodes >/dev/null; then
            start=$(seconds)
            kill -TERM "$manager"
            host_seen=1
            break
          fi
          gone "$manager" && break
          sleep 0.01
        done
      else
        # A start that waits for a slow disk may take long; bounded all the same.
        local looked=$SECONDS
        while ((SECONDS - looked < stop_wait)); do
          answers "$port" && { listened=$(seconds); break; }
          gone "$manager" && break
          sleep 0.02
        done
        for _ in $(seq 600); do grep -q "INFO listening on" "$console" && break; sleep 0.1; done
      fi
      ;;
  esac
  if [ -n "$manager" ]; then
    host=$(pgrep -P "$manager" -x HttpLodes || true)
    [ -n "$host" ] || { echo "$id: the manager started no host; its console:" >&2; cat "$console" >&2; exit 1; }
    pids+=("$host")
    # The log monitor too: one the manager leaves behind is stopped at the end.
    monitor=$(pgrep -P "$manager" -x Logwarden || true)
    [ -z "$monitor" ] || pids+=("$monitor")
  fi

  case $kind in
    cut-start | cut-start-stop) : >"$dir/c3" ;;
    *) "$tool" load "$port" "$load" 4 "$burst" "$samples" "$dir/c3" ;;
  esac

  local flushed= flush_seen=
  if [ "$kind" = flush ]; then
    local burst_end
    burst_end=$(seconds)
    local looked=$SECONDS
    while ((SECONDS - looked < 600)); do
      flushed=$(flushing "$backup" "$host") && break
      sleep 0.05
    done
    flush_seen=$(awk -v a="$burst_end" -v b="$(seconds)" 'BEGIN { printf "%.1f", b - a }')
  fi

  # What the terminal's close left running, and whether it serves: a short
  # burst of one logger, its answers counted with the others.
  local served_on=
  if [ "$kind" = hangup-nohup ]; then
    kill -USR1 "$term"
    wait "$term" 2>/dev/null || true
    term=
    if kill -0 "$manager" 2>/dev/null && kill -0 "$host" 2>/dev/null; then
      "$tool" load "$port" c3 1 2 "$samples" "$dir/c3-after"
      served_on="the manager and the host ran on after the close;"
      served_on+=" uploads answered after it: $(awk '$3 == 1' "$dir/c3-after" | wc -l)"
    else
      served_on="after the close: manager $(kill -0 "$manager" 2>/dev/null && echo running || echo gone)"
      served_on+=", host $(kill -0 "$host" 2>/dev/null && echo running || echo gone)"
    fi
  fi
  local monitor_state=- log_use=-
  [ -z "$monitor" ] || monitor_state=$(ps -o stat= -p "$monitor" 2>/dev/null || echo gone)
  log_use=$(df --output=used,size -B 1K "$data/Log" | awk 'NR == 2 { print $1 " of " $2 " KiB" }')

  # The stop.
  if [ -z "$host_seen" ]; then
    offset=$(stat -c %s "$console")
    stamp "$console" "$offset" >"$dir/stamped" &
    stamp_pid=$!
    pids+=("$stamp_pid")
    start=$(seconds)
  fi
  case $kind in
    cut-start-stop) ;;
    signal | beside | host-term) kill -TERM "$host" ;;
    ctrl-c)
      if [ "${gap#-}" = "$gap" ]; then kill -INT "$host"; else kill -INT "$manager"; fi
      sleep "${gap#-}"
      kill -INT -- "-$manager"
      ;;
    group-term) kill -TERM -- "-$manager" ;;
    hangup) kill -USR1 "$term" ;;
    tostop) kill -USR2 "$term" ;;
    *) kill -TERM "$manager" ;;
  esac
  local ended= waited=$SECONDS
  while ((SECONDS - waited < stop_wait)); do
    gone "$host" && { ended=$(seconds); break; }
    sleep 0.01
  done
  local status=-
  local script_killed=
  if [ -z "$ended" ]; then
    script_killed=1
    kill -KILL "$host" 2>/dev/null || true
  fi
  local took
  took=$(awk -v a="$start" -v b="${ended:-$(seconds)}" 'BEGIN { printf "%.1f", b - a }')
  # host-term: the manager starts the host again; then the manager's
  # SIGTERM stops it as in manager.
  local second= second_ended= manager_stop=$start
  if [ "$kind" = host-term ]; then
    for _ in $(seq 600); do
      # Not the first, which may wait to be reaped.
      second=$(pgrep -P "$manager" -x HttpLodes | grep -vx "$host" || true)
      [ -z "$second" ] || break
      sleep 0.1
    done
    if [ -n "$second" ]; then
      pids+=("$second")
      for _ in $(seq 600); do
        [ "$(grep -c "INFO listening on" "$console")" -ge 2 ] && break
        sleep 0.1
      done
    fi
    manager_stop=$(seconds)
    kill -TERM "$manager"
    if [ -n "$second" ]; then
      waited=$SECONDS
      while ((SECONDS - waited < stop_wait)); do
        gone "$second" && { second_ended=$(seconds); break; }
        sleep 0.01
      done
      [ -n "$second_ended" ] || kill -KILL "$second" 2>/dev/null || true
    fi
  fi
  local manager_ended=
  case $kind in
    signal | beside)
      status=0
      wait "$host" 2>/dev/null || status=$?
      ;;
    *)
      for _ in $(seq 3000); do gone "$manager" && { manager_ended=$(seconds); break; }; sleep 0.01; done
      [ -n "$manager_ended" ] || kill -KILL "$manager" 2>/dev/null || true
      wait "$manager" 2>/dev/null || true
      [ -z "$launcher" ] || wait "$launcher" 2>/dev/null || true
      ;;
  esac
  if [ -n "$other" ]; then
    kill -TERM "$other" 2>/dev/null || true
    for _ in $(seq 300); do gone "$other" && break; sleep 0.1; done
    kill -KILL "$other" 2>/dev/null || true
    wait "$other" 2>/dev/null || true
  fi
  # The terminal left after a Ctrl-C is closed too; its shell ends with it.
  if [ -n "$term" ]; then
    kill -USR1 "$term" 2>/dev/null || true
    wait "$term" 2>/dev/null || true
  fi
  local manager_took=-
  [ -z "$manager_ended" ] ||
    manager_took=$(awk -v a="$manager_stop" -v b="$manager_ended" 'BEGIN { printf "%.1f", b - a }')

  local killed="?" monitor_killed=- second_killed="?"
  if [ -n "$perf_pid" ]; then
    kill -INT "$perf_pid" 2>/dev/null || true
    wait "$perf_pid" 2>/dev/null || true
    killed=$(killed_by "$dir/perf.data" "$host")
    [ -z "$monitor" ] || monitor_killed=$(killed_by "$dir/perf.data" "$monitor")
    [ -z "$second" ] || second_killed=$(killed_by "$dir/perf.data" "$second")
  else
    case $kind in
      signal | beside) [ "$status" = 137 ] && killed=yes || killed=no ;;
      *) grep -q "the server (HttpLodes) did not end" "$console" && killed="yes (said)" || killed=no ;;
    esac
    if [ -n "$monitor" ]; then
      monitor_killed=no
      grep -q "the log monitor (Logwarden) did not end" "$console" "$data/Log/Logwarden.log" \
        2>/dev/null && monitor_killed="yes (said)"
    fi
  fi
  [ -z "$script_killed" ] || killed="by this script ($stop_wait s)"
  local said_stopped=no
  tail -c +"$((offset + 1))" "$console" | grep -q " INFO stopped$" && said_stopped=yes
  sleep 0.1
  kill "$stamp_pid" 2>/dev/null || true
  wait "$stamp_pid" 2>/dev/null || true
  local last_word
  last_word=$(awk '/ Journalix: / { line = $1 } / INFO stopped$/ { done = $1 }
    END { if (line != "" && done != "") printf "%.2f", done - line; else print "-" }' "$dir/stamped")

  # Records: answered, stored, said lost.
  local answered failed
  answered=$(cat "$dir"/c3* | awk '$3 == 1' | wc -l)
  failed=$(cat "$dir"/c3* | awk '$3 != 1' | wc -l)
  local stored=0 waiting=0 twice=0 file name
  for file in "$data/Log"/LdxLogCurrent.db3 "$data/Log"/LdxLog_[0-9]*.db3 "$backup"/LdxLog_[0-9]*.db3; do
    [ -f "$file" ] || continue
    name=$(basename "$file")
    if [ "$(dirname "$file")" = "$data/Log" ] && [ "$name" != LdxLogCurrent.db3 ]; then
      waiting=$((waiting + 1))
      if [ -f "$backup/$name" ] && cmp -s "$file" "$backup/$name"; then
        twice=$((twice + 1))
        continue
      fi
    fi
    stored=$((stored + $(rows "$file")))
  done
  # An archive in place whose .db3 is left holds that file's records again.
  for file in "$backup"/LdxLog_[0-9]*.zip; do
    [ -f "$file" ] || continue
    name=$(basename "$file" .zip).db3
    [ -f "$backup/$name" ] || [ -f "$data/Log/$name" ] || stored=$((stored + $(archive_rows "$file")))
  done
  local dropped stopped_with
  dropped=$(grep -o "[0-9]* records were dropped" "$console" || true)
  dropped=$(echo "$dropped" | awk '{ s += $1 } END { print s + 0 }')
  stopped_with=$(grep -o "stopped with [0-9]* records" "$console" || true)
  stopped_with=$(echo "$stopped_with" | awk '{ s += $3 } END { print s + 0 }')
  local unsaid=$((answered * 4 - stored - dropped - stopped_with))
  local listen_took=-
  [ -z "$listened" ] ||
    listen_took=$(awk -v a="$started" -v b="$listened" 'BEGIN { printf "%.1f", b - a }')
  local copy_left=-
  [ -z "$cut_copy" ] || { [ -e "$backup/$cut_copy" ] && copy_left=yes || copy_left=no; }

  printf '%-14s %5s MB/s %9s %4s %8s %9s %9s %-26s %-8s %8s %8s %8s %8s %8s %8s %9s %-20s\n' \
    "$label" "$(awk -v r="$rate" 'BEGIN { print r / 1e6 }')" "$max_count" "$run" "$listen_took" "$took" \
    "$last_word" "$killed" "$said_stopped" "$((answered * 4))" "$stored" "$dropped" \
    "$stopped_with" "$unsaid" "$waiting/$twice" "$manager_took" "$monitor_killed" >> "$work/table"
  {
    echo "== $id: stop at $(date -d "@${start%.*}" +%T), host ended after $took s" \
      "(exit status ${status}; uploads answered $answered, failed $failed)"
    echo "-- Log/ at the stop: $log_use; the log monitor's state: $monitor_state"
    [ -z "$served_on" ] || echo "-- $served_on"
    # A kill the host outlives (it waits in the kernel) ends it late.
    awk -v a="$start" '/the server \(HttpLodes\) did not end/ {
      printf "-- the manager said it killed the host %.1f s after the stop\n", $1 - a; exit }' "$dir/stamped"
    if [ -n "$cut_copy" ]; then
      echo "-- the cut copy $cut_copy laid before the start; left in the backup folder after the" \
        "stop: $copy_left; $([ -n "$listened" ] && echo "the host answered $listen_took s after the start" ||
          echo "the stop came $(awk -v a="$started" -v b="$start" 'BEGIN { printf "%.2f", b - a }') s" \
            "after the manager's start")"
      awk -v a="$start" '/ INFO listening on / {
        printf "-- the host said it listens %.2f s after the stop\n", $1 - a; exit }' "$dir/stamped"
    fi
    if [ "$kind" = host-term ]; then
      if [ -n "$second" ]; then
        local second_took
        second_took=$(awk -v a="$manager_stop" -v b="${second_ended:-$(seconds)}" \
          'BEGIN { printf "%.1f", b - a }')
        [ -n "$second_ended" ] || second_killed="by this script ($stop_wait s)"
        echo "-- the host the manager started again ended $second_took s after the manager's" \
          "SIGTERM; SIGKILL: $second_killed"
      else
        echo "-- the manager started no host again within 60 s"
      fi
    fi
    if [ "$kind" = flush ]; then
      if [ -n "$flushed" ]; then
        echo "-- the archive being flushed at the stop, $flush_seen s after the burst: $flushed"
      else
        echo "-- no archive was being flushed $flush_seen s after the burst; stopped all the same"
      fi
    fi
    # A start that meets a cut copy: its lines from the start on.
    local from=$offset
    [ -z "$cut_copy" ] || from=0
    tail -c +"$((from + 1))" "$console" |
      grep -a "Journalix\|^HttpLodesMng\| INFO stopped$\|halt\|SIGINT\|SIGTERM\|SIGHUP\|listening" || true
    [ -z "$other_console" ] || grep -a "^HttpLodesMng" "$other_console" | sed 's/^/other manager: /' || true
    if [ -f "$data/Log/Logwarden.log" ]; then
      # Its lines of no device: the manager's and the host's own.
      echo "-- Logwarden.log from the stop on:"
      awk -F '\t' -v t="$(date -d "@${start%.*}" '+%Y-%m-%d %H:%M:%S')" '$1 >= t && $3 == 0' \
        "$data/Log/Logwarden.log"
    fi
    if [ "$kind" = flush ]; then
      echo "-- the backup folder after the stop:"
      (cd "$backup" && find . -mindepth 1 -printf '%P %s\n' | sort)
    fi
  } >> "$work/lines"

  umount "$data/Log"
  unset 'mounts[-1]'
  rm -rf "$dir" "$backup"
  sync -f "$slow/mnt"
}

: > "$work/table"
: > "$work/lines"
for rate in $rates; do
  bash "$slow_tool" rate "$slow" "$rate"
  for max_count in $max_counts; do
    for kind in $kinds; do
      [ "$kind" != flush ] || continue
      for ((run = 1; run <= runs; run++)); do
        if [ "$kind" = ctrl-c ]; then
          for gap in $ctrl_c_gaps; do run_case "$rate" "$kind" "$max_count" "$run" "$gap"; done
        else
          run_case "$rate" "$kind" "$max_count" "$run"
        fi
      done
    done
  done
  for kind in $kinds; do
    [ "$kind" = flush ] || continue
    for ((run = 1; run <= runs; run++)); do
      run_case "$rate" flush "$installed_max_count" "$run"
    done
  done
done

settings="compression off (flush: on, random samples)"
[ "$random_load" != 1 ] || settings="compression on, random samples"
[ "$busy" = 0 ] || settings+="; $busy busy loops beside, on cores $(taskset -pc $$ | sed 's/.*: //')"
echo "Log/ on a ${log_mib} MiB tmpfs, the backup folder on a throttled ext4; a burst of ${burst} s," \
  "4 loggers of $samples samples per channel; $settings"
printf '%-14s %10s %9s %4s %8s %9s %9s %-26s %-8s %8s %8s %8s %8s %8s %8s %9s %-20s\n' stop \
  "backup" MaxCount run "listen s" "to exit s" "last word" "SIGKILL" "stopped" answered stored "dropped" \
  "stop" "unsaid" "waiting" "manager s" "monitor SIGKILL"
cat "$work/table"
echo "(listen s: from the manager's start until its host's port answers, for a manager this script" \
  "starts; dropped: the queue's \"records were dropped\"; stop: \"stopped with N records\"; unsaid:" \
  "answered - stored - both; waiting: files left in Log/, /N of them also whole in the backup folder;" \
  "manager s: from the stop, host-term from the manager's SIGTERM, to the manager's exit)"
echo
cat "$work/lines"
printf 'machine: %s, %s cores\n' "$(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1)" "$(nproc)"
