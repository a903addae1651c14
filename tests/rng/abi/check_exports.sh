#!/bin/sh
# check_exports.sh LIBRARY LIST_DIR: the library's defined dynamic symbols
# (version nodes left out) must equal the names in LIST_DIR/*.exports.
set -eu
lib=$1 dir=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
nm -D --defined-only "$lib" | awk '$2 != "A" { sub(/@.*/, "", $3); print $3 }' | sort -u >"$tmp/actual"
cat "$dir"/*.exports | sed '/^#/d;/^$/d' | sort -u >"$tmp/expected"
if ! diff -u "$tmp/expected" "$tmp/actual" >"$tmp/diff"; then
  echo "exported symbols differ from $dir/*.exports (- expected only, + exported only):"
  grep '^[-+][^-+]' "$tmp/diff"
  exit 1
fi
echo "$(wc -l <"$tmp/actual") exported symbols, as listed"
