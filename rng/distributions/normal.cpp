// Normal float and double kernels: mu + sigma * z by the inverse of the
// normal distribution function, one raw output per value.
//
// The engine maps each raw output x to u = -1 + 2 * scale * x in [-1, 1], and
//   z = sqrt(2) * erfinv(u) = sqrt(2) * u * P(1 - |u|),
// where P(t) = erfinv(1 - t) / (1 - t) is even in u and smooth enough to be
// read from a table of piecewise polynomials (quantile_tables.h), indexed by
// the exponent and top mantissa bits of t. The kernel computes
//   z' = P * u (rounded by itself), result = z' * sigma' + mu,
// with sigma' = sigma * sqrt(2) formed per request. No branches, no library
// calls, no rejection: every u, including -1 and +1, gives a finite z.
//
//   float, sse2 and lumoavx2: 192 cubics in m (scalar loads per lane).
//   float, lumoavx512: 48 quintics in r = 2t - h, selected by permutes from
//     three registers per coefficient row (lookup48).
//   double, every set: 849 cubics in r = t - t_mid (the layer's columns:
//     scalar loads, in lumoavx512 one load per entry and a transpose).
// sse2 rounds every multiply and add; the wider sets fuse each Horner step
// and the final multiply-add.
#include "normal.h"

#include "quantile_tables.h"

namespace vekra {
namespace VEKRA_NS {
namespace {

constexpr float kSqrt2F = 0x1.6a09e6p0f;            // bits 0x3FB504F3
constexpr double kSqrt2D = 0x1.6a09e667f3bcdp0;     // bits 0x3FF6A09E667F3BCD
constexpr double kBelowOne = 0x1.fffffffffffffp-1;  // 1 - 2^-53, bits 0x3FEFFFFFFFFFFFFF

using tables::kNormalCubicF32;
using tables::kNormalCubicF64;
using tables::kNormalQuinticF32;

#if VEKRA_SET_ID != 2
// P from the 192-entry cubic table: t = 1 - |u|; entry 1015 - (bits(t) >> 20)
// while 2^-24 < |u| < 1, entry 0 otherwise; m = t's low twenty mantissa bits
// under exponent 0, minus 1 + 1/16 (exact).
inline vf32 normal_f32(vf32 u, vf32 mu, vf32 sig) {
  const vf32 a = absf(u);
  const vf32 t = subf(set1f(1.0f), a);
  const vi32 ba = bits(a), bt = bits(t);
  const vi32 in = band(gti(ba, set1i(0x33800000)), gti(set1i(0x3F800000), ba));
  const vi32 idx = band(subi(set1i(1015), srli<20>(bt)), in);
  const vf32 m = subf(from_bits(bor(band(bt, set1i(0x000FFFFF)), set1i(0x3F800000))), set1f(1.0625f));
  vf32 c[4];
  columns(kNormalCubicF32, idx, c);
  vf32 p = madd(c[3], m, c[2]);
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
// t = 1), r = t - t_mid with t_mid = h plus the fifth mantissa bit.
inline vf64 normal_f64(vf64 u, vf64 mu, vf64 sig) {
  const vf64 t = subd(set1d(1.0), mind(absd(u), set1d(kBelowOne)));
  const vu64 h = band(bitsd(t), set1(0x3FFF000000000000ull));
  const vu64 idx = sub64(srl<48>(h), set1(0x3CA0));
  const vf64 r = subd(t, cast_f64(bor(h, set1(0x0000800000000000ull))));
  vf64 d[4];
  columns(kNormalCubicF64, idx, d);
  vf64 p = madd(d[0], r, d[1]);
  p = madd(p, r, d[2]);
  p = madd(p, r, d[3]);
  return madd(muld(p, u), sig, mu);
}

// The kernel frame: o = -1, c = 2 * scale, one engine call, then the map on
// each vector of the result. A result narrower than a vector (N < 2L floats
// or N < L doubles) is taken as the low part of one, upper lanes zero.
template <typename R>
inline vf32 widen_f32(const R& r) {
  FV<sizeof(R)> x;
  std::memcpy(&x, &r, sizeof x);
  return widen(x);
}
template <typename R>
inline vf64 widen_f64(const R& r) {
  DV<sizeof(R)> x;
  std::memcpy(&x, &r, sizeof x);
  return widen(x);
}

}  // namespace

template <int N>
Result<float, N> normal_float_kernel(Engine* e, const Distribution* d) {
  const EngineRecord& rec = record_of(e);
  const vf32 mu = location_f(d);
  const vf32 sig = mulf(spread_f(d), set1f(kSqrt2F));
  const Result<float, N> u = call_uniform_float<N>(e, rec, set1f(-1.0f), mulf(set1f(2.0f), float_scale(rec)));
  Result<float, N> out;
  if constexpr (sizeof u < V) {
    put_prefix(out, normal_f32(widen_f32(u), mu, sig));
  } else {
    for (std::size_t k = 0; k < sizeof u / V; ++k) {
      vf32 x;
      std::memcpy(&x, reinterpret_cast<const char*>(&u) + k * V, V);
      put(out, k * V, normal_f32(x, mu, sig));
    }
  }
  return out;
}

template <int N>
Result<double, N> normal_double_kernel(Engine* e, const Distribution* d) {
  const EngineRecord& rec = record_of(e);
  const vf64 mu = location_d(d);
  const vf64 sig = muld(spread_d(d), set1d(kSqrt2D));
  const Result<double, N> u = call_uniform_double<N>(e, rec, set1d(-1.0), muld(set1d(2.0), double_scale(rec)));
  Result<double, N> out;
  if constexpr (sizeof u < V) {
    put_prefix(out, normal_f64(widen_f64(u), mu, sig));
  } else {
    for (std::size_t k = 0; k < sizeof u / V; ++k) {
      vf64 x;
      std::memcpy(&x, reinterpret_cast<const char*>(&u) + k * V, V);
      put(out, k * V, normal_f64(x, mu, sig));
    }
  }
  return out;
}

#define VEKRA_NORMAL_KERNELS_(N)                                                  \
  template Result<float, N> normal_float_kernel<N>(Engine*, const Distribution*); \
  template Result<double, N> normal_double_kernel<N>(Engine*, const Distribution*);
VEKRA_FOR_EACH_WIDTH(VEKRA_NORMAL_KERNELS_)
#undef VEKRA_NORMAL_KERNELS_

}  // namespace VEKRA_NS
}  // namespace vekra
