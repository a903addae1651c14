// The 128-bit operations that are the same instructions in every set (part
// of each set's vector layer, simd.h): integer operations on 32-bit words,
// and the conversion of words as unsigned in the sets that lack an unsigned
// conversion.
#pragma once

#include <immintrin.h>

#include "set.h"

namespace vekra {
namespace VEKRA_NS {

template <> struct Vec<16> { using i = __m128i; using f = __m128; using d = __m128d; };

inline __m128i band(__m128i a, __m128i b) { return _mm_and_si128(a, b); }
inline __m128i bor(__m128i a, __m128i b) { return _mm_or_si128(a, b); }
inline __m128i bxor(__m128i a, __m128i b) { return _mm_xor_si128(a, b); }
template <int S> inline __m128i srli(__m128i a) { return _mm_srli_epi32(a, S); }
template <int S> inline __m128i slli(__m128i a) { return _mm_slli_epi32(a, S); }
template <int S> inline __m128i srai(__m128i a) { return _mm_srai_epi32(a, S); }
inline void splat(__m128i& v, uint32_t x) { v = _mm_set1_epi32(static_cast<int>(x)); }
inline void loadu(__m128i& v, const uint32_t* p) { v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void storeu(uint32_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline __m128i load_low32(const uint32_t* p) { return _mm_cvtsi32_si128(static_cast<int>(p[0])); }
inline __m128i load_low64(const uint32_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// 64-bit lanes of a 128-bit vector (the full width in sse2; the half a short
// request works on in the wider sets).
inline __m128i add(__m128i a, __m128i b) { return _mm_add_epi64(a, b); }
inline __m128i sub64(__m128i a, __m128i b) { return _mm_sub_epi64(a, b); }
template <int S> inline __m128i srl(__m128i a) { return _mm_srli_epi64(a, S); }
template <int S> inline __m128i sll(__m128i a) { return _mm_slli_epi64(a, S); }
inline __m128i mul32(__m128i a, __m128i b) { return _mm_mul_epu32(a, b); }
// Lanes cut to 32 bits, in the low half.
inline __m128i narrow(__m128i x) { return _mm_shuffle_epi32(x, _MM_SHUFFLE(3, 3, 2, 0)); }
inline __m128 i32_to_f32(__m128i x) { return _mm_cvtepi32_ps(x); }
#if VEKRA_SET_ID < 2
// Without a 64-bit lane multiply: with a = ah*2^32 + al and b likewise,
// a*b = al*bl + ((ah*bl + al*bh) << 32) modulo 2^64 (ah*bh*2^64 drops).
inline __m128i mul64(__m128i a, __m128i b) {
  const __m128i lo = mul32(a, b);
  const __m128i cross = add(mul32(srl<32>(a), b), mul32(a, srl<32>(b)));
  return add(lo, sll<32>(cross));
}
#else
inline __m128i mul64(__m128i a, __m128i b) { return _mm_mullo_epi64(a, b); }  // AVX-512DQ, VL
#endif
template <> inline __m128i set1_as<__m128i>(uint64_t x) { return _mm_set1_epi64x(static_cast<long long>(x)); }
template <> inline __m128i load_as<__m128i>(const uint64_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }

// Floats of a 128-bit vector (the full width in sse2; the width of a short
// request in lumoavx2).
inline __m128i subi(__m128i a, __m128i b) { return _mm_sub_epi32(a, b); }
inline __m128i gti(__m128i a, __m128i b) { return _mm_cmpgt_epi32(a, b); }
inline __m128i bits(__m128 x) { return _mm_castps_si128(x); }
inline __m128 from_bits(__m128i x) { return _mm_castsi128_ps(x); }
inline __m128 absf(__m128 x) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), x); }
inline __m128 subf(__m128 a, __m128 b) { return _mm_sub_ps(a, b); }
inline __m128 mulf(__m128 a, __m128 b) { return _mm_mul_ps(a, b); }
inline void splatf(__m128& v, float x) { v = _mm_set1_ps(x); }

// Rows ix[0..3] of a table of rows of four floats, transposed: c[k] lane i
// = t[ix[i]][k]. One 16-byte load per row. Rows < 4: only lanes below Rows
// are wanted (a short request's), and the others repeat them.
template <int Rows = 4>
inline void transpose_rows(const float (*t)[4], const int32_t* ix, __m128 (&c)[4]) {
  if constexpr (Rows == 1) {
    for (int k = 0; k < 4; ++k) c[k] = _mm_set1_ps(t[ix[0]][k]);
    return;
  } else if constexpr (Rows == 2) {
    const __m128 r0 = _mm_loadu_ps(t[ix[0]]), r1 = _mm_loadu_ps(t[ix[1]]);
    const __m128 t0 = _mm_unpacklo_ps(r0, r1), t2 = _mm_unpackhi_ps(r0, r1);
    c[0] = _mm_movelh_ps(t0, t0);
    c[1] = _mm_movehl_ps(t0, t0);
    c[2] = _mm_movelh_ps(t2, t2);
    c[3] = _mm_movehl_ps(t2, t2);
    return;
  }
  const __m128 r0 = _mm_loadu_ps(t[ix[0]]), r1 = _mm_loadu_ps(t[ix[1]]);
  const __m128 r2 = _mm_loadu_ps(t[ix[2]]), r3 = _mm_loadu_ps(t[ix[3]]);
  const __m128 t0 = _mm_unpacklo_ps(r0, r1), t1 = _mm_unpacklo_ps(r2, r3);
  const __m128 t2 = _mm_unpackhi_ps(r0, r1), t3 = _mm_unpackhi_ps(r2, r3);
  c[0] = _mm_movelh_ps(t0, t1);
  c[1] = _mm_movehl_ps(t1, t0);
  c[2] = _mm_movelh_ps(t2, t3);
  c[3] = _mm_movehl_ps(t3, t2);
}
// Table columns of four lanes: c[k] lane i = t[idx[i]][k] (lanes below
// Rows; see transpose_rows).
template <int Rows = 4>
inline void columns(const float (*t)[4], __m128i idx, __m128 (&c)[4]) {
  alignas(16) int32_t ix[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(ix), idx);
  transpose_rows<Rows>(t, ix, c);
}

#if VEKRA_SET_ID < 2
// Words as unsigned: converted as signed, plus 2^32 where that came out
// negative (the top bit set); two roundings for floats, exact for doubles.
inline __m128 u32_to_f32(__m128i w) {
  const __m128 f = _mm_cvtepi32_ps(w);
  return _mm_add_ps(f, _mm_and_ps(_mm_cmplt_ps(f, _mm_setzero_ps()), _mm_set1_ps(0x1p32f)));
}
template <> inline __m128d u32_to_f64<16>(__m128i w) {
  const __m128d d = _mm_cvtepi32_pd(w);
  return _mm_add_pd(d, _mm_and_pd(_mm_cmplt_pd(d, _mm_setzero_pd()), _mm_set1_pd(0x1p32)));
}
#endif

}  // namespace VEKRA_NS
}  // namespace vekra
