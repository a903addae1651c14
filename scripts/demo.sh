#!/bin/sh
# The main job: the kerncc session (when kerncc is built), then the libvekra demos.
set -eu
build=${1:-build}
"$(dirname "$0")/kerncc_demo.sh" "$build"
echo "== libvekra: values of each variant set this CPU supports"
"$build/examples/vekra_demo"
echo "== libvekra: the 48-bit family on one stream, and its load-time bindings"
"$build/examples/rand48/vekra_rand48_demo"
echo "== C++ (vekra.hpp): pi across threads with leapfrog streams, every set this CPU runs"
"$build/examples/cpp/vekra_pi"
echo "== C++ (vekra.hpp): normal values against the Gaussian curve"
"$build/examples/cpp/vekra_histogram"
mpirun_local="$(dirname "$0")/../examples/mpi/mpirun_local.sh"
if [ -x "$build/examples/mpi/vekra_mpi_pi" ] && command -v mpirun >/dev/null &&
  "$mpirun_local" 1 true >/dev/null 2>&1; then
  echo "== libvekra across processes: pi over 4 MPI ranks, blocks and leapfrog of one stream"
  "$mpirun_local" 4 "$build/examples/mpi/vekra_mpi_pi" -points 4000000 -check
fi
if [ -f "$build/emulator/vendors/orvel-emu.icd" ] && command -v clinfo >/dev/null; then
  echo "== emulation platform runtime, through the OpenCL ICD loader"
  OCL_ICD_VENDORS="$build/emulator/vendors" clinfo -l
fi
