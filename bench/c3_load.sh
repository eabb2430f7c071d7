#!/usr/bin/env bash
# Load test of recorded-data uploads (command 3) against SQLite itself, in one
# run on this machine: wrk has loggers post 1,000-sample bodies that continue
# their series to the host with the router and LdxFinchw storing them in the
# database (C3SaveDB "Yes"), one connection per logger. The yardstick is the
# rate at which SQLite commits small write transactions on the same database
# file in the same mode, divided by the two write transactions of a post;
# and the posts' own statements, captured from the host (sql_capture.so) in
# a second run and replayed on a copy of the database on one connection in a
# tight loop (each text prepared once, the post's two transactions). Each
# run's series go on after the last one's, so that every post brings new
# samples.
#
#   bash bench/c3_load.sh [seconds, default 10] [loggers, default 4]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
duration=${1:-10}
loggers=${2:-4}
bash "$root/scripts/install-deps.sh" debian-packages.txt debian-packages-test.txt
source "$root/bench/bench_lib.sh"

build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLODESTAR_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target HttpLodes UpdateLdDb Switchyard LdxFinchw \
  LdxBrowser LdxComApi ManagerSettingsDefault kestrel_bench_tool sql_capture >/dev/null

make_work_dir

# The data folder where the updater makes the database: <Documents>/Korvex Corp/HttpLodesSys.
data="$work/docs/Korvex Corp/HttpLodesSys"
mkdir -p "$work/plugins" "$data/Database" "$work/run"
cp "$build/bin/Switchyard.so" "$build/bin/LdxFinchw.so" "$build/bin/LdxBrowser.so" \
  "$build/bin/LdxComApi.so" "$work/plugins/"
: > "$work/plugins/Switchyard.ini"
write_plugin_settings "$data" "$build/bin" Yes
db="$data/Database/Lodestar.db3"
HOME="$work" XDG_RUNTIME_DIR="$work/run" XDG_DOCUMENTS_DIR="$work/docs" "$build/bin/UpdateLdDb" >/dev/null

# The yardstick first, on the same file in the server's mode, host not running.
commit_rate=$("$build/bin/kestrel_bench_tool" commit-rate "$db" 5)

# The host records its statements only while "$work/capture.on" exists.
LD_PRELOAD="$build/bin/libsql_capture.so" SQL_CAPTURE_DB=Lodestar.db3 SQL_CAPTURE_FILE="$work/capture" \
HOME="$work" XDG_RUNTIME_DIR="$work/run" XDG_DOCUMENTS_DIR="$work/docs" \
  ${BENCH_HOST_CPUS:+taskset -c "$BENCH_HOST_CPUS"} \
  "$build/bin/HttpLodes" --plugin-dir "$work/plugins" --data-dir "$data" \
  --listen 127.0.0.1:0 --port-file "$work/port" >/dev/null 2>"$work/host.err" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { echo "the host did not start" >&2; cat "$work/host.err" >&2; exit 1; }
port=$(cat "$work/port")

