// A set-neutral view of one variant set's distribution API for the tests,
// the companion of SetApi (set_api.h). dist_api.cpp is compiled once per set
// and stores every vector result to memory, so tests compare plain arrays.
#pragma once

#include <cstdint>
#include <vector>

#include <vekra.h>

#include "set_api.h"

namespace vekra_test {

struct DistApi {
  const char* name;
  void* (*new_uniform_int)(int32_t a, int32_t b);
  void* (*new_uniform_float)(float a, float b);
  void* (*new_uniform_double)(double a, double b);
  void* (*new_normal_float)(float mean, float sigma);
  void* (*new_normal_double)(double mean, double sigma);
  void* (*update_uniform_int)(void* d, int32_t a, int32_t b);
  void* (*update_uniform_float)(void* d, float a, float b);
  void* (*update_uniform_double)(void* d, double a, double b);
  void* (*update_normal_float)(void* d, float mean, float sigma);
  void* (*update_normal_double)(void* d, double mean, double sigma);
  void* (*delete_distribution)(void* d);
  // n = 1, 2, 4, 8, 16 or 32 calls generate<n>_<type>; n = 0 the scalar
  // generate_<type>. Writes every element of the result vector(s), at least
  // 16 bytes' worth (result_elements(n, sizeof(T)) elements), to out.
  void (*generate_int)(void* e, void* d, int n, int32_t* out);
  void (*generate_float)(void* e, void* d, int n, float* out);
  void (*generate_double)(void* e, void* d, int n, double* out);
};

// The distribution API of the same set as api.
const DistApi& dist_api(const SetApi& api);

// count values drawn with generate<n>_<type> (n = 0: the scalar form) from
// e and d; count is a multiple of n. Only the first n elements of each
// result are kept.
std::vector<int32_t> draw_int(const DistApi& api, void* e, void* d, int n, int count);
std::vector<float> draw_float(const DistApi& api, void* e, void* d, int n, int count);
std::vector<double> draw_double(const DistApi& api, void* e, void* d, int n, int count);

// An engine of api.lanes lanes whose lanes start at the raw outputs xs[0],
// ..., xs[api.lanes - 1] (mcg59, or mcg31m1 with them as 32-bit seeds;
// multi-seed: each lane delivers its seed first); null on failure.
inline void* new_engine_at(const SetApi& api, int kind, const uint64_t* xs) {
  if (kind == VEKRA_ENGINE_MCG59) return api.new_engine_ex(kind, api.lanes, xs);
  uint32_t seeds[8];
  for (int k = 0; k < api.lanes; ++k) seeds[k] = static_cast<uint32_t>(xs[k]);
  return api.new_engine_ex(kind, api.lanes, seeds);
}

// The request widths, for tables.
inline const std::vector<int>& widths() {
  static const std::vector<int> w = {1, 2, 4, 8, 16, 32};
  return w;
}

}  // namespace vekra_test
