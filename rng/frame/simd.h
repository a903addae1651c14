// A thin layer over the intrinsics of the current variant set, so that the
// engine and distribution kernels are written once for L lanes.
//
//   vu64  L lanes of 64 bits (the engine state)   __m128i  __m256i  __m512i
//   vf64  L doubles                               __m128d  __m256d  __m512d
//   vi32  2L 32-bit lanes (a full vector)         __m128i  __m256i  __m512i
//   vf32  2L floats                               __m128   __m256   __m512
//   hi32  L 32-bit lanes (half a vector)          __m128i  __m128i  __m256i
//   hf32  L floats                                __m128   __m128   __m256
//
// In sse2 a half vector is the low 64 bits of an __m128i / __m128.
// vu64 and vi32 are the same type, so the bitwise operations serve both.
//
//   band bor bxor          bitwise and, or, xor of full-width integer vectors
//   add sub64              64-bit lane sum, difference
//   srl<S> sll<S>          64-bit lane shifts
//   set1i subi gti         32-bit lane broadcast, difference, signed a > b
//                          (gti as a lane mask: sse2 and lumoavx2 only)
//   srli<S> slli<S> srai<S>  32-bit lane shifts (logical, left, arithmetic)
//   storei                 aligned store of a vi32 to int32_t[2L]
//   low_half high_half     the halves of a vi32 (or the low half of a vf32)
//   bits from_bits         vf32 <-> vi32 without conversion; bitsd vf64 -> vu64
//   absf subf absd mind    |x|, a - b (floats); |x|, min (doubles)
//
// madd(c, x, o) is c*x + o: two roundings in sse2, one fused multiply-add in
// the wider sets.
#pragma once

#include <immintrin.h>

#include "set.h"

namespace vekra {
namespace VEKRA_NS {

#if VEKRA_SET_ID == 0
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
inline vu64 band(vu64 a, vu64 b) { return _mm_and_si128(a, b); }
inline vu64 bor(vu64 a, vu64 b) { return _mm_or_si128(a, b); }
inline vu64 bxor(vu64 a, vu64 b) { return _mm_xor_si128(a, b); }
inline vu64 sub64(vu64 a, vu64 b) { return _mm_sub_epi64(a, b); }
inline vi32 set1i(int32_t x) { return _mm_set1_epi32(x); }
inline vi32 subi(vi32 a, vi32 b) { return _mm_sub_epi32(a, b); }
inline vi32 gti(vi32 a, vi32 b) { return _mm_cmpgt_epi32(a, b); }
template <int S> inline vi32 srli(vi32 a) { return _mm_srli_epi32(a, S); }
template <int S> inline vi32 slli(vi32 a) { return _mm_slli_epi32(a, S); }
template <int S> inline vi32 srai(vi32 a) { return _mm_srai_epi32(a, S); }
inline void storei(int32_t* p, vi32 v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
inline hi32 low_half(vi32 v) { return v; }
inline hi32 high_half(vi32 v) { return _mm_unpackhi_epi64(v, v); }
inline vi32 bits(vf32 x) { return _mm_castps_si128(x); }
inline vf32 from_bits(vi32 x) { return _mm_castsi128_ps(x); }
inline vu64 bitsd(vf64 x) { return _mm_castpd_si128(x); }
inline vf32 absf(vf32 x) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), x); }
inline vf32 subf(vf32 a, vf32 b) { return _mm_sub_ps(a, b); }
inline vf64 absd(vf64 x) { return _mm_andnot_pd(_mm_set1_pd(-0.0), x); }
inline vf64 mind(vf64 a, vf64 b) { return _mm_min_pd(a, b); }
template <int S> inline vu64 srl(vu64 a) { return _mm_srli_epi64(a, S); }
template <int S> inline vu64 sll(vu64 a) { return _mm_slli_epi64(a, S); }
// Low 32 bits of each lane times low 32 bits of each lane, 64-bit products.
inline vu64 mul32(vu64 a, vu64 b) { return _mm_mul_epu32(a, b); }
// Lanes N..L-1 of a, followed by lanes 0..N-1 of b.
template <int N> inline vu64 shift_in(vu64 a, vu64 b) { return _mm_alignr_epi8(b, a, 8 * N); }

