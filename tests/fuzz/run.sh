#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a budget of CPU
# time (not wall time: the machine may be shared), starting from its stored
# corpora. Inputs that break a target land in build/fuzz/findings/TARGET/;
# once the fault is mended, keep each under tests/fuzz/regressions/TARGET/ so
# the replay test runs it from then on.
# Usage: tests/fuzz/run.sh [CPU seconds per target, default 600] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/../.."
tools/deps.sh fuzz

budget=${1:-600}
[ $# -gt 0 ] && shift
all=(flags request_head target_path ranges conditional sniff manifest request)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")
jobs=${FUZZ_JOBS:-2}

build=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_FUZZ=ON -DORVANE_TESTS=OFF >/dev/null
nice -n 15 cmake --build "$build" -j2 --target $(printf 'fuzz-%s ' "${targets[@]}")

cpu_seconds() { # pid -> user + system seconds so far
  awk -v t="$(getconf CLK_TCK)" '{ printf "%d", ($14 + $15) / t }' "/proc/$1/stat" 2>/dev/null || echo 0
}

run_one() { # target
  local t=$1 work="$build/grown/$t" findings="$build/findings/$t" log="$build/logs/$t.log"
  mkdir -p "$work" "$findings" "$(dirname "$log")"
  local seeds=()
  while read -r dir; do seeds+=("$dir"); done <"$build/tests/fuzz/corpora/$t.txt"
  [ -d "tests/fuzz/regressions/$t" ] && seeds+=("tests/fuzz/regressions/$t")
  # New inputs go to the work folder; the stored corpora stay as they are.
  nice -n 15 "$build/tests/fuzz/fuzz-$t" "$work" "${seeds[@]}" -artifact_prefix="$findings/" \
    -max_len=8192 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 >"$log" 2>&1 &
  local pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    [ "$(cpu_seconds "$pid")" -ge "$budget" ] && kill -INT "$pid" 2>/dev/null
    sleep 5
  done
  wait "$pid" || true
  local execs cpu found
  execs=$(awk '/stat::number_of_executed_units/ { print $2 }' "$log" | tail -1)
  found=$(find "$findings" -type f | wc -l)
  printf '%-14s executions %-12s findings %s (log %s)\n' "$t" "${execs:-?}" "$found" "$log"
}

running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait
