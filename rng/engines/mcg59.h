// mcg59: x_{k+1} = a * x_k mod 2^59 with a = 13^13. The lanes hold 59-bit
// values, delivered as 64-bit integers; the 32-bit raw entries are stubs.
#pragma once

#include "congruential.h"

namespace vekra {
namespace VEKRA_NS {

// Arithmetic modulo 2^59: the product modulo 2^64, masked to 59 bits. Since
// a is odd and every lane is non-zero modulo 2^59, no lane ever becomes 0.
struct Mod59 {
  static constexpr uint64_t mask = (uint64_t(1) << 59) - 1;
  static constexpr uint64_t mulmod(uint64_t a, uint64_t b) { return a * b & mask; }
  static inline vu64 mul(vu64 a, vu64 b) { return band(mul64(a, b), set1(mask)); }
  // The double nearest to x < 2^59, rounded once: with x = h*2^32 + l, the
  // bit patterns 2^84 + h*2^32 and 2^52 + l are exact doubles, and
  // (2^84 + h*2^32 - (2^84 + 2^52)) = h*2^32 - 2^52 is exact too, so the
  // final addition of 2^52 + l is the only rounding.
  static inline vf64 to_double(vu64 x) {
    const vf64 hi = cast_f64(bor(srl<32>(x), set1(0x4530000000000000ull)));  // 2^84 + h*2^32
    const vf64 lo = cast_f64(bor(band(x, set1(0xFFFFFFFFull)), set1(0x4330000000000000ull)));  // 2^52 + l
    return addd(subd(hi, set1d(0x1.00000001p84)), lo);
  }
  // That double rounded to the nearest float.
  static inline hf32 to_float(vu64 x) { return f64_to_f32(to_double(x)); }
};

// The multiplier table of construction holds the powers modulo 2^64.
struct Wrap64 {
  static constexpr uint64_t mulmod(uint64_t a, uint64_t b) { return a * b; }
};

struct Mcg59 {
  using Ar = Mod59;
  using TableAr = Wrap64;
  using Seed = uint64_t;
  static constexpr int32_t kind = VEKRA_ENGINE_MCG59;
  static constexpr uint64_t a = 302875106592253ull;  // 13^13
  static constexpr uint64_t first = 0;               // the first value is the seed
  static constexpr uint64_t reduce(uint64_t v) { return v & Mod59::mask; }
};

// 64-bit raw outputs only; uint requests fail with -14.
struct Mcg59Slots {
  template <int N>
  static constexpr EngineSlots<N> at() {
    return {cong_uniform_float<Mod59, N>, cong_uniform_double<Mod59, N>, unsupported_uint<N>, cong_ulong<Mod59, N>};
  }
};

constexpr EngineRecord mcg59_record() { return cong_record<Mcg59, Mcg59Slots>(kScale59); }

}  // namespace VEKRA_NS
}  // namespace vekra