inline hi32 narrow(vu64 x) { return _mm_shuffle_epi32(x, _MM_SHUFFLE(3, 3, 2, 0)); }
inline vi32 combine(hi32 lo, hi32 hi) { return _mm_unpacklo_epi64(lo, hi); }
inline vf32 combine(hf32 lo, hf32 hi) { return _mm_movelh_ps(lo, hi); }
inline __m128i low128(hi32 h) { return h; }
inline __m128 low128(hf32 h) { return h; }
inline hf32 low_half(vf32 v) { return v; }
inline hf32 i32_to_f32(hi32 x) { return _mm_cvtepi32_ps(x); }
inline vf32 i32_to_f32_full(vi32 x) { return _mm_cvtepi32_ps(x); }
inline hf32 f64_to_f32(vf64 x) { return _mm_cvtpd_ps(x); }
inline vf64 cast_f64(vu64 x) { return _mm_castsi128_pd(x); }
inline vf64 subd(vf64 a, vf64 b) { return _mm_sub_pd(a, b); }
inline vf64 addd(vf64 a, vf64 b) { return _mm_add_pd(a, b); }
inline vf64 set1d(double x) { return _mm_set1_pd(x); }
inline vf32 set1f(float x) { return _mm_set1_ps(x); }
inline vf64 loadd(const double* p) { return _mm_load_pd(p); }
inline vf32 loadf(const float* p) { return _mm_load_ps(p); }
inline vf64 muld(vf64 a, vf64 b) { return _mm_mul_pd(a, b); }
inline vf32 mulf(vf32 a, vf32 b) { return _mm_mul_ps(a, b); }
inline vf64 madd(vf64 c, vf64 x, vf64 o) { return _mm_add_pd(_mm_mul_pd(c, x), o); }
inline vf32 madd(vf32 c, vf32 x, vf32 o) { return _mm_add_ps(_mm_mul_ps(c, x), o); }

#elif VEKRA_SET_ID == 1
using vu64 = __m256i;
using vf64 = __m256d;
using vi32 = __m256i;
using vf32 = __m256;
using hi32 = __m128i;
using hf32 = __m128;

inline vu64 load(const uint64_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
inline void store(uint64_t* p, vu64 v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }
inline vu64 set1(uint64_t x) { return _mm256_set1_epi64x(static_cast<long long>(x)); }
inline vu64 add(vu64 a, vu64 b) { return _mm256_add_epi64(a, b); }
inline vu64 band(vu64 a, vu64 b) { return _mm256_and_si256(a, b); }
inline vu64 bor(vu64 a, vu64 b) { return _mm256_or_si256(a, b); }
inline vu64 bxor(vu64 a, vu64 b) { return _mm256_xor_si256(a, b); }
inline vu64 sub64(vu64 a, vu64 b) { return _mm256_sub_epi64(a, b); }
inline vi32 set1i(int32_t x) { return _mm256_set1_epi32(x); }
inline vi32 subi(vi32 a, vi32 b) { return _mm256_sub_epi32(a, b); }
inline vi32 gti(vi32 a, vi32 b) { return _mm256_cmpgt_epi32(a, b); }
template <int S> inline vi32 srli(vi32 a) { return _mm256_srli_epi32(a, S); }
template <int S> inline vi32 slli(vi32 a) { return _mm256_slli_epi32(a, S); }
template <int S> inline vi32 srai(vi32 a) { return _mm256_srai_epi32(a, S); }
inline void storei(int32_t* p, vi32 v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }
inline hi32 low_half(vi32 v) { return _mm256_castsi256_si128(v); }
inline hi32 high_half(vi32 v) { return _mm256_extracti128_si256(v, 1); }
inline vi32 bits(vf32 x) { return _mm256_castps_si256(x); }
inline vf32 from_bits(vi32 x) { return _mm256_castsi256_ps(x); }
inline vu64 bitsd(vf64 x) { return _mm256_castpd_si256(x); }
inline vf32 absf(vf32 x) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), x); }
inline vf32 subf(vf32 a, vf32 b) { return _mm256_sub_ps(a, b); }
inline vf64 absd(vf64 x) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), x); }
inline vf64 mind(vf64 a, vf64 b) { return _mm256_min_pd(a, b); }
template <int S> inline vu64 srl(vu64 a) { return _mm256_srli_epi64(a, S); }
template <int S> inline vu64 sll(vu64 a) { return _mm256_slli_epi64(a, S); }
inline vu64 mul32(vu64 a, vu64 b) { return _mm256_mul_epu32(a, b); }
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

