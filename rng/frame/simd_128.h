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