# Each wrk thread is one logger on one connection, so its posts arrive in
# order; every post carries the next 1,000 samples of its series.
cat > "$work/c3.lua" <<'LUA'
local chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
local function base64(bytes)
  local out = {}
  for i = 1, #bytes, 3 do
    local a, b, c = bytes:byte(i, i + 2)
    local n = a * 65536 + (b or 0) * 256 + (c or 0)
    local q = {}
    for k = 3, 0, -1 do
      local v = math.floor(n / 64 ^ k) % 64
      q[#q + 1] = chars:sub(v + 1, v + 1)
    end
    if not b then q[3], q[4] = "=", "=" elseif not c then q[4] = "=" end
    out[#out + 1] = table.concat(q)
  end
  return table.concat(out)
end

local count, interval = 1000, 60
local samples = {}
for i = 1, count do samples[i] = string.char(i % 256, 1) end
local data = base64(table.concat(samples))
local next_id = 1
local threads = {}
function setup(thread)
  thread:set("logger", next_id)
  next_id = next_id + 1
  threads[#threads + 1] = thread
end

-- A run starts its series where the last run's could have ended.
local posts = tonumber(os.getenv("BENCH_FIRST_POST") or "0")
function request()
  local serial = string.format("%08X", 0x50180000 + logger)
  local first = 1700000000 + posts * count * interval
  local last = first + (count - 1) * interval
  local data_id = ((posts + 1) * count - 1) % 65536
  posts = posts + 1
  local function ch(num, name, type)
    return "<ch><num>" .. num .. "</num><scale_expr/><name>" .. name ..
      "</name><current><unix_time>" .. last .. "</unix_time><time_str>t</time_str>" ..
      "<value>1</value><unit>C</unit><batt>4</batt></current><record><type>" .. type ..
      "</type><unix_time>" .. first .. "</unix_time><data_id>" .. data_id ..
      "</data_id><interval>" .. interval .. "</interval><count>" .. count ..
      "</count><data>" .. data .. "</data></record></ch>"
  end
  local xml = "<file><base><serial>" .. serial .. "</serial><model>Finch L-12</model>" ..
    "<name>L</name><time_diff>540</time_diff><std_bias>0</std_bias><dst_bias>0</dst_bias>" ..
    "<time_zone>JST</time_zone></base><group><num>0</num><name>G</name><remote><serial>" ..
    serial .. "</serial><model>Finch L-12</model><num>1</num><name>L</name><rssi>3</rssi>" ..
    ch(1, "T", 13) .. ch(2, "H", 208) .. "</remote></group></file>"
  local body = "--B\r\nContent-Type: application/octet-stream\r\n" ..
    "Content-Disposition: form-data; name=\"finchw\"; filename=\"d\"\r\n\r\n" ..
    "C=3,S=" .. serial .. "\r\n" .. xml .. "\r\n--B--\r\n"
  return wrk.format("POST", "/", {
    ["User-Agent"] = "Korvex device (FINCH-W)",
    ["Content-Type"] = "multipart/form-data; boundary=B"}, body)
end

bad = 0
function response(status, headers, body)
  if body:sub(1, 7) ~= "R=3,0\r\n" then bad = bad + 1 end
end
function done(summary, latency, requests)
  local refused = 0
  for _, thread in ipairs(threads) do refused = refused + thread:get("bad") end
  io.write(string.format("refused posts: %d\n", refused))
end
LUA

load() {  # seconds
  # The first post after the newest sample stored, of any logger.
  local first_post
  first_post=$(sqlite3 "$db" "SELECT COALESCE(MAX(last_data_time), 0) FROM t_recdata_index" |
    awk '{ p = ($1 - 1700000000 + 60) / 60000; print (p > 0 ? int(p + 0.999999) : 0) }')
  BENCH_FIRST_POST=$first_post ${BENCH_LOAD_CPUS:+taskset -c "$BENCH_LOAD_CPUS"} \
    wrk -t "$loggers" -c "$loggers" -d "${1}s" -s "$work/c3.lua" "http://127.0.0.1:$port/"
}
echo "wrk: $loggers loggers, one connection each, ${duration}s, 1,000 samples per channel and post"
out=$(load "$duration")
post_rate=$(awk '/^Requests\/sec:/ { print $2 }' <<<"$out")
grep "refused posts" <<<"$out" || true
stored=$(sqlite3 "$db" "SELECT count(*) FROM t_recdata" 2>/dev/null || echo "?")
echo "SQLite commits/s (WAL, synchronous=FULL):  $commit_rate"
echo "C3 posts/s stored:                         $post_rate"
echo "t_recdata rows:                            $stored"
awk -v p="$post_rate" -v c="$commit_rate" 'BEGIN {
  printf "ratio posts / (commits / 2): %.2f (target: at least 0.50)\n", p / (c / 2)
}'

# The posts' own statements: a copy of the database as it stands, then a
# captured run from there, replayed on the copy.
sqlite3 "$db" ".backup '$work/replay.db3'"
touch "$work/capture.on"
sleep 0.5
capture_out=$(load "$duration")
rm "$work/capture.on"
sleep 0.5
grep "refused posts" <<<"$capture_out" | sed 's/^/captured run: /' || true
read -r replayed replay_seconds < <(${BENCH_HOST_CPUS:+taskset -c "${BENCH_HOST_CPUS%%[,-]*}"} \
  "$build/bin/kestrel_bench_tool" replay "$work/replay.db3" "$work/capture")
replay_rate=$(awk -v n="$replayed" -v s="$replay_seconds" 'BEGIN { printf "%.1f", n / 2 / s }')
echo "posts' own statements replayed, one connection: $replay_rate posts/s ($replayed transactions)"
awk -v p="$post_rate" -v r="$replay_rate" 'BEGIN {
  printf "ratio posts / replayed posts: %.2f (target: at least 0.80)\n", p / r }'
