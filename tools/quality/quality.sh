#!/bin/sh
# quality.sh BUILD_DIR OUT.md: streams every generator, and the normal
# values mapped back to uniforms, into dieharder over a fixed battery and
# writes the results table. Takes a while; not part of CI.
set -eu
build=$1 out=$2
stream="$build/tools/quality/vekra_stream"
# birthdays, operm5, 32x32 rank, 6x8 rank, bitstream, count the 1s (stream),
# monobit, runs, bit distribution of 8-bit tuples, lagged sums, KS test;
# TEST:N runs TEST with ntuple N. QUALITY_TESTS and QUALITY_KINDS run a
# subset (the table then has only those).
tests=${QUALITY_TESTS:-"0 1 2 3 4 8 100 101 200:8 203 204"}
kinds=${QUALITY_KINDS:-"rand0 rand mcg31m1 mcg59 mt19937 drand48 normal-float normal-double normal-float-exact-u"}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
total=$(($(echo $kinds | wc -w) * $(echo $tests | wc -w)))
job=0
# One line per finished job. A job fails when dieharder or the stream ends
# with an error, or dieharder gives no result: the error is shown and the
# run stops (the table is not written).
for k in $kinds; do
  for t in $tests; do
    job=$((job + 1))
    n=""
    d=$t
    case "$t" in *:*) n="-n ${t#*:}" d=${t%%:*} ;; esac
    rm -f "$tmp/stream.status"
    status=0
    # The stream ends by SIGPIPE (status 141) once dieharder has read enough.
    # shellcheck disable=SC2086
    { "$stream" "$k" 2>"$tmp/stream.err" || echo $? >"$tmp/stream.status"; } \
      | dieharder -g 200 -d "$d" $n -D test_name -D ntuple -D pvalues -D assessment -c ',' \
      >"$tmp/job.out" 2>"$tmp/job.err" || status=$?
    stream_status=$(cat "$tmp/stream.status" 2>/dev/null || echo 0)
    grep -v '^#' "$tmp/job.out" | sed '/^ *$/d' | sed "s/^/$k,/" >"$tmp/job.rows" || true
    if [ "$status" -ne 0 ] || { [ "$stream_status" -ne 0 ] && [ "$stream_status" -ne 141 ]; } ||
      [ ! -s "$tmp/job.rows" ]; then
      echo "quality: [$job/$total] $k, dieharder -d $t: FAILED (dieharder status $status, stream status $stream_status)" >&2
      cat "$tmp/stream.err" "$tmp/job.err" >&2
      [ -s "$tmp/job.rows" ] || echo "quality: dieharder gave no result" >&2
      exit 1
    fi
    cat "$tmp/job.rows" >>"$tmp/results"
    echo "quality: [$job/$total] $k, dieharder -d $t: $(awk -F, '{ gsub(/ /, "", $5); printf "%s%s", sep, $5; sep = " " }' "$tmp/job.rows")"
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
