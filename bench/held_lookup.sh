#!/usr/bin/env bash
# What an upload costs a device with a long stored history: before a store
# writes, it asks which posted records its stored blocks already hold, and
# that question must not grow with the device's history, neither when the
# post is newer than everything stored (in order) nor when it resends the
# newest stored records (overlap). For a base unit's recorded-data post and
# a network logger's C3 upload of 10 records, the median latency of 15 posts
# (measured by the client over loopback) on a fresh database holding only
# the device's first post, and on one holding 10^5 further blocks of the
# device's own history: in order, each post continues the device's series;
# overlapping, its first 5 records are the newest 5 stored and its last 5
# new. The host with LdxKestrel, the router and LdxFinchw, Release build.
#
#   bash bench/held_lookup.sh [source tree of the host, default this one] [history blocks, default 100000]
#
# BENCH_JOBS bounds the build's parallel jobs (default: the cores). The
# databases lie under TMPDIR: TMPDIR=/dev/shm takes the disk's flushes, which
# a loaded machine makes vary by milliseconds, out of the figures.
# A source tree of another revision (a `git archive` of it) measures that
# revision's host with this script's client.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
src=$(cd "${1:-$root}" && pwd)
history=${2:-100000}
posts=15
source "$root/bench/bench_lib.sh"

jobs=${BENCH_JOBS:-$(nproc)}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLODESTAR_BENCH=ON \
  "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$jobs" --target held_lookup_tool >/dev/null
tool="$build/bin/held_lookup_tool"
host_build="$build"
if [ "$src" != "$root" ]; then
  host_build="$src/build/bench"
  cmake -S "$src" -B "$host_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLODESTAR_TESTS=OFF \
    "${launcher[@]}" >/dev/null
fi
cmake --build "$host_build" -j "$jobs" --target HttpLodes UpdateLdDb Switchyard LdxKestrel \
  LdxFinchw LdxBrowser ManagerSettingsDefault >/dev/null
bin="$host_build/bin"

make_work_dir

# One run on a fresh database: <kind> <history blocks> <in-order|overlap>;
# prints the tool's lines.
run() {
  local kind=$1 blocks=$2 mode=$3 dir="$work/$1-$2-$3"
  local data="$dir/docs/Korvex Corp/HttpLodesSys"
  mkdir -p "$dir/plugins" "$data/Database" "$dir/run"
  cp "$bin/LdxKestrel.so" "$bin/Switchyard.so" "$bin/LdxFinchw.so" "$bin/LdxBrowser.so" \
    "$dir/plugins/"
  : > "$dir/plugins/Switchyard.ini"
  write_plugin_settings "$data" "$bin" Yes
  echo "LdxKestrel-RecSave=No" >> "$data/PluginSettings.txt"
  echo "LdxKestrel-RecSaveQuail=No" >> "$data/PluginSettings.txt"
  echo "LdxKestrel-RecDir=$dir/rec" >> "$data/PluginSettings.txt"
  echo "LdxKestrel-RecSeparateSerial=No" >> "$data/PluginSettings.txt"
  HOME="$dir" XDG_RUNTIME_DIR="$dir/run" XDG_DOCUMENTS_DIR="$dir/docs" "$bin/UpdateLdDb" >/dev/null
  HOME="$dir" XDG_RUNTIME_DIR="$dir/run" XDG_DOCUMENTS_DIR="$dir/docs" \
    "$bin/HttpLodes" --plugin-dir "$dir/plugins" --data-dir "$data" \
    --listen 127.0.0.1:0 --port-file "$dir/port" >/dev/null 2>"$dir/host.err" &
  local host=$!
  pids+=("$host")
  for _ in $(seq 100); do [ -s "$dir/port" ] && break; sleep 0.1; done
  [ -s "$dir/port" ] || { echo "the host did not start" >&2; cat "$dir/host.err" >&2; exit 1; }
  "$tool" "$(cat "$dir/port")" "$data/Database/Lodestar.db3" "$kind" "$blocks" "$posts" "$mode"
  kill "$host"
  wait "$host" 2>/dev/null || true
}

echo "host from: $src"
for kind in recorded c3; do
  for mode in in-order overlap; do
    empty=$(run "$kind" 0 "$mode")
    full=$(run "$kind" "$history" "$mode")
    e=$(awk '/^median/ { print $2 }' <<<"$empty")
    f=$(awk '/^median/ { print $2 }' <<<"$full")
    echo "$kind $mode: median of $posts, ms: empty $e, with $history blocks $f"
    echo "  empty: $(head -1 <<<"$empty")"
    echo "  full:  $(head -1 <<<"$full")"
    awk -v e="$e" -v f="$f" -v k="$kind $mode" 'BEGIN {
      printf "%s ratio with history / empty: %.2f (target: at most 1.50)\n", k, f / e }'
  done
done
