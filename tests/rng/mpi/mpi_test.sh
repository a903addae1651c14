#!/bin/sh
# The MPI example under mpirun: the same hit counts for 1, 2, 3, 4 and 8
# ranks, both ways of splitting, every kind and set, equal to counts worked
# out independently; ranks of different CPUs agree on a set; bad input ends
# every rank with status 1 and one message.
#
# usage: mpi_test.sh LAUNCHER PROGRAM|none QEMU|none
set -u
launcher=$1 program=$2 qemu=$3

if [ "$program" = none ]; then
  echo "skipped: MPI was not found when configuring (Debian: libopenmpi-dev, openmpi-bin)"
  exit 77
fi
if ! command -v mpirun >/dev/null 2>&1; then
  echo "skipped: mpirun not found (Debian: openmpi-bin)"
  exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if ! "$launcher" 1 true >"$tmp/probe" 2>&1; then
  echo "skipped: mpirun cannot start processes on this machine:"
  head -5 "$tmp/probe"
  exit 77
fi

failed=0
fail() {
  echo "FAIL: $*"
  failed=$((failed + 1))
}

# run RANKS ARGS...: the program under mpirun; stdout in $tmp/out, stderr in
# $tmp/err, status in $status.
run() {
  np=$1
  shift
  "$launcher" "$np" "$program" "$@" >"$tmp/out" 2>"$tmp/err"
  status=$?
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    fail "mpirun -np $np $* timed out"
  fi
}

# hits WAY: the count that rank 0 printed for WAY (blocks, leapfrog, one process).
hits() {
  sed -n "s/^ *$1 *hits \([0-9]*\).*/\1/p" "$tmp/out"
}

# check_counts WHAT EXPECTED: all three counts of the last run are EXPECTED.
check_counts() {
  if [ "$status" -ne 0 ]; then
    fail "$1: status $status"
    cat "$tmp/out" "$tmp/err"
    return
  fi
  for way in blocks leapfrog "one process"; do
    got=$(hits "$way")
    [ "$got" = "$2" ] || fail "$1: $way hits '$got', expected $2"
  done
}

# Hits among 840000 points (840 divides by 1 ... 8) from seed 20261224, worked
# out from each kind's recurrence in Python: x_{k+1} = a x_k mod m, point p =
# (x_2p, x_2p+1), inside when x^2 + y^2 < m^2 (m = 2^59 for mcg59). rand0 and
# rand start at seed * a, mcg31m1 and mcg59 at the seed.
points=840000
for case in rand0:660084 rand:659533 mcg31m1:659534 mcg59:659322; do
  kind=${case%%:*} want=${case#*:}
  for np in 1 2 3 4 8; do
    run "$np" -kind "$kind" -points "$points" -check
    check_counts "$kind over $np ranks" "$want"
  done
  echo "$kind: $want hits over 1, 2, 3, 4 and 8 ranks, blocks and leapfrog"
done

# Every set gives the same count; a set this CPU lacks is refused.
for set in sse2 lumoavx2 lumoavx512; do
  run 3 -kind mcg31m1 -set "$set" -points "$points" -check
  if [ "$status" -eq 1 ] && grep -q "set $set needs .* which the CPU of rank 0 lacks" "$tmp/err"; then
    echo "$set: skipped, this CPU lacks it (refused as it should be)"
    continue
  fi
  check_counts "mcg31m1 with $set" 659534
  grep -q "set $set\$" "$tmp/out" || fail "$set: not the set reported: $(head -1 "$tmp/out")"
  echo "$set: 659534 hits over 3 ranks"
done

# refused RANKS FRAGMENT ARGS...: status 1, nothing counted, and the message
# once (from rank 0 alone), whatever the rank count.
refused() {
  np=$1 frag=$2
  shift 2
  run "$np" "$@"
  [ "$status" -eq 1 ] || fail "$*: status $status, expected 1"
  n=$(grep -c "^vekra_mpi_pi: .*$frag" "$tmp/err")
  [ "$n" -eq 1 ] || fail "$* over $np ranks: '$frag' printed $n times; stderr: $(cat "$tmp/err")"
  ! grep -q hits "$tmp/out" || fail "$*: counted anyway"
}
refused 3 "1000 points do not split over 3 ranks" -points 1000
refused 4 "6 points do not split over 4 ranks" -kind rand -points 6
refused 2 "mt19937 has neither skip-ahead nor leapfrog" -kind mt19937
refused 2 "unknown kind 'philox'" -kind philox
refused 2 "unknown set 'avx'" -set avx
refused 2 "bad point count '0'" -points 0
refused 2 "bad point count '-8'" -points -8
refused 2 "bad point count '1e6'" -points 1e6
refused 2 "bad seed '18446744073709551616'" -seed 18446744073709551616
refused 2 "seed 4294967296 does not fit the 32-bit seed of rand" -kind rand -seed 4294967296
refused 2 "unknown option '-bogus'" -bogus
refused 2 "-points needs a value" -points
# 2^30 points take 2^31 values, one more than the 31-bit period; 2^30 - 1 fit.
refused 2 "1073741824 points take more values than the stream of mcg31m1" -kind mcg31m1 -points 1073741824
# mcg59 from a seed with 58 factors 2 repeats at once.
refused 2 "the stream of mcg59 from seed 288230376151711744 has before it repeats (1)" \
  -seed 288230376151711744 -points 2
echo "bad input: refused on every rank with status 1 and one message"

run 3 -help
[ "$status" -eq 0 ] && [ "$(grep -c '^usage:' "$tmp/out")" -eq 1 ] || fail "-help: status $status or usage not once"

# Ranks of different CPUs, through qemu-user: the default set is the widest
# that every rank runs, and a set that one rank lacks is refused naming it.
if [ "$qemu" = none ]; then
  echo "mixed CPUs: skipped, no qemu-x86_64 (or a sanitizer build)"
else
  "$launcher" 1 "$program" -points 8400 -check : -np 2 "$qemu" -cpu Haswell "$program" >"$tmp/out" 2>"$tmp/err"
  status=$?
  if grep -q "set sse2\$" "$tmp/out"; then
    echo "mixed CPUs: skipped, this CPU runs sse2 alone"
  else
    check_counts "mixed CPUs" 6543
    grep -q "over 3 ranks, set lumoavx2\$" "$tmp/out" || fail "mixed CPUs: $(head -1 "$tmp/out")"
  fi
  "$launcher" 2 "$program" -set lumoavx2 : -np 1 "$qemu" -cpu Nehalem "$program" >"$tmp/out" 2>"$tmp/err"
  status=$?
  if [ "$status" -eq 1 ] && grep -q "set lumoavx2 needs AVX2, FMA and BMI2, which the CPU of rank 0 lacks" "$tmp/err"; then
    echo "mixed CPUs: refusal skipped, this CPU lacks lumoavx2 itself"
  else
    [ "$status" -eq 1 ] || fail "a rank without lumoavx2: status $status"
    grep -q "set lumoavx2 needs AVX2, FMA and BMI2, which the CPU of rank 2 lacks" "$tmp/err" ||
      fail "a rank without lumoavx2: $(cat "$tmp/err")"
  fi
  echo "mixed CPUs: the common set chosen, a set one rank lacks refused"
fi

if [ "$failed" -ne 0 ]; then
  echo "$failed check(s) failed"
  exit 1
fi
echo "all checks passed"
