// Uniform kernels: W values on [a, b) from the engine's next W raw outputs x.
//
// The distribution holds a = `location` and w = b - a = `spread`. Per request
// the kernel forms c = w * scale with the engine record's scale (x * scale
// lies in [0, 1)), and the engine's uniform entry returns r = a + c * x,
// rounded as the set rounds (sse2: multiply, then add; wider sets: one fused
// multiply-add). float and double return r; int runs the same map in double,
// which holds every int32 range exactly, and returns floor(r) as int32.
// There is no rejection: one raw output per value, and rounding may reach b.
#pragma once

#include "distribution.h"

namespace vekra {
namespace VEKRA_NS {

// Exact floor of every lane, then conversion of the integral doubles to
// int32 (L results in a half vector).
#if VEKRA_SET_ID == 0
// Adding and subtracting 2^52 rounds |r| < 2^52 to the nearest integer; the
// sign of r is put back, 1 is taken off where that overshot r, and lanes
// with |r| >= 2^52 are integral already and kept.
inline vf64 floor_f64(vf64 r) {
  const __m128d sign = _mm_set1_pd(-0.0);
  const __m128d two52 = _mm_set1_pd(4503599627370496.0);
  const __m128d a = _mm_andnot_pd(sign, r);
  __m128d t = _mm_sub_pd(_mm_add_pd(a, two52), two52);
  t = _mm_or_pd(t, _mm_and_pd(sign, r));
  t = _mm_sub_pd(t, _mm_and_pd(_mm_cmpgt_pd(t, r), _mm_set1_pd(1.0)));
  const __m128d big = _mm_cmpge_pd(a, two52);
  return _mm_or_pd(_mm_and_pd(big, r), _mm_andnot_pd(big, t));
}
inline hi32 f64_to_i32(vf64 x) { return _mm_cvttpd_epi32(x); }
#elif VEKRA_SET_ID == 1
inline vf64 floor_f64(vf64 r) { return _mm256_round_pd(r, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC); }
inline hi32 f64_to_i32(vf64 x) { return _mm256_cvttpd_epi32(x); }
#else
inline vf64 floor_f64(vf64 r) { return _mm512_roundscale_pd(r, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC); }
inline hi32 f64_to_i32(vf64 x) { return _mm512_cvttpd_epi32(x); }
#endif

template <int N>
Result<float, N> uniform_float_kernel(Engine* e, const Distribution* d) {
  const EngineRecord& rec = record_of(e);
  return call_uniform_float<N>(e, rec, location_f(d), mulf(spread_f(d), float_scale(rec)));
}

template <int N>
Result<double, N> uniform_double_kernel(Engine* e, const Distribution* d) {
  const EngineRecord& rec = record_of(e);
  return call_uniform_double<N>(e, rec, location_d(d), muld(spread_d(d), double_scale(rec)));
}

template <int N>
Result<int32_t, N> uniform_int_kernel(Engine* e, const Distribution* d) {
  const EngineRecord& rec = record_of(e);
  const Result<double, N> r = call_uniform_double<N>(e, rec, location_d(d), muld(spread_d(d), double_scale(rec)));
  const char* in = reinterpret_cast<const char*>(&r);
  Result<int32_t, N> out;
  if constexpr (N <= L) {
    // One vector of doubles (fewer than L valid when N < L).
    vf64 x = set1d(0.0);
    std::memcpy(&x, in, sizeof r);
    put_prefix(out, f64_to_i32(floor_f64(x)));
  } else {
    // N / L vectors of doubles; pairs of half vectors make one vector of int32.
    for (int t = 0; t < N / L; t += 2) {
      vf64 x0, x1;
      std::memcpy(&x0, in + t * V, V);
      std::memcpy(&x1, in + (t + 1) * V, V);
      put(out, t * V / 2, combine(f64_to_i32(floor_f64(x0)), f64_to_i32(floor_f64(x1))));
    }
  }
  return out;
}

}  // namespace VEKRA_NS
}  // namespace vekra
