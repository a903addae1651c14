#!/bin/sh
# Runs every benchmark built in the bench build directory.
set -eu
build=${1:-build-bench}
for b in "$build"/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done
