#!/bin/sh
# check_level_symbols.sh LEVEL OBJECT...: every global or weak symbol a
# 48-bit level object defines is an exported _simd_ form (or a forwarding
# entry) or lives in namespace vekra::rand48::LEVEL, so no inline function
# or template of one level can stand in for another's.
set -eu
level=$1
shift
ns="N5vekra6rand48${#level}${level}"
bad=$(nm --defined-only "$@" | awk -v ns="$ns" '
  NF >= 3 && $2 ~ /^[A-Zuvw]$/ {
    if ($3 ~ /^_simd_/ && $2 == "T") next
    if ($3 ~ ("^_Z(GV|TH|TW|TI|TS|TV|GR)?Z?" ns)) next
    if ($3 ~ ("^_ZN[KVrL]*" substr(ns, 2))) next
    print $2, $3
  }')
if [ -n "$bad" ]; then
  echo "symbols outside vekra::rand48::$level in its objects:"
  echo "$bad" | c++filt
  exit 1
fi
echo "$level: no symbol outside vekra::rand48::$level"
