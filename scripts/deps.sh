#!/bin/sh
# deps.sh [LIST...]: installs the Debian packages of the named lists
# (scripts/packages/LIST.txt; every list when none is named) that are
# missing. Does nothing when all are present. Uses apt-get directly as root,
# through sudo otherwise; a package that cannot be installed is named and
# the script fails.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
lists=""
if [ $# -eq 0 ]; then
  lists=$(ls "$here"/packages/*.txt)
else
  for l in "$@"; do
    [ -f "$here/packages/$l.txt" ] || { echo "deps: no package list '$l' in $here/packages" >&2; exit 1; }
    lists="$lists $here/packages/$l.txt"
  done
fi
# shellcheck disable=SC2086
wanted=$(cat $lists | sed -e 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)

missing_of() {
  out=""
  for p in "$@"; do
    case "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)" in
      *" installed") ;;
      *) out="$out $p" ;;
    esac
  done
  echo "$out"
}

# shellcheck disable=SC2086
missing=$(missing_of $wanted)
[ -z "$missing" ] && exit 0
echo "deps: installing:$missing"
if [ "$(id -u)" -eq 0 ]; then
  sudo=""
elif command -v sudo >/dev/null; then
  sudo="sudo"
else
  echo "deps: cannot install:$missing (not root and no sudo); install them and run again" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
# shellcheck disable=SC2086
if ! { $sudo apt-get update -qq && $sudo apt-get install -y -qq --no-install-recommends $missing; }; then
  # shellcheck disable=SC2086
  echo "deps: cannot install:$(missing_of $missing) (apt-get failed, see above)" >&2
  exit 1
fi
