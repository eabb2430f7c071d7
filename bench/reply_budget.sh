#!/usr/bin/env bash
# The host's memory while it builds and sends big replies, against the real
# host, router, client API and request log store (Release build, default
# workers and budgets, the log store keeping every record):
#
# 1. Chart values: one network logger uploads 60 recorded-data posts
#    (command 3) of 30,000 samples on each of two channels; then 16 clients
#    ask at once for its whole history as "measurement_value_string"
#    (about 25 MB a reply). Prints what one query alone adds to the host's
#    peak resident memory (VmHWM), then per round of 16 its resident memory
#    idle, its peak, the wall time until all 16 were answered, and the
#    replies' sizes and digests (all must be equal).
# 2. Forwarded replies: bench/forward_rss.sh (eight forwards at once of gzip
#    replies that decode to 60 MiB, and of 200 MiB ones refused as they pass
#    the cap).
#
#   bash bench/reply_budget.sh [rounds of the 16 queries, default 3]
#   BENCH_REPLY_BUDGET_MIB: passed as --reply-budget-mib (default: the host's).
#   BENCH_CPU_LOAD=N: runs N CPU-bound processes beside the host throughout
#     (a loaded machine; default 0).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-3}
source "$root/bench/bench_lib.sh"
bash "$root/scripts/install-deps.sh" debian-packages.txt debian-packages-test.txt

build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLODESTAR_BENCH=ON >/dev/null
cmake --build "$build" -j 3 --target HttpLodes UpdateLdDb Switchyard LdxFinchw LdxBrowser \
  LdxComApi Journalix ManagerSettingsDefault >/dev/null

make_work_dir
mkdir -p "$work/plugins" "$work/run"
cp "$build/bin/Switchyard.so" "$build/bin/LdxFinchw.so" "$build/bin/LdxBrowser.so" \
  "$build/bin/LdxComApi.so" "$build/bin/Journalix.so" "$work/plugins/"
: > "$work/plugins/Switchyard.ini"

data="$work/docs/Korvex Corp/HttpLodesSys"
mkdir -p "$data"
write_plugin_settings "$data" "$build/bin" Yes
write_log_store_settings "$data" "$work/log"
HOME="$work" XDG_RUNTIME_DIR="$work/run" XDG_DOCUMENTS_DIR="$work/docs" "$build/bin/UpdateLdDb" \
  >/dev/null

budget=()
[ -n "${BENCH_REPLY_BUDGET_MIB:-}" ] && budget=(--reply-budget-mib "$BENCH_REPLY_BUDGET_MIB")
HOME="$work" XDG_RUNTIME_DIR="$work/run" XDG_DOCUMENTS_DIR="$work/docs" \
  "$build/bin/HttpLodes" --plugin-dir "$work/plugins" --data-dir "$data" \
  --listen 127.0.0.1:0 --port-file "$work/port" "${budget[@]}" >/dev/null 2>"$work/host.err" &
host=$!
pids+=("$host")
for _ in $(seq 300); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { echo "the host did not start" >&2; cat "$work/host.err" >&2; exit 1; }
port=$(cat "$work/port")

kib() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"; }

# The uploads, one after another so that each continues the last.
serial=50180001
cat > "$work/c3.py" <<'PY'
import base64, sys
serial, post, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
count, interval = 30000, 60
data = base64.b64encode(bytes(b for i in range(count) for b in (i % 256, 1))).decode()
first = 1700000000 + post * count * interval
last = first + (count - 1) * interval
data_id = ((post + 1) * count - 1) % 65536
def ch(num, name, kind):
    return (f"<ch><num>{num}</num><scale_expr/><name>{name}</name><current><unix_time>{last}"
            f"</unix_time><time_str>t</time_str><value>1</value><unit>C</unit><batt>4</batt>"
            f"</current><record><type>{kind}</type><unix_time>{first}</unix_time><data_id>"
            f"{data_id}</data_id><interval>{interval}</interval><count>{count}</count><data>"
            f"{data}</data></record></ch>")
xml = (f"<file><base><serial>{serial}</serial><model>Finch L-12</model><name>L</name>"
       "<time_diff>540</time_diff><std_bias>0</std_bias><dst_bias>0</dst_bias><time_zone>JST"
       f"</time_zone></base><group><num>0</num><name>G</name><remote><serial>{serial}</serial>"
       "<model>Finch L-12</model><num>1</num><name>L</name><rssi>3</rssi>"
       + ch(1, "T", 13) + ch(2, "H", 208) + "</remote></group></file>")
body = ("--B\r\nContent-Type: application/octet-stream\r\n"
        'Content-Disposition: form-data; name="finchw"; filename="d"\r\n\r\n'
        f"C=3,S={serial}\r\n{xml}\r\n--B--\r\n")
open(out, "w").write(body)
PY
for post in $(seq 0 59); do
  python3 "$work/c3.py" "$serial" "$post" "$work/c3.body"
  answer=$(curl -s --data-binary @"$work/c3.body" -H "User-Agent: Korvex device (FINCH-W)" \
    -H "Content-Type: multipart/form-data; boundary=B" "http://127.0.0.1:$port/")
  case "$answer" in
    R=3,0*) ;;
    *) echo "upload $post refused: $answer" >&2; exit 1 ;;
  esac
done

start_cpu_load "${BENCH_CPU_LOAD:-0}"
[ "${BENCH_CPU_LOAD:-0}" -gt 0 ] && echo "beside $BENCH_CPU_LOAD CPU-bound processes"
query="{\"serial\":\"$serial\",\"limit\":100000000,\"format\":\"measurement_value_string\"}"
sleep 1
# One query alone first: what building and sending one reply adds to the
# host's peak, against the reply's size.
idle=$(kib "$host" VmHWM)
curl -s -o "$work/reply-one" -H "Content-Type: application/json" --data-binary "$query" \
  "http://127.0.0.1:$port/api/chart/value/?kxlo-api1"
one=$(stat -c %s "$work/reply-one")
peak=$(kib "$host" VmHWM)
echo "one query: reply $one bytes; host peak +$(( peak - idle )) KiB" \
  "($(echo "scale=2; ($peak - $idle) * 1024 / $one" | bc)x the reply)"
printf '%-6s %10s %10s %10s %8s %s\n' "round" "idle KiB" "peak KiB" "after KiB" "seconds" \
  "replies (bytes digest)"
for round in $(seq "$rounds"); do
  idle=$(kib "$host" VmRSS)
  start=$(date +%s.%N)
  clients=()
  for i in $(seq 16); do
    curl -s -o "$work/reply-$i" -H "Content-Type: application/json" --data-binary "$query" \
      "http://127.0.0.1:$port/api/chart/value/?kxlo-api1" &
    clients+=($!)
  done
  wait "${clients[@]}"
  end=$(date +%s.%N)
  replies=$(for i in $(seq 16); do
    printf '%s %s\n' "$(stat -c %s "$work/reply-$i")" "$(md5sum < "$work/reply-$i" | cut -c1-12)"
  done | sort | uniq -c | tr -s ' \n' ' ')
  sleep 1
  printf '%-6s %10s %10s %10s %8.2f %s\n' "$round" "$idle" "$(kib "$host" VmHWM)" \
    "$(kib "$host" VmRSS)" "$(echo "$end - $start" | bc)" "$replies"
done
kill "$host"
wait "$host" || true

echo
echo "forwarded replies (bench/forward_rss.sh):"
# The load started above keeps running beside it.
BENCH_CPU_LOAD=0 bash "$root/bench/forward_rss.sh"
