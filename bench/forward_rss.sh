#!/usr/bin/env bash
# The host's memory while forwarded replies inflate. A remote web service on
# loopback answers every request with a gzip body that decodes to a given
# size: 60 MiB (under the 64 MiB cap on a decoded reply) and 200 MiB (past
# it, refused as it inflates). Eight clients forward through "/api/get/" at
# once, three rounds per size, against the real host, router, client API and
# request log store (Release build, default workers and budgets, the log
# store keeping every record). Prints the host's resident memory (VmRSS)
# idle, its peak (VmHWM) and after the rounds, per size, and the answers.
#
#   bash bench/forward_rss.sh
#   BENCH_CPU_LOAD=N: runs N CPU-bound processes beside the host throughout.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/bench_lib.sh"
bash "$root/scripts/install-deps.sh" debian-packages.txt debian-packages-test.txt

build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLODESTAR_BENCH=ON >/dev/null
cmake --build "$build" -j 3 --target HttpLodes Switchyard LdxFinchw LdxBrowser LdxComApi \
  Journalix ManagerSettingsDefault >/dev/null

make_work_dir
mkdir -p "$work/plugins"
cp "$build/bin/Switchyard.so" "$build/bin/LdxFinchw.so" "$build/bin/LdxBrowser.so" \
  "$build/bin/LdxComApi.so" "$build/bin/Journalix.so" "$work/plugins/"
: > "$work/plugins/Switchyard.ini"
start_cpu_load "${BENCH_CPU_LOAD:-0}"

kib() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"; }

cat > "$work/remote.py" <<'PY'
import gzip, http.server, sys
body = gzip.compress(b"x" * (int(sys.argv[2]) << 20), 6)
class Reply(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Encoding", "gzip")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Reply)
open(sys.argv[1], "w").write(str(server.server_address[1]))
server.serve_forever()
PY

printf '%-10s %10s %10s %10s %s\n' "decoded" "idle KiB" "peak KiB" "after KiB" "replies"
for mib in 60 200; do
  # Clients cut off at the cap leave tracebacks the bench has no use for.
  python3 "$work/remote.py" "$work/remote-$mib.port" "$mib" 2>/dev/null &
  pids+=($!)
  remote=$(wait_for_file "$work/remote-$mib.port")

  home="$work/home-$mib"
  data="$home/data"
  mkdir -p "$data" "$home/run"
  write_plugin_settings "$data" "$build/bin" No
  write_log_store_settings "$data" "$home/log"
  echo "LdxComApi-ForwardHosts=127.0.0.1:$remote" >> "$data/PluginSettings.txt"
  HOME="$home" XDG_RUNTIME_DIR="$home/run" "$build/bin/HttpLodes" --plugin-dir "$work/plugins" \
    --data-dir "$data" --texts "$work/none.txt" --listen 127.0.0.1:0 \
    --port-file "$home/port" >"$home/out" 2>&1 &
  host=$!
  pids+=("$host")
  port=$(wait_for_file "$home/port")
  idle=$(kib "$host" VmRSS)

  codes=""
  for _ in 1 2 3; do
    clients=()
    for i in $(seq 8); do
      curl -s -o "$home/reply-$i" "http://127.0.0.1:$port/api/get/http/127.0.0.1:$remote/x?kxlo-api1" &
      clients+=($!)
    done
    wait "${clients[@]}"
    for i in $(seq 8); do
      codes+="$(head -c 40 "$home/reply-$i" | grep -o '"code":[0-9]*' || echo "$(stat -c %s "$home/reply-$i")B") "
    done
  done
  sleep 1
  if ! kill -0 "$host" 2>/dev/null; then
    wait "$host" && status=0 || status=$?
    echo "${mib}MiB: the host ended (status $status); its last lines:" >&2
    tail -5 "$home/out" >&2
    exit 1
  fi
  printf '%-10s %10s %10s %10s %s\n' "${mib}MiB" "$idle" "$(kib "$host" VmHWM)" \
    "$(kib "$host" VmRSS)" "$(tr ' ' '\n' <<<"$codes" | sort | uniq -c | tr -s ' \n' ' ')"
  kill "$host"
  wait "$host" || true
done
