#!/usr/bin/env bash
# The host's memory while it refuses big bodies with a syntax error near
# their start, against the real host, router, client API and base-unit
# plug-in (Release build, default workers and budgets). Each body is one
# line of 60 MiB whose JSON fails a few bytes in, sent to each reader that
# quotes or copies it:
#
#   chart-value  "/api/chart/value/": the client API's argument reader
#   kestrel-logs "/kestrel/app/logs/": the shared argument reader
#   devinfo      any other client-API path: the device-information parser
#
# Per reader, on a fresh host: its resident memory idle (VmRSS), its peak
# (VmHWM) after one such request and after four more at once, the size of
# the reply and of the longest line the host wrote to its console.
#
#   bash bench/error_text_rss.sh [MiB per body, default 60]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mib=${1:-60}
source "$root/bench/bench_lib.sh"
bash "$root/scripts/install-deps.sh" debian-packages.txt debian-packages-test.txt

build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLODESTAR_BENCH=ON >/dev/null
cmake --build "$build" -j 3 --target HttpLodes UpdateLdDb Switchyard LdxFinchw LdxBrowser \
  LdxComApi LdxKestrel ManagerSettingsDefault >/dev/null

make_work_dir
mkdir -p "$work/plugins"
cp "$build/bin/Switchyard.so" "$build/bin/LdxFinchw.so" "$build/bin/LdxBrowser.so" \
  "$build/bin/LdxComApi.so" "$build/bin/LdxKestrel.so" "$work/plugins/"
: > "$work/plugins/Switchyard.ini"

kib() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"; }

# One line: the opening bytes, then filler up to the size, then the end.
make_body() {
  { printf '%s' "$1"; head -c $((mib << 20)) /dev/zero | tr '\0' 'x'; printf '%s' "$2"; } \
    > "$3"
}
make_body '{"serial":x' '}' "$work/argument.body"
# The parser stops at the missing colon after "cmd".
make_body '{"cmd" "devinfo", "pad":"' '"}' "$work/devinfo.body"

printf '%-13s %9s %9s %9s %9s %12s %12s\n' "reader" "body MiB" "idle KiB" "peak 1" \
  "peak 4" "reply bytes" "console max"
run_case() {
  local name=$1 path=$2 body=$3
  local home="$work/home-$name"
  local data="$home/docs/Korvex Corp/HttpLodesSys"
  mkdir -p "$data" "$home/run"
  write_plugin_settings "$data" "$build/bin" No
  write_kestrel_settings "$data" "$home/rec"
  HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DOCUMENTS_DIR="$home/docs" \
    "$build/bin/UpdateLdDb" >/dev/null
  HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DOCUMENTS_DIR="$home/docs" \
    "$build/bin/HttpLodes" --plugin-dir "$work/plugins" \
    --data-dir "$data" --texts "$work/none.txt" --listen 127.0.0.1:0 \
    --port-file "$home/port" >"$home/out" 2>&1 &
  local host=$!
  pids+=("$host")
  local port
  port=$(wait_for_file "$home/port")
  sleep 1
  local idle peak_one
  idle=$(kib "$host" VmRSS)
  send() {
    curl -s -o "$home/reply-$1" -H "Content-Type: application/json" \
      --data-binary @"$body" "http://127.0.0.1:$port$path"
  }
  send 0
  peak_one=$(kib "$host" VmHWM)
  local clients=()
  for i in 1 2 3 4; do
    send "$i" &
    clients+=($!)
  done
  wait "${clients[@]}"
  local peak_four
  peak_four=$(kib "$host" VmHWM)
  kill "$host"
  wait "$host" || true
  local longest
  longest=$(awk '{ if (length($0) > n) n = length($0) } END { print n + 0 }' "$home/out")
  printf '%-13s %9s %9s %9s %9s %12s %12s\n' "$name" "$mib" "$idle" "$peak_one" "$peak_four" \
    "$(stat -c %s "$home/reply-0")" "$longest"
}
run_case chart-value "/api/chart/value/?kxlo-api1" "$work/argument.body"
run_case kestrel-logs "/kestrel/app/logs/" "$work/argument.body"
run_case devinfo "/kxlo-api1/" "$work/devinfo.body"
