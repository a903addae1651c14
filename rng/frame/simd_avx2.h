// The vector layer of lumoavx2 (simd.h): 256-bit vectors, 128-bit ones for
// half vectors and narrow results; every float multiply-add is fused.
#pragma once

#include <immintrin.h>

#include "set.h"
#include "simd_128.h"
#include "simd_256.h"

namespace vekra {
namespace VEKRA_NS {

using vu64 = __m256i;
using vf64 = __m256d;
using vi32 = __m256i;
using vf32 = __m256;
using hi32 = __m128i;
using hf32 = __m128;

template <> struct Vec<32> { using i = __m256i; using f = __m256; using d = __m256d; };

inline vu64 load(const uint64_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
inline void store(uint64_t* p, vu64 v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }
inline vu64 set1(uint64_t x) { return _mm256_set1_epi64x(static_cast<long long>(x)); }
inline vu64 add(vu64 a, vu64 b) { return _mm256_add_epi64(a, b); }
inline vu64 sub64(vu64 a, vu64 b) { return _mm256_sub_epi64(a, b); }
template <int S> inline vu64 srl(vu64 a) { return _mm256_srli_epi64(a, S); }
template <int S> inline vu64 sll(vu64 a) { return _mm256_slli_epi64(a, S); }
inline vu64 mul32(vu64 a, vu64 b) { return _mm256_mul_epu32(a, b); }
// As in sse2: a*b = al*bl + ((ah*bl + al*bh) << 32) modulo 2^64.
inline vu64 mul64(vu64 a, vu64 b) {
  const vu64 lo = mul32(a, b);
  const vu64 cross = add(mul32(srl<32>(a), b), mul32(a, srl<32>(b)));
  return add(lo, sll<32>(cross));
}
template <int N> inline vu64 shift_in(vu64 a, vu64 b) {
  static_assert(N == 1 || N == 2, "shift by 1 or 2 lanes");
  // t = (a2, a3, b0, b1)
  const __m256i t = _mm256_permute2x128_si256(a, b, 0x21);
  if constexpr (N == 2) {
    return t;
  } else {
    return _mm256_alignr_epi8(t, a, 8);  // (a1, a2, a3, b0)
  }
}

inline vi32 set1i(int32_t x) { return _mm256_set1_epi32(x); }
inline vi32 subi(vi32 a, vi32 b) { return _mm256_sub_epi32(a, b); }
inline vi32 gti(vi32 a, vi32 b) { return _mm256_cmpgt_epi32(a, b); }
inline void storei(int32_t* p, vi32 v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }
inline hi32 low_half(vi32 v) { return _mm256_castsi256_si128(v); }
inline hi32 high_half(vi32 v) { return _mm256_extracti128_si256(v, 1); }
inline hf32 low_half(vf32 v) { return _mm256_castps256_ps128(v); }
inline hi32 narrow(vu64 x) {
  const __m256i idx = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(x, idx));
}
inline vi32 combine(hi32 lo, hi32 hi) { return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1); }
inline vf32 combine(hf32 lo, hf32 hi) { return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1); }
inline vi32 bits(vf32 x) { return _mm256_castps_si256(x); }
inline vf32 from_bits(vi32 x) { return _mm256_castsi256_ps(x); }
inline vu64 bitsd(vf64 x) { return _mm256_castpd_si256(x); }
inline vf64 cast_f64(vu64 x) { return _mm256_castsi256_pd(x); }

inline vf32 set1f(float x) { return _mm256_set1_ps(x); }
inline vf32 loadf(const float* p) { return _mm256_load_ps(p); }
inline vf32 absf(vf32 x) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), x); }
inline vf32 subf(vf32 a, vf32 b) { return _mm256_sub_ps(a, b); }
inline vf32 mulf(vf32 a, vf32 b) { return _mm256_mul_ps(a, b); }
inline vf64 set1d(double x) { return _mm256_set1_pd(x); }
inline vf64 loadd(const double* p) { return _mm256_load_pd(p); }
inline vf64 absd(vf64 x) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), x); }
inline vf64 subd(vf64 a, vf64 b) { return _mm256_sub_pd(a, b); }
inline vf64 addd(vf64 a, vf64 b) { return _mm256_add_pd(a, b); }
inline vf64 muld(vf64 a, vf64 b) { return _mm256_mul_pd(a, b); }
inline vf64 mind(vf64 a, vf64 b) { return _mm256_min_pd(a, b); }
inline vf32 madd(vf32 c, vf32 x, vf32 o) { return _mm256_fmadd_ps(c, x, o); }
inline vf64 madd(vf64 c, vf64 x, vf64 o) { return _mm256_fmadd_pd(c, x, o); }
inline __m128 madd(__m128 c, __m128 x, __m128 o) { return _mm_fmadd_ps(c, x, o); }
inline __m128d madd(__m128d c, __m128d x, __m128d o) { return _mm_fmadd_pd(c, x, o); }

