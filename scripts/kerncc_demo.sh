#!/bin/sh
# The kerncc session of `make demo`: every command road on the emulation
# platform of the build tree, each command shown before its output.
set -eu
build=$(cd "${1:-build}" && pwd)
cd "$(dirname "$0")/.."
KERNCC="$build/driver/kerncc"
if [ ! -x "$KERNCC" ]; then
  echo "== kerncc: not built (VEKRA_BUILD_KERNCC=OFF), session skipped"
  exit 0
fi
export OCL_ICD_VENDORS="$build/emulator/vendors/orvel-emu.icd"
out=${build#"$PWD"/}/kerncc-demo
rm -rf "$out"
mkdir -p "$out"

show() {
  echo "\$ $*"
  if [ "$1" = kerncc ]; then shift; "$KERNCC" "$@"; else "$@"; fi
  echo
}

run_iota="$build/examples/opencl/vekra_run_iota"

echo "== kerncc: compile, link and build on the emulation platform"
echo "OCL_ICD_VENDORS=$OCL_ICD_VENDORS"
echo
objects=""
for src in examples/kernels/*.cl; do
  obj="$out/$(basename "$src" .cl).obj"
  show kerncc -cmd=compile -device=fpga_fast_emu -input="$src" -ir="$obj"
  objects="${objects:+$objects,}$obj"
done
show kerncc -cmd=link -device=fpga_fast_emu -binary="$objects" -ir="$out/linked.bin"
show kerncc -cmd=build -device=fpga_fast_emu -bo="-cl-std=CL1.2 -cl-kernel-arg-info" \
  -input=examples/kernels/iota.cl -ir="$out/iota.bin"
show kerncc -cmd=build -device=fpga_fast_emu -binary="$out/iota.obj" -ir="$out/iota-from-obj.bin"
show clang-14 -c -target spir64 -cl-std=CL1.2 -emit-llvm -o "$out/iota.bc" examples/kernels/iota.cl
show llvm-spirv-14 "$out/iota.bc" -o "$out/iota.spv"
show kerncc -cmd=link -device=fpga_fast_emu -spv="$out/iota.spv" -ir="$out/iota-spv.bin"
show ls -l "$out"

echo "== the platform at work: a host program runs iota.bin, built by kerncc above"
show "${run_iota#"$PWD"/}" "$out/iota.bin"
echo "== the same program with a planted bug (a buffer one element short), in checking mode"
echo "\$ ORVEL_EMU_CHECK=1 ${run_iota#"$PWD"/} $out/iota.bin --overrun"
if ORVEL_EMU_CHECK=1 "$run_iota" "$out/iota.bin" --overrun 2>&1; then
  echo "demo: the planted bug was not reported" >&2
  exit 1
fi
echo
