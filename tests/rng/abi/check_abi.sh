#!/bin/sh
# check_abi.sh BASELINE LIBRARY HEADERS: compares the library's exported
# functions and types with the committed baseline. Any difference fails
# (abidiff: 4 for an added function or a layout change, 12 for a removal).
# After a deliberate change, regenerate the baseline with `make abi-baseline`.
set -u
baseline=$1 lib=$2 headers=$3
if ! command -v abidiff >/dev/null; then
  echo "abidiff not found (Debian abigail-tools): skipped"
  exit 77
fi
abidiff --hd2 "$headers" "$baseline" "$lib"
status=$?
if [ $status -ne 0 ]; then
  echo "ABI differs from $baseline (abidiff status $status); if intended, run make abi-baseline"
  exit 1
fi
echo "ABI matches $baseline"
