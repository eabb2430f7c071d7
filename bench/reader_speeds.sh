#!/usr/bin/env bash
# How the host treats clients that take a big reply at different speeds. A
# remote web service on loopback answers with a gzip body that decodes to
# 16 MiB; clients forward it through "/api/get/" at once, against the real
# host, router and client API (Release build, default workers, budgets and
# 30 s idle limit), each reading its reply its own way:
#
#   fast     reads as fast as it can
#   steady   32 KiB every 0.125 s (256 KiB/s)
#   trickle  64 KiB every 20 s from the start (a slow reader that reads steadily;
#            the README says what a reader must take to be kept)
#   silent   reads the head, then nothing
#
# Prints per client the bytes it took, whether the reply was whole or cut,
# and when it ended (after the request was sent; for the silent one, when the
# host closed its end): the fast and steady ones take it whole, the trickle
# keeps its connection for the whole watch, the silent one is cut 30-31 s
# after its system took its last byte.
#
#   bash bench/reader_speeds.sh [seconds to watch, default 90]
#   BENCH_CPU_LOAD=N: runs N CPU-bound processes beside the host throughout.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
watch=${1:-90}
source "$root/bench/bench_lib.sh"
bash "$root/scripts/install-deps.sh" debian-packages.txt debian-packages-test.txt

build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLODESTAR_BENCH=ON >/dev/null
cmake --build "$build" -j 3 --target HttpLodes Switchyard LdxFinchw LdxBrowser LdxComApi \
  Journalix ManagerSettingsDefault >/dev/null

make_work_dir
mkdir -p "$work/plugins"
cp "$build/bin/Switchyard.so" "$build/bin/LdxFinchw.so" "$build/bin/LdxBrowser.so" \
  "$build/bin/LdxComApi.so" "$work/plugins/"
: > "$work/plugins/Switchyard.ini"
start_cpu_load "${BENCH_CPU_LOAD:-0}"
[ "${BENCH_CPU_LOAD:-0}" -gt 0 ] && echo "beside $BENCH_CPU_LOAD CPU-bound processes"

cat > "$work/remote.py" <<'PY'
import gzip, http.server, sys
body = gzip.compress(b"x" * (16 << 20), 6)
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

cat > "$work/clients.py" <<'PY'
import socket, subprocess, sys, threading, time
port, remote, watch = int(sys.argv[1]), sys.argv[2], float(sys.argv[3])
request = (f"GET /api/get/http/127.0.0.1:{remote}/x?kxlo-api1 HTTP/1.1\r\n"
           "Host: bench\r\nConnection: close\r\n\r\n").encode()
# name: (bytes a turn, pause after a turn); None: reads nothing after the head
kinds = {"fast": (1 << 20, 0), "steady": (32 << 10, 0.125), "trickle": (64 << 10, 20),
         "silent": (None, None)}
results = {}

def client(name, chunk, pause):
    s = socket.create_connection(("127.0.0.1", port))
    start = time.monotonic()
    deadline = start + watch
    s.sendall(request)
    s.settimeout(1)
    got, length, ended = b"", None, None
    while length is None and time.monotonic() < deadline:
        data = s.recv(65536)
        if not data:
            break
        got += data
        if b"\r\n\r\n" in got:
            head, _, got = got.partition(b"\r\n\r\n")
            for line in head.split(b"\r\n"):
                if line.lower().startswith(b"content-length:"):
                    length = int(line.split(b":")[1])
    taken = len(got)
    while length is not None and taken < length and time.monotonic() < deadline:
        if chunk is None:
            # The host's end of the connection, as the system shows it: its
            # close cannot reach a client that reads nothing, since its FIN
            # waits behind the bytes the client does not take.
            peer = subprocess.run(
                ["ss", "-Htan", f"( sport = :{port} and dport = :{s.getsockname()[1]} )"],
                capture_output=True, text=True).stdout.split()
            if not peer or peer[0] != "ESTAB":
                ended = time.monotonic() - start
                break
            time.sleep(0.2)
            continue
        turn = 0
        try:
            while turn < chunk and taken < length:
                data = s.recv(min(chunk - turn, length - taken))
                if not data:
                    raise ConnectionError
                turn += len(data)
                taken += len(data)
        except socket.timeout:
            continue
        except OSError:
            ended = time.monotonic() - start
            break
        if taken < length:
            time.sleep(pause)
    if length is not None and taken >= length:
        ended = time.monotonic() - start
    results[name] = (taken, length, length is not None and taken >= length, ended)
    s.close()

threads = [threading.Thread(target=client, args=(n, *k)) for n, k in kinds.items()]
for t in threads: t.start()
for t in threads: t.join()
print(f"{'client':8} {'bytes taken':>12} {'of':>10}  {'outcome':8} {'ended after':>12}")
for name in kinds:
    taken, length, whole, ended = results[name]
    outcome = "whole" if whole else ("cut" if ended is not None else "open")
    when = f"{ended:.1f} s" if ended is not None else f"> {watch:.0f} s"
    print(f"{name:8} {taken:12d} {length or 0:10d}  {outcome:8} {when:>12}")
PY

python3 "$work/remote.py" "$work/remote.port" 2>/dev/null &
pids+=($!)
remote=$(wait_for_file "$work/remote.port")
home="$work/home"
data="$home/data"
mkdir -p "$data" "$home/run"
write_plugin_settings "$data" "$build/bin" No
echo "LdxComApi-ForwardHosts=127.0.0.1:$remote" >> "$data/PluginSettings.txt"
HOME="$home" XDG_RUNTIME_DIR="$home/run" "$build/bin/HttpLodes" --plugin-dir "$work/plugins" \
  --data-dir "$data" --texts "$work/none.txt" --listen 127.0.0.1:0 \
  --port-file "$home/port" >"$home/out" 2>&1 &
pids+=($!)
port=$(wait_for_file "$home/port")
python3 "$work/clients.py" "$port" "$remote" "$watch"
