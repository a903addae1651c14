// The uniform kernels of the mt19937 engine record, reached per set for the
// tests (mt19937_kernels.cpp is compiled once per set). They take an engine
// made by the library and write the whole result vector(s) to out, so no
// test code is built with a set's flags.
#pragma once

#include <cstdint>
#include <string>

namespace vekra_test {

struct MtKernels {
  const char* name;
  // n = 1, 2, 4, 8, 16 or 32 values o + c*u of the next n outputs u, with o
  // and c in every lane; at least 4 floats or 2 doubles are written.
  void (*uniform_float)(void* e, int n, float o, float c, float* out);
  void (*uniform_double)(void* e, int n, double o, double c, double* out);
  // The engine's word array and next-word index, for planting outputs.
  uint32_t* (*words)(void* e);
  int32_t* (*next_index)(void* e);
};

// The kernels of the set with this name (sse2, lumoavx2, lumoavx512).
const MtKernels& mt_kernels(const std::string& set);

}  // namespace vekra_test