template <class T> T low_part(vf32 x);
template <class T> T low_part(vf64 x);
template <> inline __m128 low_part<__m128>(vf32 x) { return _mm256_castps256_ps128(x); }
template <> inline __m256 low_part<__m256>(vf32 x) { return x; }
template <> inline __m128d low_part<__m128d>(vf64 x) { return _mm256_castpd256_pd128(x); }
template <> inline __m256d low_part<__m256d>(vf64 x) { return x; }
inline vf32 widen(__m128 x) { return _mm256_zextps128_ps256(x); }
inline vf64 widen(__m128d x) { return _mm256_zextpd128_pd256(x); }

inline hf32 i32_to_f32(hi32 x) { return _mm_cvtepi32_ps(x); }
inline hf32 f64_to_f32(vf64 x) { return _mm256_cvtpd_ps(x); }
// u32_to_f32 and u32_to_f64<16> of 128-bit words: simd_128.h. The wider
// ones the same way: converted as signed, plus 2^32 where negative.
inline __m256 u32_to_f32(__m256i w) {
  const __m256 f = _mm256_cvtepi32_ps(w);
  return _mm256_add_ps(f, _mm256_and_ps(_mm256_cmp_ps(f, _mm256_setzero_ps(), _CMP_LT_OQ), _mm256_set1_ps(0x1p32f)));
}
template <> inline __m256d u32_to_f64<32>(__m128i w) {
  const __m256d d = _mm256_cvtepi32_pd(w);
  return _mm256_add_pd(d, _mm256_and_pd(_mm256_cmp_pd(d, _mm256_setzero_pd(), _CMP_LT_OQ), _mm256_set1_pd(0x1p32)));
}

inline vf64 floor_f64(vf64 r) { return _mm256_round_pd(r, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC); }
inline hi32 f64_to_i32(vf64 x) { return _mm256_cvttpd_epi32(x); }

// Table columns, one scalar load per lane.
inline void columns(const float (*t)[4], vi32 idx, vf32 (&c)[4]) {
  alignas(32) int32_t ix[8];
  storei(ix, idx);
  c[0] = _mm256_setr_ps(t[ix[0]][0], t[ix[1]][0], t[ix[2]][0], t[ix[3]][0], t[ix[4]][0], t[ix[5]][0],
                          t[ix[6]][0], t[ix[7]][0]);
  c[1] = _mm256_setr_ps(t[ix[0]][1], t[ix[1]][1], t[ix[2]][1], t[ix[3]][1], t[ix[4]][1], t[ix[5]][1],
                          t[ix[6]][1], t[ix[7]][1]);
  c[2] = _mm256_setr_ps(t[ix[0]][2], t[ix[1]][2], t[ix[2]][2], t[ix[3]][2], t[ix[4]][2], t[ix[5]][2],
                          t[ix[6]][2], t[ix[7]][2]);
  c[3] = _mm256_setr_ps(t[ix[0]][3], t[ix[1]][3], t[ix[2]][3], t[ix[3]][3], t[ix[4]][3], t[ix[5]][3],
                          t[ix[6]][3], t[ix[7]][3]);
}
inline void columns(const double (*t)[4], vu64 idx, vf64 (&d)[4]) {
  alignas(32) uint64_t ix[4];
  store(ix, idx);
  d[0] = _mm256_setr_pd(t[ix[0]][0], t[ix[1]][0], t[ix[2]][0], t[ix[3]][0]);
  d[1] = _mm256_setr_pd(t[ix[0]][1], t[ix[1]][1], t[ix[2]][1], t[ix[3]][1]);
  d[2] = _mm256_setr_pd(t[ix[0]][2], t[ix[1]][2], t[ix[2]][2], t[ix[3]][2]);
  d[3] = _mm256_setr_pd(t[ix[0]][3], t[ix[1]][3], t[ix[2]][3], t[ix[3]][3]);
}

}  // namespace VEKRA_NS
}  // namespace vekra
