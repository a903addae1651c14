// Integer operations on 256-bit vectors of 32-bit words, the same
// instructions in lumoavx2 and lumoavx512 (part of their vector layers,
// simd.h).
#pragma once

#include <immintrin.h>

#include "set.h"

namespace vekra {
namespace VEKRA_NS {

inline __m256i band(__m256i a, __m256i b) { return _mm256_and_si256(a, b); }
inline __m256i bor(__m256i a, __m256i b) { return _mm256_or_si256(a, b); }
inline __m256i bxor(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }
template <int S> inline __m256i srli(__m256i a) { return _mm256_srli_epi32(a, S); }
template <int S> inline __m256i slli(__m256i a) { return _mm256_slli_epi32(a, S); }
template <int S> inline __m256i srai(__m256i a) { return _mm256_srai_epi32(a, S); }
inline void splat(__m256i& v, uint32_t x) { v = _mm256_set1_epi32(static_cast<int>(x)); }
inline void loadu(__m256i& v, const uint32_t* p) { v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void storeu(uint32_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

}  // namespace VEKRA_NS
}  // namespace vekra
