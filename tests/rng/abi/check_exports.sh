#!/bin/sh
# check_exports.sh LIBRARY LIST_DIR: the library's defined dynamic symbols,
# as `nm -D --defined-only` prints them, must be the names in
# LIST_DIR/*.exports line for line: plain names, no version (`@@NODE`) and no
# version-node symbol.
set -eu
lib=$1 dir=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
nm -D --defined-only "$lib" >"$tmp/nm"
if grep -q '@' "$tmp/nm"; then
  echo "exported symbols carry a version:"
  grep '@' "$tmp/nm" | head -5
  exit 1
fi
awk '{ print $NF }' "$tmp/nm" | LC_ALL=C sort >"$tmp/actual"
cat "$dir"/*.exports | sed '/^#/d;/^$/d' | LC_ALL=C sort >"$tmp/expected"
if ! diff -u "$tmp/expected" "$tmp/actual" >"$tmp/diff"; then
  echo "exported symbols differ from $dir/*.exports (- expected only, + exported only):"
  grep '^[-+][^-+]' "$tmp/diff"
  exit 1
fi
echo "$(wc -l <"$tmp/actual") exported symbols, as listed"
