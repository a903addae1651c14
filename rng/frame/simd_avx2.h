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
// p[0] in lane 0, the other lanes zero.
inline vu64 load_lane0(const uint64_t* p) { return _mm256_zextsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))); }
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
// a times the value broadcast in every lane at p: the multiplier's high
// half read from memory with a 32-bit broadcast instead of shifted.
inline vu64 mul64_by(vu64 a, const uint64_t* p) {
  const vu64 b = load(p);
  const vu64 bh = _mm256_set1_epi32(static_cast<int>(p[0] >> 32));
  const vu64 cross = add(mul32(srl<32>(a), b), mul32(a, bh));
  return add(mul32(a, b), sll<32>(cross));
}
template <> inline vu64 load_as<vu64>(const uint64_t* p) { return load(p); }
template <> inline __m256i set1_as<__m256i>(uint64_t x) { return set1(x); }
// The lanes after a request of N < L values: lanes N..L-1 of a, then lanes
// 0..N-1 of mul(a). Only the low half's product is needed, and the shift
// stays inside 128-bit halves: for N = 2 (a2, a3 | m0, m1), for N = 1
// (a1, a2 | a3, m0), with m = mul(low half of a). A cross-half permute of
// the full product would sit on the state's chain from call to call.
// The same on the state in memory at s, returning the lanes read: the
// halves are loaded and stored apart, so that the next request's low half,
// which the product needs, is forwarded from a store that waited for no
// product (one 256-bit store would wait for m, and the next load for it).
template <int N, class Mul> inline vu64 advance_short_at(uint64_t* s, Mul mul) {
  static_assert(N == 1 || N == 2, "shift by 1 or 2 lanes");
  __m128i* h = reinterpret_cast<__m128i*>(s);
  const __m128i lo = _mm_load_si128(h), hi = _mm_load_si128(h + 1);
  const __m128i m = mul(lo);
  if constexpr (N == 2) {
    _mm_store_si128(h, hi);
    _mm_store_si128(h + 1, m);
  } else {
    _mm_store_si128(h, _mm_alignr_epi8(hi, lo, 8));
    _mm_store_si128(h + 1, _mm_alignr_epi8(m, hi, 8));
  }
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}
template <int N, class Mul> inline vu64 advance_short(vu64 a, Mul mul) {
  static_assert(N == 1 || N == 2, "shift by 1 or 2 lanes");
  const __m128i lo = _mm256_castsi256_si128(a), hi = _mm256_extracti128_si256(a, 1);
  const __m128i m = mul(lo);
  if constexpr (N == 2) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(hi), m, 1);
  } else {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_alignr_epi8(hi, lo, 8)), _mm_alignr_epi8(m, hi, 8), 1);
  }
}

inline vi32 set1i(int32_t x) { return _mm256_set1_epi32(x); }
inline vi32 subi(vi32 a, vi32 b) { return _mm256_sub_epi32(a, b); }
inline vi32 gti(vi32 a, vi32 b) { return _mm256_cmpgt_epi32(a, b); }
inline void storei(int32_t* p, vi32 v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }
inline hi32 low_half(vi32 v) { return _mm256_castsi256_si128(v); }
inline __m128i low128(vu64 x) { return _mm256_castsi256_si128(x); }
inline hi32 high_half(vi32 v) { return _mm256_extracti128_si256(v, 1); }
inline hf32 low_half(vf32 v) { return _mm256_castps256_ps128(v); }
inline hi32 narrow(vu64 x) {
  const __m256i idx = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(x, idx));
}
// combine(narrow(a), narrow(b)) in two shuffles: the low words of each
// 128-bit half, then the 64-bit pieces in order.
inline vi32 narrow2(vu64 a, vu64 b) {
  const __m256 t = _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(2, 0, 2, 0));
  return _mm256_permute4x64_epi64(_mm256_castps_si256(t), _MM_SHUFFLE(3, 1, 2, 0));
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
inline void splatf(vf32& v, float x) { v = _mm256_set1_ps(x); }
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

// i32_to_f32 (128 bits): simd_128.h.
inline vf32 i32_to_f32_full(vi32 x) { return _mm256_cvtepi32_ps(x); }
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

// Table columns: one load per lane of the lane's whole row (16 bytes of
// floats, 32 of doubles), then a 4 x 4 transpose (in each 128-bit half for
// floats). Scalar loads would be four per lane; gathers are slower still.
inline void columns(const float (*t)[4], vi32 idx, vf32 (&c)[4]) {
  alignas(32) int32_t ix[8];
  storei(ix, idx);
  const auto rows = [&](int i) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(t[ix[i]])), _mm_loadu_ps(t[ix[i + 4]]), 1);
  };
  const __m256 r0 = rows(0), r1 = rows(1), r2 = rows(2), r3 = rows(3);
  const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpacklo_ps(r2, r3);
  const __m256 t2 = _mm256_unpackhi_ps(r0, r1), t3 = _mm256_unpackhi_ps(r2, r3);
  c[0] = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
  c[1] = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
  c[2] = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
  c[3] = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
}
// Rows < 4: only the lanes below Rows are wanted (a short request's); the
// others repeat them.
template <int Rows = 4>
inline void columns(const double (*t)[4], vu64 idx, vf64 (&d)[4]) {
  alignas(32) uint64_t ix[4];
  store(ix, idx);
  if constexpr (Rows == 1) {
    for (int k = 0; k < 4; ++k) d[k] = _mm256_set1_pd(t[ix[0]][k]);
    return;
  } else if constexpr (Rows == 2) {
    const __m256d r0 = _mm256_loadu_pd(t[ix[0]]), r1 = _mm256_loadu_pd(t[ix[1]]);
    const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
    d[0] = _mm256_permute2f128_pd(t0, t0, 0x00);
    d[1] = _mm256_permute2f128_pd(t1, t1, 0x00);
    d[2] = _mm256_permute2f128_pd(t0, t0, 0x11);
    d[3] = _mm256_permute2f128_pd(t1, t1, 0x11);
    return;
  }
  const __m256d r0 = _mm256_loadu_pd(t[ix[0]]), r1 = _mm256_loadu_pd(t[ix[1]]);
  const __m256d r2 = _mm256_loadu_pd(t[ix[2]]), r3 = _mm256_loadu_pd(t[ix[3]]);
  const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
  const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
  d[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
  d[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
  d[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
  d[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
}

}  // namespace VEKRA_NS
}  // namespace vekra
