#!/bin/sh
# check_set_symbols.sh SET OBJECT...: every global or weak symbol an object
# of SET defines is vekra_SET_... or lives in namespace vekra::SET. Checked
# on the mangled names, where the namespace leads the name of functions,
# templates, variables, guards and typeinfo alike.
set -eu
set=$1
shift
ns="N5vekra${#set}${set}"
bad=$(nm --defined-only "$@" | awk -v set="$set" -v ns="$ns" '
  NF >= 3 && $2 ~ /^[A-Zuvw]$/ {
    sub(/^__odr_asan\./, "", $3)  # ODR indicators of AddressSanitizer name the symbol they guard
    if (index($3, "vekra_" set "_") == 1) next
    if ($3 ~ ("^_Z(GV|TH|TW|TI|TS|TV|GR)?Z?" ns)) next
    if ($3 ~ ("^_ZN[KVrL]*" substr(ns, 2))) next
    print $3
  }')
if [ -n "$bad" ]; then
  echo "symbols outside vekra::$set in its objects:"
  echo "$bad" | c++filt
  exit 1
fi
echo "$set: no symbol outside vekra::$set"
