// The vector layer of lumoavx512 (simd.h): 512-bit vectors, 256- and 128-bit
// ones for half vectors and narrow results; every float multiply-add is
// fused, and words convert as unsigned directly.
#pragma once

#include <immintrin.h>

#include "set.h"
#include "simd_128.h"
#include "simd_256.h"

namespace vekra {
namespace VEKRA_NS {

using vu64 = __m512i;
using vf64 = __m512d;
using vi32 = __m512i;
using vf32 = __m512;
using hi32 = __m256i;
using hf32 = __m256;

template <> struct Vec<32> { using i = __m256i; using f = __m256; using d = __m256d; };
template <> struct Vec<64> { using i = __m512i; using f = __m512; using d = __m512d; };

inline vu64 load(const uint64_t* p) { return _mm512_load_si512(p); }
inline void store(uint64_t* p, vu64 v) { _mm512_store_si512(p, v); }
inline vu64 set1(uint64_t x) { return _mm512_set1_epi64(static_cast<long long>(x)); }
inline vu64 add(vu64 a, vu64 b) { return _mm512_add_epi64(a, b); }
inline vu64 sub64(vu64 a, vu64 b) { return _mm512_sub_epi64(a, b); }
template <int S> inline vu64 srl(vu64 a) { return _mm512_srli_epi64(a, S); }
template <int S> inline vu64 sll(vu64 a) { return _mm512_slli_epi64(a, S); }
inline vu64 mul32(vu64 a, vu64 b) { return _mm512_mul_epu32(a, b); }
inline vu64 mul64(vu64 a, vu64 b) { return _mm512_mullo_epi64(a, b); }  // AVX-512DQ
template <int N> inline vu64 shift_in(vu64 a, vu64 b) { return _mm512_alignr_epi64(b, a, N); }

inline vu64 band(vu64 a, vu64 b) { return _mm512_and_si512(a, b); }
inline vu64 bor(vu64 a, vu64 b) { return _mm512_or_si512(a, b); }
inline vu64 bxor(vu64 a, vu64 b) { return _mm512_xor_si512(a, b); }
template <int S> inline vi32 srli(vi32 a) { return _mm512_srli_epi32(a, S); }
template <int S> inline vi32 slli(vi32 a) { return _mm512_slli_epi32(a, S); }
template <int S> inline vi32 srai(vi32 a) { return _mm512_srai_epi32(a, S); }
inline void splat(__m512i& v, uint32_t x) { v = _mm512_set1_epi32(static_cast<int>(x)); }
inline void loadu(__m512i& v, const uint32_t* p) { v = _mm512_loadu_si512(p); }
inline void storeu(uint32_t* p, __m512i v) { _mm512_storeu_si512(p, v); }
inline vi32 set1i(int32_t x) { return _mm512_set1_epi32(x); }
inline vi32 subi(vi32 a, vi32 b) { return _mm512_sub_epi32(a, b); }
inline void storei(int32_t* p, vi32 v) { _mm512_store_si512(p, v); }
inline hi32 low_half(vi32 v) { return _mm512_castsi512_si256(v); }
inline hi32 high_half(vi32 v) { return _mm512_extracti64x4_epi64(v, 1); }
inline hf32 low_half(vf32 v) { return _mm512_castps512_ps256(v); }
inline hi32 narrow(vu64 x) { return _mm512_cvtepi64_epi32(x); }
inline vi32 combine(hi32 lo, hi32 hi) { return _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1); }
inline vf32 combine(hf32 lo, hf32 hi) { return _mm512_insertf32x8(_mm512_castps256_ps512(lo), hi, 1); }
inline vi32 bits(vf32 x) { return _mm512_castps_si512(x); }
inline vf32 from_bits(vi32 x) { return _mm512_castsi512_ps(x); }
inline vu64 bitsd(vf64 x) { return _mm512_castpd_si512(x); }
inline vf64 cast_f64(vu64 x) { return _mm512_castsi512_pd(x); }

inline vf32 set1f(float x) { return _mm512_set1_ps(x); }
inline vf32 loadf(const float* p) { return _mm512_load_ps(p); }
inline vf32 absf(vf32 x) { return _mm512_abs_ps(x); }
inline vf32 subf(vf32 a, vf32 b) { return _mm512_sub_ps(a, b); }
inline vf32 mulf(vf32 a, vf32 b) { return _mm512_mul_ps(a, b); }
inline vf32 minf(vf32 a, vf32 b) { return _mm512_min_ps(a, b); }
inline vf32 maxf(vf32 a, vf32 b) { return _mm512_max_ps(a, b); }
inline vf64 set1d(double x) { return _mm512_set1_pd(x); }
inline vf64 loadd(const double* p) { return _mm512_load_pd(p); }
inline vf64 absd(vf64 x) { return _mm512_abs_pd(x); }
inline vf64 subd(vf64 a, vf64 b) { return _mm512_sub_pd(a, b); }
inline vf64 addd(vf64 a, vf64 b) { return _mm512_add_pd(a, b); }
inline vf64 muld(vf64 a, vf64 b) { return _mm512_mul_pd(a, b); }
inline vf64 mind(vf64 a, vf64 b) { return _mm512_min_pd(a, b); }
inline vf32 madd(vf32 c, vf32 x, vf32 o) { return _mm512_fmadd_ps(c, x, o); }
inline vf64 madd(vf64 c, vf64 x, vf64 o) { return _mm512_fmadd_pd(c, x, o); }
inline __m256 madd(__m256 c, __m256 x, __m256 o) { return _mm256_fmadd_ps(c, x, o); }
inline __m256d madd(__m256d c, __m256d x, __m256d o) { return _mm256_fmadd_pd(c, x, o); }
inline __m128 madd(__m128 c, __m128 x, __m128 o) { return _mm_fmadd_ps(c, x, o); }
inline __m128d madd(__m128d c, __m128d x, __m128d o) { return _mm_fmadd_pd(c, x, o); }
// o - c*x, one rounding.
inline vf32 nmadd(vf32 c, vf32 x, vf32 o) { return _mm512_fnmadd_ps(c, x, o); }

template <class T> T low_part(vf32 x);
template <class T> T low_part(vf64 x);
template <> inline __m128 low_part<__m128>(vf32 x) { return _mm512_castps512_ps128(x); }
template <> inline __m256 low_part<__m256>(vf32 x) { return _mm512_castps512_ps256(x); }
template <> inline __m512 low_part<__m512>(vf32 x) { return x; }
template <> inline __m128d low_part<__m128d>(vf64 x) { return _mm512_castpd512_pd128(x); }
template <> inline __m256d low_part<__m256d>(vf64 x) { return _mm512_castpd512_pd256(x); }
template <> inline __m512d low_part<__m512d>(vf64 x) { return x; }
inline vf32 widen(__m128 x) { return _mm512_zextps128_ps512(x); }
inline vf32 widen(__m256 x) { return _mm512_zextps256_ps512(x); }
inline vf64 widen(__m128d x) { return _mm512_zextpd128_pd512(x); }
inline vf64 widen(__m256d x) { return _mm512_zextpd256_pd512(x); }

inline hf32 i32_to_f32(hi32 x) { return _mm256_cvtepi32_ps(x); }
inline hf32 f64_to_f32(vf64 x) { return _mm512_cvtpd_ps(x); }
// Words as unsigned: one rounding for floats, exact for doubles.
inline __m128 u32_to_f32(__m128i w) { return _mm_cvtepu32_ps(w); }
inline __m256 u32_to_f32(__m256i w) { return _mm256_cvtepu32_ps(w); }
inline __m512 u32_to_f32(__m512i w) { return _mm512_cvtepu32_ps(w); }
template <> inline __m128d u32_to_f64<16>(__m128i w) { return _mm_cvtepu32_pd(w); }
template <> inline __m256d u32_to_f64<32>(__m128i w) { return _mm256_cvtepu32_pd(w); }
template <> inline __m512d u32_to_f64<64>(__m256i w) { return _mm512_cvtepu32_pd(w); }

inline vf64 floor_f64(vf64 r) { return _mm512_roundscale_pd(r, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC); }
inline hi32 f64_to_i32(vf64 x) { return _mm512_cvttpd_epi32(x); }

// Table columns: each row of 4 doubles is 32 contiguous bytes; rows i and
// i + 4 are loaded into the halves of one register, and the four registers
// transposed (measured twice as fast as four gathers).
inline void columns(const double (*t)[4], vu64 idx, vf64 (&d)[4]) {
  alignas(64) uint64_t ix[8];
  store(ix, idx);
  const auto rows = [&](int i) {
    const __m256d lo = _mm256_load_pd(t[ix[i]]), hi = _mm256_load_pd(t[ix[i + 4]]);
    return _mm512_insertf64x4(_mm512_castpd256_pd512(lo), hi, 1);
  };
  const __m512d e0 = rows(0), e1 = rows(1), e2 = rows(2), e3 = rows(3);
  const __m512d lo01 = _mm512_unpacklo_pd(e0, e1), lo23 = _mm512_unpacklo_pd(e2, e3);
  const __m512d hi01 = _mm512_unpackhi_pd(e0, e1), hi23 = _mm512_unpackhi_pd(e2, e3);
  const __m512i even = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
  const __m512i odd = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
  d[0] = _mm512_permutex2var_pd(lo01, even, lo23);
  d[2] = _mm512_permutex2var_pd(lo01, odd, lo23);
  d[1] = _mm512_permutex2var_pd(hi01, even, hi23);
  d[3] = _mm512_permutex2var_pd(hi01, odd, hi23);
}

// Lanes row[j] of a 48-entry table (64-byte aligned), j in 0 .. 47: a
// two-source permute serves 0 .. 31, a one-source permute 32 .. 47 (index
// bits above 4 ignored), merged where j >= 32.
inline vf32 lookup48(const float* row, vi32 j) {
  const __m512 lo = _mm512_permutex2var_ps(_mm512_load_ps(row), j, _mm512_load_ps(row + 16));
  const __mmask16 upper = _mm512_cmpge_epi32_mask(j, _mm512_set1_epi32(32));
  return _mm512_mask_permutexvar_ps(lo, upper, j, _mm512_load_ps(row + 32));
}

}  // namespace VEKRA_NS
}  // namespace vekra
