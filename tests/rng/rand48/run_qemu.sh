#!/bin/sh
# run_qemu.sh <cpu model> <test program>: runs the program under qemu-user as
# that processor. Exit status 77 (skipped) when qemu-x86_64 is missing.
set -u
cpu=$1
shift
qemu=$(command -v qemu-x86_64 || true)
if [ -z "$qemu" ]; then
  echo "skipped: qemu-x86_64 is not installed (Debian package qemu-user)"
  exit 77
fi
exec "$qemu" -cpu "$cpu" "$@"
