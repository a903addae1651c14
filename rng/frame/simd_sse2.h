// The vector layer of sse2 (simd.h): 128-bit vectors only; a half vector is
// the low 64 bits of one.
#pragma once

#include <immintrin.h>

#include "set.h"
#include "simd_128.h"

namespace vekra {
namespace VEKRA_NS {

using vu64 = __m128i;
using vf64 = __m128d;
using vi32 = __m128i;
using vf32 = __m128;
using hi32 = __m128i;
using hf32 = __m128;

inline vu64 load(const uint64_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store(uint64_t* p, vu64 v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
inline vu64 set1(uint64_t x) { return _mm_set1_epi64x(static_cast<long long>(x)); }
inline vu64 add(vu64 a, vu64 b) { return _mm_add_epi64(a, b); }
inline vu64 sub64(vu64 a, vu64 b) { return _mm_sub_epi64(a, b); }
template <int S> inline vu64 srl(vu64 a) { return _mm_srli_epi64(a, S); }
template <int S> inline vu64 sll(vu64 a) { return _mm_slli_epi64(a, S); }
inline vu64 mul32(vu64 a, vu64 b) { return _mm_mul_epu32(a, b); }
// Without a 64-bit lane multiply: with a = ah*2^32 + al and b likewise,
// a*b = al*bl + ((ah*bl + al*bh) << 32) modulo 2^64 (ah*bh*2^64 drops).
inline vu64 mul64(vu64 a, vu64 b) {
  const vu64 lo = mul32(a, b);
  const vu64 cross = add(mul32(srl<32>(a), b), mul32(a, srl<32>(b)));
  return add(lo, sll<32>(cross));
}
template <int N> inline vu64 shift_in(vu64 a, vu64 b) { return _mm_alignr_epi8(b, a, 8 * N); }

inline vi32 set1i(int32_t x) { return _mm_set1_epi32(x); }
inline vi32 subi(vi32 a, vi32 b) { return _mm_sub_epi32(a, b); }
inline vi32 gti(vi32 a, vi32 b) { return _mm_cmpgt_epi32(a, b); }
inline void storei(int32_t* p, vi32 v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
inline hi32 low_half(vi32 v) { return v; }
inline hi32 high_half(vi32 v) { return _mm_unpackhi_epi64(v, v); }
inline hf32 low_half(vf32 v) { return v; }
inline hi32 narrow(vu64 x) { return _mm_shuffle_epi32(x, _MM_SHUFFLE(3, 3, 2, 0)); }
inline vi32 combine(hi32 lo, hi32 hi) { return _mm_unpacklo_epi64(lo, hi); }
inline vf32 combine(hf32 lo, hf32 hi) { return _mm_movelh_ps(lo, hi); }
inline vi32 bits(vf32 x) { return _mm_castps_si128(x); }
inline vf32 from_bits(vi32 x) { return _mm_castsi128_ps(x); }
inline vu64 bitsd(vf64 x) { return _mm_castpd_si128(x); }
inline vf64 cast_f64(vu64 x) { return _mm_castsi128_pd(x); }

inline vf32 set1f(float x) { return _mm_set1_ps(x); }
inline vf32 loadf(const float* p) { return _mm_load_ps(p); }
inline vf32 absf(vf32 x) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), x); }
inline vf32 subf(vf32 a, vf32 b) { return _mm_sub_ps(a, b); }
inline vf32 mulf(vf32 a, vf32 b) { return _mm_mul_ps(a, b); }
inline vf64 set1d(double x) { return _mm_set1_pd(x); }
inline vf64 loadd(const double* p) { return _mm_load_pd(p); }
inline vf64 absd(vf64 x) { return _mm_andnot_pd(_mm_set1_pd(-0.0), x); }
inline vf64 subd(vf64 a, vf64 b) { return _mm_sub_pd(a, b); }
inline vf64 addd(vf64 a, vf64 b) { return _mm_add_pd(a, b); }
inline vf64 muld(vf64 a, vf64 b) { return _mm_mul_pd(a, b); }
inline vf64 mind(vf64 a, vf64 b) { return _mm_min_pd(a, b); }
inline vf32 madd(vf32 c, vf32 x, vf32 o) { return _mm_add_ps(_mm_mul_ps(c, x), o); }
inline vf64 madd(vf64 c, vf64 x, vf64 o) { return _mm_add_pd(_mm_mul_pd(c, x), o); }

template <class T> T low_part(vf32 x);
template <class T> T low_part(vf64 x);
template <> inline __m128 low_part<__m128>(vf32 x) { return x; }
template <> inline __m128d low_part<__m128d>(vf64 x) { return x; }
inline vf32 widen(__m128 x) { return x; }
inline vf64 widen(__m128d x) { return x; }

inline hf32 i32_to_f32(hi32 x) { return _mm_cvtepi32_ps(x); }
inline hf32 f64_to_f32(vf64 x) { return _mm_cvtpd_ps(x); }
// u32_to_f32, u32_to_f64<16>: simd_128.h.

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

// Table columns, one scalar load per lane.
inline void columns(const float (*t)[4], vi32 idx, vf32 (&c)[4]) {
  alignas(16) int32_t ix[4];
  storei(ix, idx);
  c[0] = _mm_setr_ps(t[ix[0]][0], t[ix[1]][0], t[ix[2]][0], t[ix[3]][0]);
  c[1] = _mm_setr_ps(t[ix[0]][1], t[ix[1]][1], t[ix[2]][1], t[ix[3]][1]);
  c[2] = _mm_setr_ps(t[ix[0]][2], t[ix[1]][2], t[ix[2]][2], t[ix[3]][2]);
  c[3] = _mm_setr_ps(t[ix[0]][3], t[ix[1]][3], t[ix[2]][3], t[ix[3]][3]);
}
inline void columns(const double (*t)[4], vu64 idx, vf64 (&d)[4]) {
  alignas(16) uint64_t ix[2];
  store(ix, idx);
  d[0] = _mm_setr_pd(t[ix[0]][0], t[ix[1]][0]);
  d[1] = _mm_setr_pd(t[ix[0]][1], t[ix[1]][1]);
  d[2] = _mm_setr_pd(t[ix[0]][2], t[ix[1]][2]);
  d[3] = _mm_setr_pd(t[ix[0]][3], t[ix[1]][3]);
}

}  // namespace VEKRA_NS
}  // namespace vekra
