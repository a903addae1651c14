#!/bin/sh
# Runs every libFuzzer target of a fuzz build for a set time each:
#   tests/emulator/fuzz/run.sh BUILD-DIR SECONDS
# Each target starts from its committed corpus (tests/emulator/fuzz/corpus/<target>/,
# read only) and keeps what it finds in BUILD-DIR/fuzz-work/<target>/; a
# crash input lands in BUILD-DIR/fuzz-work/crash-<target>-*. Exits non-zero
# when any target fails.
set -u
build=$1
seconds=$2
src=$(cd "$(dirname "$0")" && pwd)
work=$build/fuzz-work
mkdir -p "$work"
status=0
for t in binary options spirv kernel_table source rect; do
  exe=$build/tests/emulator/fuzz/fuzz_$t
  mkdir -p "$work/$t"
  echo "fuzz: $t for ${seconds}s"
  if ! "$exe" -max_total_time="$seconds" -timeout=120 -rss_limit_mb=4096 \
       -print_final_stats=1 -artifact_prefix="$work/crash-$t-" "$work/$t" "$src/corpus/$t" \
       >"$work/$t.log" 2>&1; then
    echo "fuzz: $t FAILED; see $work/$t.log and $work/crash-$t-*"
    tail -n 40 "$work/$t.log"
    status=1
  else
    grep -E '^stat::number_of_executed_units|^Done' "$work/$t.log" | sed "s/^/fuzz: $t: /"
  fi
done
exit $status
