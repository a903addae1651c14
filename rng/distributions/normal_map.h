// The normal maps of one set (normal.cpp): mu + sigma' * z for a vector u
// of uniform values on [-1, 1], sigma' = sigma * sqrt(2); inline here so
// that the benchmarks can run the same arithmetic without the call.
#pragma once

#include "../frame/simd.h"
#include "quantile_tables.h"

namespace vekra {
namespace VEKRA_NS {

constexpr float kSqrt2F = 0x1.6a09e6p0f;            // bits 0x3FB504F3
constexpr double kSqrt2D = 0x1.6a09e667f3bcdp0;     // bits 0x3FF6A09E667F3BCD
constexpr double kBelowOne = 0x1.fffffffffffffp-1;  // 1 - 2^-53, bits 0x3FEFFFFFFFFFFFFF

using tables::kNormalCubicF32;
using tables::kNormalCubicF64;
using tables::kNormalQuinticF32;

#if VEKRA_SET_ID != 2
// P from the 192-entry cubic table: t = 1 - |u|; entry 1015 - (bits(t) >> 20)
// while 2^-24 < |u| < 1, entry 0 otherwise; m = t's low twenty mantissa bits
// under exponent 0, minus 1 + 1/16 (exact). F: the full-width vector or,
// for short requests in lumoavx2, a 128-bit one of which only the lanes
// below Rows are wanted.
template <int Rows = 4, class F>
inline F normal_f32(F u, F mu, F sig) {
  using I = decltype(bits(u));
  const F a = absf(u);
  const F t = subf(splatf_of<F>(1.0f), a);
  const I ba = bits(a), bt = bits(t);
  const I in = band(gti(ba, splat_of<I>(0x33800000)), gti(splat_of<I>(0x3F800000), ba));
  const I idx = band(subi(splat_of<I>(1015), srli<20>(bt)), in);
  const F m = subf(from_bits(bor(band(bt, splat_of<I>(0x000FFFFF)), splat_of<I>(0x3F800000))), splatf_of<F>(1.0625f));
  F c[4];
  if constexpr (sizeof(F) == 16) {
    columns<Rows>(kNormalCubicF32, idx, c);
  } else {
    columns(kNormalCubicF32, idx, c);
  }
  F p = madd(c[3], m, c[2]);
  p = madd(p, m, c[1]);
  p = madd(p, m, c[0]);
  return madd(mulf(p, u), sig, mu);
}
#else
// P from the 48-bucket quintic table: v = 2 - 2|u| (one rounding), bucket
// start h = min(v, 1.5) cut to exponent and top mantissa bit, at least 2^-23;
// bucket j = (bits(h) >> 22) - 208, r = v - h; each coefficient row is read
// from three registers by permutes (lookup48).
inline vf32 normal_f32(vf32 u, vf32 mu, vf32 sig) {
  const vf32 two = set1f(2.0f);
  const vf32 v = nmadd(two, absf(u), two);
  vf32 h = minf(v, set1f(1.5f));
  h = from_bits(band(bits(h), set1i(0x3FC00000)));
  h = maxf(h, set1f(0x1p-23f));
  const vi32 j = subi(srli<22>(bits(h)), set1i(208));
  const vf32 r = subf(v, h);
  vf32 q[6];
  for (int n = 0; n < 6; ++n) q[n] = lookup48(kNormalQuinticF32[n], j);
  vf32 p = madd(q[0], r, q[1]);
  p = madd(p, r, q[2]);
  p = madd(p, r, q[3]);
  p = madd(p, r, q[4]);
  p = madd(p, r, q[5]);
  return madd(mulf(p, u), sig, mu);
}
#endif

// P from the 849-entry cubic table: t = 1 - min(|u|, 1 - 2^-53); h = t cut
// to exponent and four mantissa bits, entry (h >> 48) - 0x3CA0 (848 for
// t = 1), r = t - t_mid with t_mid = h plus the fifth mantissa bit. Only
// the lanes below Rows are wanted (a short request's).
template <int Rows = L>
inline vf64 normal_f64(vf64 u, vf64 mu, vf64 sig) {
  const vf64 t = subd(set1d(1.0), mind(absd(u), set1d(kBelowOne)));
  const vu64 h = band(bitsd(t), set1(0x3FFF000000000000ull));
  const vu64 idx = sub64(srl<48>(h), set1(0x3CA0));
  const vf64 r = subd(t, cast_f64(bor(h, set1(0x0000800000000000ull))));
  vf64 d[4];
  columns<Rows>(kNormalCubicF64, idx, d);
  vf64 p = madd(d[0], r, d[1]);
  p = madd(p, r, d[2]);
  p = madd(p, r, d[3]);
  return madd(muld(p, u), sig, mu);
}

}  // namespace VEKRA_NS
}  // namespace vekra
