// Pieces shared by the per-set halves of the benchmarks (compiled once per
// set). Names come from frame/set.h: VEKRA_NS is the set, VEKRA_FN(op) the
// exported vekra_<set>_<op>, and VEKRA_CAT(bench_<what>_, VEKRA_NS) names a
// set-neutral entry point that the baseline half declares for every set.
// Everything here lives in the set's namespace, like the library's own code.
#pragma once

#include <type_traits>

#include "engines/cong31.h"
#include "frame/set.h"

namespace vekra {
namespace VEKRA_NS {
namespace bench {

// Makes the compiler believe p's memory is read, so results are kept.
inline void escape(const void* p) { asm volatile("" : : "r"(p) : "memory"); }

// The exported generate<N>_<type> functions of this set, by width.
template <int N>
struct Generate;
#define VEKRA_BENCH_GENERATE_(N)                                   \
  template <>                                                      \
  struct Generate<N> {                                             \
    static constexpr auto uint = VEKRA_FN(generate##N##_uint);     \
    static constexpr auto ints = VEKRA_FN(generate##N##_int);      \
    static constexpr auto floats = VEKRA_FN(generate##N##_float);  \
    static constexpr auto doubles = VEKRA_FN(generate##N##_double); \
  };
VEKRA_FOR_EACH_WIDTH(VEKRA_BENCH_GENERATE_)
#undef VEKRA_BENCH_GENERATE_

// f(std::integral_constant<int, N>{}) for the request width n (32 for any
// other n).
template <class F>
void with_width(int n, F f) {
  switch (n) {
    case 1: return f(std::integral_constant<int, 1>{});
    case 2: return f(std::integral_constant<int, 2>{});
    case 4: return f(std::integral_constant<int, 4>{});
    case 8: return f(std::integral_constant<int, 8>{});
    case 16: return f(std::integral_constant<int, 16>{});
    default: return f(std::integral_constant<int, 32>{});
  }
}

// A single-seed mcg31m1 object as the library builds it, for the inlined
// loops; returns its lanes.
inline vu64 mcg31m1_object(uint32_t seed, CongEngine& c) {
  static constexpr PowerTable<Mod31> kTable(Mcg31m1::a);
  uint64_t x = seed % Mod31::m ? seed % Mod31::m : 1;
  for (int i = 0; i < L; ++i, x = Mod31::mulmod(x, Mcg31m1::a)) c.state[i] = x;
  fill_multipliers(&c, kTable.v);
  return load(c.state);
}

}  // namespace bench
}  // namespace VEKRA_NS
}  // namespace vekra
