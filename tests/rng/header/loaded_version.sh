#!/bin/sh
# vekra_loaded_version() reports the library the process loaded, not the
# header it was compiled with: a copy of libvekra whose version note says
# 1.7, found first through LD_LIBRARY_PATH, makes the same program print 1.7.
# usage: loaded_version.sh PROGRAM LIBVEKRA SCRATCH_DIR
set -eu
prog=$1 lib=$2 dir=$3
rm -rf "$dir" && mkdir -p "$dir"
expected="1 $(sed -n 's/^#define VEKRA_VERSION_MAJOR \([0-9]*\)$/\1/p' "$(dirname "$0")/../../../rng/include/vekra.h").$(sed -n 's/^#define VEKRA_VERSION_MINOR \([0-9]*\)$/\1/p' "$(dirname "$0")/../../../rng/include/vekra.h")"
got=$("$prog")
[ "$got" = "$expected" ] || { echo "as built: '$got', expected '$expected'"; exit 1; }
python3 - "$lib" "$dir/libvekra.so.1" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
head = struct.pack('<III', 6, 8, 1) + b'vekra\0\0\0'
at = data.find(head)
assert at >= 0 and data.find(head, at + 1) < 0, 'one version note'
major = struct.unpack_from('<I', data, at + len(head))[0]
struct.pack_into('<II', data, at + len(head), major, 7)
open(sys.argv[2], 'wb').write(data)
PY
major=${expected#1 }; major=${major%%.*}
got=$(LD_LIBRARY_PATH="$dir" "$prog")
[ "$got" = "1 $major.7" ] || { echo "with the patched copy: '$got', expected '1 $major.7'"; exit 1; }
echo "loaded version follows the library: $got"
