#!/bin/sh
# Runs every benchmark built in the bench build directory. Each one also
# writes its results as JSON to <build>/bench-results/; tools/bench_report.py
# then turns them into docs/bench.md and docs/bench.svg and refreshes the
# summary block of README.md.
set -eu
build=${1:-build-bench}
root=$(cd "$(dirname "$0")/.." && pwd)
out="$build/bench-results"
rm -rf "$out"
mkdir -p "$out"
failed=
for b in "$build"/bench/*_bench; do
  [ -x "$b" ] || continue
  name=$(basename "$b")
  echo "== $name"
  # A failing benchmark program is reported at the end; the others still run
  # and still make the report.
  "$b" --benchmark_min_time=0.2 --benchmark_out="$out/$name.json" --benchmark_out_format=json ||
    failed="$failed $name"
done
set -- "$out"/*.json
if [ ! -e "$1" ]; then
  echo "bench.sh: no benchmark results in $out" >&2
  exit 1
fi
if command -v python3 >/dev/null 2>&1; then
  python3 "$root/tools/bench_report.py" --md "$root/docs/bench.md" --svg "$root/docs/bench.svg" \
    --readme "$root/README.md" --build-dir "$build" "$@"
else
  echo "bench.sh: python3 not found; docs/bench.md and docs/bench.svg not written" >&2
fi
if [ -n "$failed" ]; then
  echo "bench.sh: failed:$failed" >&2
  exit 1
fi
