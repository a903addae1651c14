// Target instruction set for the emulation runtime, and the selection of the
// emulation platform, its accelerator device and the run's context.
#pragma once

#include "llvm/ADT/StringMap.h"

namespace kerncc {

// The description of the widest instruction set the feature map reports:
// avx2, avx, sse4.2, sse3 in this order, "Unknown SIMD" when none is true.
const char *describeInstructionSet(const llvm::StringMap<bool> &features);

// With -force-avx sets CL_CONFIG_CPU_TARGET_ARCH to "tavik-avx"; otherwise
// reports the host's instruction set and removes the variable. Prints the
// choice either way. Must run before the first OpenCL call.
int setTargetArch();

// Finds the emulation platform and its accelerator device, creates the
// context and prints the platform and device report. Returns 0 on success
// and 1 on failure; fills driverState.
int selectPlatformAndDevice();

} // namespace kerncc
