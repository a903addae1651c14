#!/bin/sh
# consumer.sh BUILD_DIR WORK_DIR CONSUMER_SOURCE
set -eu
build=$1 work=$2 src=$3
rm -rf "$work" && mkdir -p "$work"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

# find_package(vekra) -> vekra::vekra
cmake -S "$src" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
out=$("$work/cmake/consumer")
[ "$out" = "12345 467545230" ] || { echo "find_package consumer printed: $out"; exit 1; }

# pkg-config
libdir=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --variable=libdir vekra)
${CC:-cc} -o "$work/pc_consumer" "$src/consumer.c" \
  $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs vekra) -Wl,-rpath,"$libdir"
out=$("$work/pc_consumer")
[ "$out" = "12345 467545230" ] || { echo "pkg-config consumer printed: $out"; exit 1; }
echo "install consumer: find_package and pkg-config ok"
