#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each in turn for the given seconds,
# starting from its seed corpus fuzz/corpus/<name>. Prints per target the
# executions, the coverage reached and any finding; exits non-zero when a
# target found a crash, a leak, undefined behaviour or a time-out.
#
#   bash scripts/fuzz.sh [seconds per target, default 300] [target name...]
#
# New inputs a run finds go to build/fuzz/corpus/<name> (kept between runs,
# not in the repository); a finding is written to build/fuzz/findings/. Mend
# it, then add its minimised input (fuzz_<name> -minimize_crash=1 ...) to
# fuzz/corpus/<name>, so the tests replay it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-300}
shift || true
bash "$root/scripts/install-deps.sh" debian-packages.txt debian-packages-test.txt

build=${LODESTAR_FUZZ_BUILD:-$root/build/fuzz}  # another tree, for runs side by side
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLODESTAR_FUZZ=ON -DLODESTAR_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzzers >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for program in "$build"/bin/fuzz_*; do targets+=("${program##*/fuzz_}"); done
fi

mkdir -p "$build/findings"
passed=0
failed=0
for name in "${targets[@]}"; do
  seeds="$root/fuzz/corpus/$name"
  found="$build/corpus/$name"
  mkdir -p "$found"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$build/findings/$name-")
  [ -f "$root/fuzz/dict/$name.dict" ] && options+=(-dict="$root/fuzz/dict/$name.dict")
  log="$build/findings/$name.log"
  if "$build/bin/fuzz_$name" "${options[@]}" "$found" "$seeds" >"$log" 2>&1; then
    result=ok
    passed=$((passed + 1))
  else
    result=FAILED
    failed=$((failed + 1))
  fi
  runs=$(awk '/stat::number_of_executed_units:/ { print $2 }' "$log")
  coverage=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1)
  printf '%-24s %s: %s executions, %s\n' "$name" "$result" "${runs:-?}" "${coverage:-no coverage line}"
  if [ "$result" = FAILED ]; then
    grep -E '^==[0-9]+==ERROR|runtime error|SUMMARY|Test unit written' "$log" | head -5 | sed 's/^/    /'
    echo "    full log: $log"
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