inline hi32 narrow(vu64 x) {
  const __m256i idx = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(x, idx));
}
inline vi32 combine(hi32 lo, hi32 hi) { return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1); }
inline vf32 combine(hf32 lo, hf32 hi) { return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1); }
inline __m128i low128(hi32 h) { return h; }
inline __m128 low128(hf32 h) { return h; }
inline hf32 low_half(vf32 v) { return _mm256_castps256_ps128(v); }
inline hf32 i32_to_f32(hi32 x) { return _mm_cvtepi32_ps(x); }
inline vf32 i32_to_f32_full(vi32 x) { return _mm256_cvtepi32_ps(x); }
inline hf32 f64_to_f32(vf64 x) { return _mm256_cvtpd_ps(x); }
inline vf64 cast_f64(vu64 x) { return _mm256_castsi256_pd(x); }
inline vf64 subd(vf64 a, vf64 b) { return _mm256_sub_pd(a, b); }
inline vf64 addd(vf64 a, vf64 b) { return _mm256_add_pd(a, b); }
inline vf64 set1d(double x) { return _mm256_set1_pd(x); }
inline vf32 set1f(float x) { return _mm256_set1_ps(x); }
inline vf64 loadd(const double* p) { return _mm256_load_pd(p); }
inline vf32 loadf(const float* p) { return _mm256_load_ps(p); }
inline vf64 muld(vf64 a, vf64 b) { return _mm256_mul_pd(a, b); }
inline vf32 mulf(vf32 a, vf32 b) { return _mm256_mul_ps(a, b); }
inline vf64 madd(vf64 c, vf64 x, vf64 o) { return _mm256_fmadd_pd(c, x, o); }
inline vf32 madd(vf32 c, vf32 x, vf32 o) { return _mm256_fmadd_ps(c, x, o); }
inline hf32 madd(hf32 c, hf32 x, hf32 o) { return _mm_fmadd_ps(c, x, o); }

#elif VEKRA_SET_ID == 2
using vu64 = __m512i;
using vf64 = __m512d;
using vi32 = __m512i;
using vf32 = __m512;
using hi32 = __m256i;
using hf32 = __m256;

