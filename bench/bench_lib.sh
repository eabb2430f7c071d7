# Sourced by the benchmark scripts.

# make_work_dir: sets `work` to a fresh temporary folder and `pids` to an
# empty list; at exit the processes in `pids` are stopped by their pid and
# the folder is removed.
# Start every server in the calling shell (not a subshell), so its pid lands
# in `pids` and the cleanup stops it on every path (an error, Ctrl-C, the end).
make_work_dir() {
  work=$(mktemp -d)
  pids=()
  trap cleanup_work_dir EXIT
  trap 'exit 130' INT TERM
}
cleanup_work_dir() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
#
# write_plugin_settings <data folder> <bin folder> <C3SaveDB Yes|No>
# Lays out what the host's plug-ins need to load in a data folder: the
# notification settings file (owner-only) and a PluginSettings.txt with the
# shared keys, the network-logger plug-in's flags and the client API's limit.
write_plugin_settings() {
  local data=$1 bin=$2 save_db=$3
  install -m 0600 "$bin/Manager_Settings_Default.dat" "$data/Manager_Settings.dat"
  cat > "$data/PluginSettings.txt" <<SETTINGS
Plugin-Timeout=60
Plugin-AdjustableTime=60
Plugin-Company=korvex
Plugin-Language=ENG
Plugin-SrvMyDoc-Dir=$data
PluginDatabase-RecdataMaxCount=10000
Plugin-NotificationSettings=$data/Manager_Settings.dat
LdxFinchw-C3SaveQsz=No
LdxFinchw-C3SaveDB=$save_db
LdxFinchw-C3QszSeparateSerial=No
ChartValueApi-Limit=1000
SETTINGS
}
#
# wait_for_file <file>: prints the file's content once it is written (a port
# a server writes when it listens); exits when it is not within 30 s.
wait_for_file() {
  for _ in $(seq 300); do
    if [ -s "$1" ]; then cat "$1"; return; fi
    sleep 0.1
  done
  echo "$1 never written" >&2
  exit 1
}
#
# write_kestrel_settings <data folder> <record folder>: appends the base-unit
# plug-in's settings (records kept in no file) to the data folder's
# PluginSettings.txt.
write_kestrel_settings() {
  cat >> "$1/PluginSettings.txt" <<SETTINGS
LdxKestrel-RecDir=$2
LdxKestrel-RecSeparateSerial=No
LdxKestrel-RecSave=No
LdxKestrel-RecSaveQuail=No
SETTINGS
}
#
# write_log_store_settings <data folder> <log folder>: appends the request
# log store's settings (every record kept, backups not compressed) to the
# data folder's PluginSettings.txt, as a host with the log store on runs.
write_log_store_settings() {
  cat >> "$1/PluginSettings.txt" <<SETTINGS
Journalix-Save=Yes
Journalix-MaxCount=100000
Journalix-Dir=$2
Journalix-BackupDir=$2/backup
Journalix-CompressBackup=No
Journalix-SaveTags=ALL
SETTINGS
}
#
# start_cpu_load <count>: starts `count` processes that keep a CPU busy
# (none for 0); they are stopped with the work folder's cleanup.
start_cpu_load() {
  local i
  for ((i = 0; i < $1; i++)); do
    sh -c 'while :; do :; done' &
    pids+=($!)
  done
}
