#!/bin/sh
# check_quality.sh QUALITY_SH BUILD_DIR WORK_DIR: runs make quality's script
# on two jobs with a stand-in dieharder, once passing (one progress line a
# job, the table written) and once failing (the job's error shown, status
# 1, no table).
set -eu
quality=$1 build=$2 work=$3
rm -rf "$work" && mkdir -p "$work/bin"
cat >"$work/bin/dieharder" <<'FAKE'
#!/bin/sh
head -c 4096 >/dev/null
if [ -n "${FAKE_DIEHARDER_FAIL:-}" ]; then echo "dieharder: $FAKE_DIEHARDER_FAIL" >&2; exit 3; fi
echo "#=============#"
echo "diehard_birthdays,0,0.50000000,PASSED"
FAKE
chmod +x "$work/bin/dieharder"
export PATH="$work/bin:$PATH" QUALITY_KINDS="mcg59 rand" QUALITY_TESTS="0"
fail() { echo "check_quality: $*"; exit 1; }

"$quality" "$build" "$work/ok.md" >"$work/ok.out" 2>"$work/ok.err" || fail "passing run failed: $(cat "$work/ok.err")"
[ "$(grep -c '^quality: \[[12]/2\] .*: PASSED$' "$work/ok.out")" = 2 ] || fail "progress lines: $(cat "$work/ok.out")"
grep -q '^| diehard_birthdays | 0 | PASSED (0.500) | PASSED (0.500) |$' "$work/ok.md" || fail "table: $(cat "$work/ok.md")"

if FAKE_DIEHARDER_FAIL="cannot read the stream" "$quality" "$build" "$work/bad.md" >"$work/bad.out" 2>"$work/bad.err"; then
  fail "a failed dieharder job ended with status 0"
fi
grep -q '^quality: \[1/2\] mcg59, dieharder -d 0: FAILED' "$work/bad.err" || fail "no failure line: $(cat "$work/bad.err")"
grep -q '^dieharder: cannot read the stream$' "$work/bad.err" || fail "the job's error is not shown: $(cat "$work/bad.err")"
[ ! -e "$work/bad.md" ] || fail "a table was written after a failure"
echo "check_quality: ok"
