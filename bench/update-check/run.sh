#!/usr/bin/env bash
# Static-file latency and memory while 100 update checks wait on a manifest
# server that accepts connections and never answers.
# Usage: bench/update-check/run.sh   (ORVANE_BIN to use an existing binary)
set -euo pipefail
cd "$(dirname "$0")/../.."
tools/deps.sh bench
if [ -z "${ORVANE_BIN:-}" ]; then
  cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DORVANE_TESTS=OFF >/dev/null
  cmake --build build/bench -j2 --target orvane-notepad
  export ORVANE_BIN="$PWD/build/bench/server/orvane-notepad"
fi
mkdir -p bench/results
node bench/update-check/bench.mjs "$@" | tee "bench/results/update-check-$(date -u +%Y%m%dT%H%M%SZ).txt"
