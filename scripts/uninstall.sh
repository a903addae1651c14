#!/bin/sh
# uninstall.sh MANIFEST: removes the files make install listed in MANIFEST
# (CMake's install manifest, one path a line), then the folders of our own
# that it leaves empty (those named vekra, such as include/vekra/detail and
# lib/cmake/vekra). Folders shared with other software (bin, lib, include
# ...) stay.
set -eu
manifest=$1
if [ ! -f "$manifest" ]; then
  echo "uninstall: no $manifest: nothing was installed from this build folder" >&2
  exit 1
fi
folders=""
# CMake ends the manifest without a line break: the last line counts too.
while IFS= read -r f || [ -n "$f" ]; do
  [ -n "$f" ] || continue
  if [ -e "$f" ] || [ -L "$f" ]; then
    rm -f -- "$f"
    echo "removed $f"
  fi
  d=$(dirname -- "$f")
  while case "/$d/" in */vekra/*) true ;; *) false ;; esac; do
    folders="$folders
$d"
    d=$(dirname -- "$d")
  done
done <"$manifest"
# Deepest first, each once.
printf '%s\n' "$folders" | sed '/^$/d' | sort -ur | while IFS= read -r d; do
  if [ -d "$d" ] && rmdir -- "$d" 2>/dev/null; then echo "removed $d/"; fi
done
rm -f -- "$manifest"
