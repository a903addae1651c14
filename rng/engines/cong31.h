// The 31-bit congruential family: rand0, rand and mcg31m1, all modulo the
// prime m = 2^31 - 1. They share every kernel; only the multiplier, the
// single-seed rule and hence the multiplier table differ.
#pragma once

#include "congruential.h"

namespace vekra {
namespace VEKRA_NS {

// Arithmetic modulo m = 2^31 - 1. A lane value and a power are both below
// 2^31, so their product p < 2^62 comes from one 32x32->64 multiply. Since
// 2^31 = 1 (mod m), folding v <- (v AND m) + (v >> 31) keeps the residue;
// two folds bring p below 2^31, and as neither factor is a multiple of the
// prime m, the result is the exact residue in [1, m-1].
struct Mod31 {
  static constexpr uint64_t m = 0x7FFFFFFF;
  static constexpr uint64_t mulmod(uint64_t a, uint64_t b) { return a * b % m; }
  static inline vu64 mul(vu64 a, vu64 b) {
    const vu64 mask = set1(m);
    vu64 p = mul32(a, b);
    p = add(band(p, mask), srl<31>(p));
    return add(band(p, mask), srl<31>(p));
  }
  // x < 2^31 is exact as an int32, and int32 -> float rounds to nearest, as
  // rounding the exact double would.
  static inline hf32 to_float(vu64 x) { return i32_to_f32(narrow(x)); }
  static inline vf64 to_double(vu64 x) { return u52_to_f64(x); }
};

template <int32_t Kind, uint64_t A, uint64_t First>
struct Cong31Kind {
  using Ar = Mod31;
  using TableAr = Mod31;
  using Seed = uint32_t;
  static constexpr int32_t kind = Kind;
  static constexpr uint64_t a = A;
  // A single seed s gives lanes s*a^First, s*a^(First+1), ...
  static constexpr uint64_t first = First;
  static constexpr uint64_t reduce(uint32_t v) { return v % Mod31::m; }
};

// Park-Miller minimal standard: the first value delivered is s*a.
using Rand0 = Cong31Kind<VEKRA_ENGINE_RAND0, 16807, 1>;
// The minimal standard with the revised multiplier, also starting at s*a.
using Rand = Cong31Kind<VEKRA_ENGINE_RAND, 48271, 1>;
// The first value delivered is the seed itself.
using Mcg31m1 = Cong31Kind<VEKRA_ENGINE_MCG31M1, 1132489760, 0>;

// 32-bit raw outputs only; ulong requests fail with -14.
struct Cong31Slots {
  template <int N>
  static constexpr EngineSlots<N> at() {
    return {cong_uniform_float<Mod31, N>, cong_uniform_double<Mod31, N>, cong_uint<Mod31, N>, unsupported_ulong<N>};
  }
};

template <class K>
constexpr EngineRecord cong31_record() {
  return cong_record<K, Cong31Slots>(kScale31);
}

}  // namespace VEKRA_NS
}  // namespace vekra
