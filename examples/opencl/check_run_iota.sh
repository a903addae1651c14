#!/bin/sh
# check_run_iota.sh KERNCC RUN_IOTA IOTA.cl OUT.bin: the demo's host program
# on a binary kerncc built, without and with the planted bug.
set -eu
kerncc=$1 run=$2 src=$3 bin=$4
"$kerncc" -cmd=build -device=fpga_fast_emu -bo=-cl-kernel-arg-info -input="$src" -ir="$bin" >/dev/null
out=$("$run" "$bin")
echo "$out" | grep -q '^out\[0\] = 100, out\[1\] = 101, out\[1023\] = 1123: 1024 of 1024 right$' ||
  { echo "unexpected result: $out"; exit 1; }
if out=$(ORVEL_EMU_CHECK=1 "$run" "$bin" --overrun 2>&1); then
  echo "the planted bug ended with status 0: $out"
  exit 1
fi
echo "$out" | grep -q "^program.cl:4:10: error: kernel 'iota' work-item (63,0,0) of group (15,0,0) \[global (1023,0,0)\] writes 4 bytes at offset 4092 of buffer argument 'out' (size 4092)$" ||
  { echo "no report of the planted bug: $out"; exit 1; }
echo "example_run_iota: ok"