inline vu64 load(const uint64_t* p) { return _mm512_load_si512(p); }
inline void store(uint64_t* p, vu64 v) { _mm512_store_si512(p, v); }
inline vu64 set1(uint64_t x) { return _mm512_set1_epi64(static_cast<long long>(x)); }
inline vu64 add(vu64 a, vu64 b) { return _mm512_add_epi64(a, b); }
inline vu64 band(vu64 a, vu64 b) { return _mm512_and_si512(a, b); }
inline vu64 bor(vu64 a, vu64 b) { return _mm512_or_si512(a, b); }
inline vu64 bxor(vu64 a, vu64 b) { return _mm512_xor_si512(a, b); }
inline vu64 sub64(vu64 a, vu64 b) { return _mm512_sub_epi64(a, b); }
inline vi32 set1i(int32_t x) { return _mm512_set1_epi32(x); }
inline vi32 subi(vi32 a, vi32 b) { return _mm512_sub_epi32(a, b); }
template <int S> inline vi32 srli(vi32 a) { return _mm512_srli_epi32(a, S); }
template <int S> inline vi32 slli(vi32 a) { return _mm512_slli_epi32(a, S); }
template <int S> inline vi32 srai(vi32 a) { return _mm512_srai_epi32(a, S); }
inline void storei(int32_t* p, vi32 v) { _mm512_store_si512(p, v); }
inline hi32 low_half(vi32 v) { return _mm512_castsi512_si256(v); }
inline hi32 high_half(vi32 v) { return _mm512_extracti64x4_epi64(v, 1); }
inline vi32 bits(vf32 x) { return _mm512_castps_si512(x); }
inline vf32 from_bits(vi32 x) { return _mm512_castsi512_ps(x); }
inline vu64 bitsd(vf64 x) { return _mm512_castpd_si512(x); }
inline vf32 absf(vf32 x) { return _mm512_abs_ps(x); }
inline vf32 subf(vf32 a, vf32 b) { return _mm512_sub_ps(a, b); }
inline vf64 absd(vf64 x) { return _mm512_abs_pd(x); }
inline vf64 mind(vf64 a, vf64 b) { return _mm512_min_pd(a, b); }
template <int S> inline vu64 srl(vu64 a) { return _mm512_srli_epi64(a, S); }
template <int S> inline vu64 sll(vu64 a) { return _mm512_slli_epi64(a, S); }
inline vu64 mul32(vu64 a, vu64 b) { return _mm512_mul_epu32(a, b); }
// Full 64-bit lane product modulo 2^64 (AVX-512DQ).
inline vu64 mul64(vu64 a, vu64 b) { return _mm512_mullo_epi64(a, b); }
template <int N> inline vu64 shift_in(vu64 a, vu64 b) { return _mm512_alignr_epi64(b, a, N); }

inline hi32 narrow(vu64 x) { return _mm512_cvtepi64_epi32(x); }
inline vi32 combine(hi32 lo, hi32 hi) { return _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1); }
inline vf32 combine(hf32 lo, hf32 hi) { return _mm512_insertf32x8(_mm512_castps256_ps512(lo), hi, 1); }
inline __m128i low128(hi32 h) { return _mm256_castsi256_si128(h); }
inline __m128 low128(hf32 h) { return _mm256_castps256_ps128(h); }
inline hf32 low_half(vf32 v) { return _mm512_castps512_ps256(v); }
inline hf32 i32_to_f32(hi32 x) { return _mm256_cvtepi32_ps(x); }
inline vf32 i32_to_f32_full(vi32 x) { return _mm512_cvtepi32_ps(x); }
inline hf32 f64_to_f32(vf64 x) { return _mm512_cvtpd_ps(x); }
inline vf64 cast_f64(vu64 x) { return _mm512_castsi512_pd(x); }
inline vf64 subd(vf64 a, vf64 b) { return _mm512_sub_pd(a, b); }
inline vf64 addd(vf64 a, vf64 b) { return _mm512_add_pd(a, b); }
inline vf64 set1d(double x) { return _mm512_set1_pd(x); }
inline vf32 set1f(float x) { return _mm512_set1_ps(x); }
inline vf64 loadd(const double* p) { return _mm512_load_pd(p); }
inline vf32 loadf(const float* p) { return _mm512_load_ps(p); }
inline vf64 muld(vf64 a, vf64 b) { return _mm512_mul_pd(a, b); }
inline vf32 mulf(vf32 a, vf32 b) { return _mm512_mul_ps(a, b); }
inline vf64 madd(vf64 c, vf64 x, vf64 o) { return _mm512_fmadd_pd(c, x, o); }
inline vf32 madd(vf32 c, vf32 x, vf32 o) { return _mm512_fmadd_ps(c, x, o); }
inline hf32 madd(hf32 c, hf32 x, hf32 o) { return _mm256_fmadd_ps(c, x, o); }
#endif

// Exact conversion of lanes below 2^52 to double: place the integer in the
// mantissa of 2^52 and subtract 2^52.
inline vf64 u52_to_f64(vu64 x) {
  const double two52 = 4503599627370496.0;
  return subd(cast_f64(bor(x, set1(0x4330000000000000ull))), set1d(two52));
}

}  // namespace VEKRA_NS
}  // namespace vekra
