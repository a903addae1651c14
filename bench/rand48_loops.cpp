// Loops over the 48-bit SIMD forms of one processor level (VEKRA_R48_LEVEL),
// each returning a sum of the lanes so that no call can be dropped.
#include <immintrin.h>

#include <vekra.h>

namespace {
inline double sum(__m128d v) { return _mm_cvtsd_f64(_mm_add_pd(v, _mm_unpackhi_pd(v, v))); }
inline double sum(__m128i v) { return static_cast<double>(_mm_cvtsi128_si64(_mm_add_epi64(v, _mm_unpackhi_epi64(v, v)))); }
#if VEKRA_R48_LEVEL >= 1
inline double sum(__m256d v) { return sum(_mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1))); }
#endif
#if VEKRA_R48_LEVEL >= 2
inline double sum(__m256i v) { return sum(_mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1))); }
#endif
#if VEKRA_R48_LEVEL >= 3
inline double sum(__m512d v) { return _mm512_reduce_add_pd(v); }
inline double sum(__m512i v) { return static_cast<double>(_mm512_reduce_add_epi64(v)); }
#endif
}  // namespace

// r48_loop_<form>(calls): calls the form that many times.
#define LOOP0(fn, VT)                                       \
  extern "C" double r48_loop##fn(int calls) {               \
    VT acc = {};                                            \
    for (int i = 0; i < calls; ++i) acc = acc + fn();       \
    return sum(acc);                                        \
  }
#define LOOP1(fn, VT)                                       \
  extern "C" double r48_loop##fn(int calls) {               \
    unsigned short s[3] = {0x330E, 1, 2};                   \
    VT acc = {};                                            \
    for (int i = 0; i < calls; ++i) acc = acc + fn(s);      \
    return sum(acc);                                        \
  }
#define KINDS(W, S, VD, VI)                       \
  LOOP0(_simd_drand48_pd64x##W##S, VD)            \
  LOOP1(_simd_erand48_pd64x##W##S, VD)            \
  LOOP0(_simd_lrand48_si64x##W##S, VI)

#if VEKRA_R48_LEVEL == 0
KINDS(2, , __m128d, __m128i)
#elif VEKRA_R48_LEVEL == 1
LOOP0(_simd_drand48_pd64x4_avx1, __m256d)
LOOP1(_simd_erand48_pd64x4_avx1, __m256d)
LOOP0(_simd_drand48_pd64x4, __m256d)
LOOP1(_simd_erand48_pd64x4, __m256d)
#elif VEKRA_R48_LEVEL == 2
LOOP0(_simd_drand48_pd64x4_avx2, __m256d)
LOOP1(_simd_erand48_pd64x4_avx2, __m256d)
LOOP0(_simd_lrand48_si64x4, __m256i)
#elif VEKRA_R48_LEVEL == 3
KINDS(2, _qrx, __m128d, __m128i)
KINDS(4, _qrx, __m256d, __m256i)
KINDS(8, _qrx, __m512d, __m512i)
KINDS(8, , __m512d, __m512i)
#endif
