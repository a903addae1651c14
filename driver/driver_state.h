// The OpenCL handles of one kerncc run, each null until it is created.
#pragma once

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>

namespace kerncc {

struct DriverState {
  cl_platform_id platform = nullptr;
  cl_device_id device = nullptr;
  cl_context context = nullptr;
  cl_program program = nullptr; // the program whose log and binary are reported
};

extern DriverState driverState;

// Releases and clears the context or the current program, if set.
void releaseContext();
void releaseProgram();

} // namespace kerncc
