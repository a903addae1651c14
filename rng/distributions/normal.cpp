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
//   float, sse2 and lumoavx2: 192 cubics in m (the layer's columns: one
//     16-byte load per lane and a 4 x 4 transpose).
//   float, lumoavx512: 48 quintics in r = 2t - h, selected by permutes from
//     three registers per coefficient row (lookup48).
//   double, every set: 849 cubics in r = t - t_mid (the layer's columns:
//     each lane's 32-byte entry loaded whole, then transposed).
// The maps themselves are in normal_map.h.
// sse2 rounds every multiply and add; the wider sets fuse each Horner step
// and the final multiply-add.
#include "normal.h"

#include "normal_map.h"

namespace vekra {
namespace VEKRA_NS {
namespace {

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
  const Result<float, N> u = call_uniform_float<N>(e, rec, set1f(-1.0f), mulf(set1f(2.0f), float_scale(rec)));
  // The parameters are loaded after the engine call, not held across it.
  const vf32 mu = location_f(d);
  const vf32 sig = mulf(spread_f(d), set1f(kSqrt2F));
  Result<float, N> out;
#if VEKRA_SET_ID == 1
  if constexpr (sizeof u < V) {
    // A map as wide as the result (four lanes, of which N are wanted), not
    // the full width.
    using F = FV<sizeof u>;
    F x;
    std::memcpy(&x, &u, sizeof x);
    put(out, 0, normal_f32<(N < 4 ? N : 4)>(x, low_part<F>(mu), low_part<F>(sig)));
  } else
#endif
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
  const Result<double, N> u = call_uniform_double<N>(e, rec, set1d(-1.0), muld(set1d(2.0), double_scale(rec)));
  const vf64 mu = location_d(d);
  const vf64 sig = muld(spread_d(d), set1d(kSqrt2D));
  Result<double, N> out;
  if constexpr (sizeof u < V) {
    put_prefix(out, normal_f64<(N < L ? N : L)>(widen_f64(u), mu, sig));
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
