#!/bin/sh
# quality.sh BUILD_DIR OUT.md: streams every generator, and the normal
# values mapped back to uniforms, into dieharder over a fixed battery and
# writes the results table. Takes a while; not part of CI.
set -eu
build=$1 out=$2
stream="$build/tools/quality/vekra_stream"
# birthdays, operm5, 32x32 rank, 6x8 rank, bitstream, count the 1s (stream),
# monobit, runs, bit distribution of 8-bit tuples, lagged sums, KS test;
# TEST:N runs TEST with ntuple N
tests="0 1 2 3 4 8 100 101 200:8 203 204"
kinds="rand0 rand mcg31m1 mcg59 mt19937 drand48 normal-float normal-double normal-float-exact-u"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for k in $kinds; do
  for t in $tests; do
    n=""
    case "$t" in *:*) n="-n ${t#*:}" t=${t%%:*} ;; esac
    # shellcheck disable=SC2086
    "$stream" "$k" | dieharder -g 200 -d "$t" $n -D test_name -D ntuple -D pvalues -D assessment -c ',' 2>/dev/null \
      | grep -v '^#' | sed "s/^/$k,/" >>"$tmp/results" || true
  done
done
{
  cat "$(dirname "$0")/quality_intro.md"
  echo
  printf '| test | ntup |'
  for k in $kinds; do printf ' %s |' "$k"; done
  echo
  printf '|---|---|'
  for k in $kinds; do printf -- '---|'; done
  echo
  awk -F, -v kinds="$kinds" '
    { gsub(/ /, "", $0); key = $2 "," $3; if (!(key in seen)) { seen[key] = 1; order[++n] = key }
      res[$1 "," key] = $5 " (" sprintf("%.3f", $4) ")" }
    END { split(kinds, ks, " ")
      for (i = 1; i <= n; ++i) { split(order[i], p, ","); line = "| " p[1] " | " p[2] " |"
        for (j = 1; j in ks; ++j) line = line " " res[ks[j] "," order[i]] " |"
        print line } }' "$tmp/results"
} >"$out"
echo "quality: wrote $out"
