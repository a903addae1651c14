// A set-neutral view of one variant set's engine API for the tests.
//
// The tests themselves are compiled for the baseline; only set_api.cpp is
// compiled once per set. It stores every vector result to memory, so the
// tests compare plain arrays and no test code (nor any GoogleTest template)
// is ever built with AVX-512 flags.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vekra_test {

struct SetApi {
  const char* name;
  int lanes;      // L: 64-bit lanes of the set's vectors
  int alignment;  // V: bytes
  int32_t (*set_status)(int32_t);
  int32_t (*get_status)();
  // kind: VEKRA_ENGINE_*; the seed is narrowed to 32 bits except for mcg59.
  void* (*new_engine)(int kind, uint64_t seed);
  // seeds point to uint32_t, or to uint64_t for mcg59.
  void* (*new_engine_ex)(int kind, int32_t n, const void* seeds);
  void* (*copy_engine)(void* e);
  void* (*delete_engine)(void* e);
  void* (*skipahead_engine)(void* e, int64_t nskip);
  void* (*leapfrog_engine)(void* e, int32_t k, int32_t nstreams);
  // n = 1, 2, 4, 8, 16 or 32 calls generate<n>_uint; n = 0 the scalar
  // generate_uint (one value). Writes the elements of the whole result
  // vector(s) (at least 4 or 2 elements) to out.
  void (*generate_uint)(void* e, int n, uint32_t* out);
  void (*generate_ulong)(void* e, int n, uint64_t* out);
};

// The three sets, in order sse2, lumoavx2, lumoavx512.
const std::vector<const SetApi*>& all_sets();
// Empty when this CPU runs the set, otherwise why it cannot.
std::string missing_features(const SetApi& api);

// The request widths of generate_*: 0 is the scalar form, the others
// generate<n>.
constexpr int kWidths[] = {0, 1, 2, 4, 8, 16, 32};

// Result elements written by generate_* for n values of elem_bytes each:
// one for the scalar form (n = 0), otherwise never fewer than 16 bytes' worth.
inline int result_elements(int n, int elem_bytes) {
  if (n == 0) return 1;
  const int bytes = n * elem_bytes;
  return (bytes < 16 ? 16 : bytes) / elem_bytes;
}

}  // namespace vekra_test

// In a TEST_P over const SetApi*: skip with the reason when the CPU lacks it.
#define VEKRA_REQUIRE_SET(api)                                               \
  do {                                                                       \
    const std::string why_ = ::vekra_test::missing_features(*(api));         \
    if (!why_.empty()) GTEST_SKIP() << (api)->name << " skipped: " << why_;  \
  } while (0)
