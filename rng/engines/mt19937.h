// The mt19937 engine: one 32-bit Mersenne Twister MT19937 sequence.
//
// Object: kind, the state vector (unused by this engine), the 624 words of
// the generator and the index of the next word to hand out. A draw of N
// words takes mt[p .. p+N-1] and tempers them, so the N lanes of a result
// are N consecutive outputs of the one sequence; when fewer than N words are
// left, the rest of the block is kept in a scratch buffer, the block is
// regenerated and the draw continues with its first words. Requests of any
// mix of widths therefore see the same numbers as single draws.
//
// Block regeneration, for i = 0 .. 623 in increasing order:
//   y = (mt[i] & 0x80000000) | (mt[i+1] & 0x7FFFFFFF)
//   mt[i] = mt[i+397] ^ (y >> 1) ^ (y odd ? 0x9908B0DF : 0)   (indices mod 624)
// Entries 0 .. 226 read the old words 397 .. 623; entries 227 .. 622 read the
// new words 0 .. 395, written at least 227 entries earlier, so both ranges
// run in full-width vectors. Entry 623 reads the new mt[0] and is done alone.
//
// The code works on 32-bit word vectors of 16, 32 and 64 bytes (as far as
// the set has them): a result is built from the narrowest vectors that hold
// it, up to the set's full width.
#pragma once

#include <stddef.h>
#include <stdlib.h>

#include "../frame/engine.h"

namespace vekra {
namespace VEKRA_NS {

constexpr int kMtWords = 624;

struct MtEngine {
  int32_t kind;
  alignas(V) uint64_t state[L];  // unused: nothing of this engine reads it
  uint32_t mt[kMtWords];
  int32_t index;  // next word to hand out; kMtWords: the block is used up
};
static_assert(offsetof(MtEngine, mt) == 2 * V, "the words follow the state vector");
static_assert(offsetof(MtEngine, index) == 2 * V + 4 * kMtWords, "the index follows the words");

inline MtEngine* mt_of(Engine* e) { return reinterpret_cast<MtEngine*>(e); }

// ---- 32-bit word vectors -------------------------------------------------
//
// IV<B>: B bytes of 32-bit words; IV<8> is the low half of an __m128i.
// FV<B>, DV<B>: B bytes of floats or doubles.

template <int B> struct Vec;
template <> struct Vec<8> { using i = __m128i; };
template <> struct Vec<16> { using i = __m128i; using f = __m128; using d = __m128d; };
#if VEKRA_SET_ID >= 1
template <> struct Vec<32> { using i = __m256i; using f = __m256; using d = __m256d; };
#endif
#if VEKRA_SET_ID >= 2
template <> struct Vec<64> { using i = __m512i; using f = __m512; using d = __m512d; };
#endif
template <int B> using IV = typename Vec<B>::i;
template <int B> using FV = typename Vec<B>::f;
template <int B> using DV = typename Vec<B>::d;

// The full-width operations (band, bor, bxor, srli, slli, srai) come
// from the vector layer; the narrower widths are added here under the same
// names, and splat/loadu/storeu cover every width.
#if VEKRA_SET_ID >= 1
inline __m128i band(__m128i a, __m128i b) { return _mm_and_si128(a, b); }
inline __m128i bor(__m128i a, __m128i b) { return _mm_or_si128(a, b); }
inline __m128i bxor(__m128i a, __m128i b) { return _mm_xor_si128(a, b); }
template <int S> inline __m128i srli(__m128i a) { return _mm_srli_epi32(a, S); }
template <int S> inline __m128i slli(__m128i a) { return _mm_slli_epi32(a, S); }
template <int S> inline __m128i srai(__m128i a) { return _mm_srai_epi32(a, S); }
#endif
#if VEKRA_SET_ID >= 2
inline __m256i band(__m256i a, __m256i b) { return _mm256_and_si256(a, b); }
inline __m256i bor(__m256i a, __m256i b) { return _mm256_or_si256(a, b); }
inline __m256i bxor(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }
template <int S> inline __m256i srli(__m256i a) { return _mm256_srli_epi32(a, S); }
template <int S> inline __m256i slli(__m256i a) { return _mm256_slli_epi32(a, S); }
template <int S> inline __m256i srai(__m256i a) { return _mm256_srai_epi32(a, S); }
#endif
inline void splat(__m128i& v, uint32_t x) { v = _mm_set1_epi32(static_cast<int>(x)); }
inline void loadu(__m128i& v, const uint32_t* p) { v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void storeu(uint32_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
#if VEKRA_SET_ID >= 1
inline void splat(__m256i& v, uint32_t x) { v = _mm256_set1_epi32(static_cast<int>(x)); }
inline void loadu(__m256i& v, const uint32_t* p) { v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void storeu(uint32_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
#endif
#if VEKRA_SET_ID >= 2
inline void splat(__m512i& v, uint32_t x) { v = _mm512_set1_epi32(static_cast<int>(x)); }
inline void loadu(__m512i& v, const uint32_t* p) { v = _mm512_loadu_si512(p); }
inline void storeu(uint32_t* p, __m512i v) { _mm512_storeu_si512(p, v); }
#endif

template <class T>
inline T splat_of(uint32_t x) {
  T v;
  splat(v, x);
  return v;
}

// The leading part of an offset or scale vector, as a narrower vector.
template <class T> inline T low_part(vf32 x);
template <class T> inline T low_part(vf64 x);
#if VEKRA_SET_ID == 0
template <> inline __m128 low_part<__m128>(vf32 x) { return x; }
template <> inline __m128d low_part<__m128d>(vf64 x) { return x; }
#elif VEKRA_SET_ID == 1
template <> inline __m128 low_part<__m128>(vf32 x) { return _mm256_castps256_ps128(x); }
template <> inline __m256 low_part<__m256>(vf32 x) { return x; }
template <> inline __m128d low_part<__m128d>(vf64 x) { return _mm256_castpd256_pd128(x); }
template <> inline __m256d low_part<__m256d>(vf64 x) { return x; }
#else
template <> inline __m128 low_part<__m128>(vf32 x) { return _mm512_castps512_ps128(x); }
template <> inline __m256 low_part<__m256>(vf32 x) { return _mm512_castps512_ps256(x); }
template <> inline __m512 low_part<__m512>(vf32 x) { return x; }
template <> inline __m128d low_part<__m128d>(vf64 x) { return _mm512_castpd512_pd128(x); }
template <> inline __m256d low_part<__m256d>(vf64 x) { return _mm512_castpd512_pd256(x); }
template <> inline __m512d low_part<__m512d>(vf64 x) { return x; }
#endif

// ---- conversion and o + c*x per set ---------------------------------------
//
// sse2 and lumoavx2 convert a word as a signed integer and add 2^32 where it
// came out negative (that is, where the top bit is set): for floats that is
// two roundings, for doubles both steps are exact. lumoavx512 converts the
// word as unsigned directly (one rounding for floats, exact for doubles).
// madd(c, x, o) = c*x + o: multiply then add in sse2, one fused
// multiply-add in the wider sets.

#if VEKRA_SET_ID <= 1
inline __m128 to_f32(__m128i w) {
  const __m128 f = _mm_cvtepi32_ps(w);
  return _mm_add_ps(f, _mm_and_ps(_mm_cmplt_ps(f, _mm_setzero_ps()), _mm_set1_ps(0x1p32f)));
}
inline __m128d to_f64x2(__m128i w) {
  const __m128d d = _mm_cvtepi32_pd(w);
  return _mm_add_pd(d, _mm_and_pd(_mm_cmplt_pd(d, _mm_setzero_pd()), _mm_set1_pd(0x1p32)));
}
#endif
#if VEKRA_SET_ID == 1
inline __m256 to_f32(__m256i w) {
  const __m256 f = _mm256_cvtepi32_ps(w);
  return _mm256_add_ps(f, _mm256_and_ps(_mm256_cmp_ps(f, _mm256_setzero_ps(), _CMP_LT_OQ), _mm256_set1_ps(0x1p32f)));
}
inline __m256d to_f64x4(__m128i w) {
  const __m256d d = _mm256_cvtepi32_pd(w);
  return _mm256_add_pd(d, _mm256_and_pd(_mm256_cmp_pd(d, _mm256_setzero_pd(), _CMP_LT_OQ), _mm256_set1_pd(0x1p32)));
}
#elif VEKRA_SET_ID == 2
inline __m128 to_f32(__m128i w) { return _mm_cvtepu32_ps(w); }
inline __m256 to_f32(__m256i w) { return _mm256_cvtepu32_ps(w); }
inline __m512 to_f32(__m512i w) { return _mm512_cvtepu32_ps(w); }
inline __m128d to_f64x2(__m128i w) { return _mm_cvtepu32_pd(w); }
inline __m256d to_f64x4(__m128i w) { return _mm256_cvtepu32_pd(w); }
inline __m512d to_f64x8(__m256i w) { return _mm512_cvtepu32_pd(w); }
#endif
// madd at the widths the vector layer lacks: it has vf32, vf64 and hf32.
#if VEKRA_SET_ID == 1
inline __m128d madd(__m128d c, __m128d x, __m128d o) { return _mm_fmadd_pd(c, x, o); }
#elif VEKRA_SET_ID == 2
inline __m128 madd(__m128 c, __m128 x, __m128 o) { return _mm_fmadd_ps(c, x, o); }
inline __m128d madd(__m128d c, __m128d x, __m128d o) { return _mm_fmadd_pd(c, x, o); }
inline __m256d madd(__m256d c, __m256d x, __m256d o) { return _mm256_fmadd_pd(c, x, o); }
#endif

// DB bytes of doubles from the words in IV<DB/2>.
template <int DB> struct ToF64;
template <> struct ToF64<16> { static __m128d from(__m128i w) { return to_f64x2(w); } };
#if VEKRA_SET_ID >= 1
template <> struct ToF64<32> { static __m256d from(__m128i w) { return to_f64x4(w); } };
#endif
#if VEKRA_SET_ID >= 2
template <> struct ToF64<64> { static __m512d from(__m256i w) { return to_f64x8(w); } };
#endif

// ---- the generator ---------------------------------------------------------

constexpr uint32_t kMtUpper = 0x80000000u;
constexpr uint32_t kMtLower = 0x7FFFFFFFu;
constexpr uint32_t kMtMatrix = 0x9908B0DFu;

template <class T>
inline T temper(T y) {
  y = bxor(y, srli<11>(y));
  y = bxor(y, band(slli<7>(y), splat_of<T>(0x9D2C5680u)));
  y = bxor(y, band(slli<15>(y), splat_of<T>(0xEFC60000u)));
  return bxor(y, srli<18>(y));
}

// Regenerated words i .. i+V/4-1, whose partners start at i + Off.
template <int Off>
inline IV<V> twist(const uint32_t* mt, int i) {
  using T = IV<V>;
  T cur, next, far;
  loadu(cur, mt + i);
  loadu(next, mt + i + 1);
  loadu(far, mt + i + Off);
  const T y = bor(band(cur, splat_of<T>(kMtUpper)), band(next, splat_of<T>(kMtLower)));
  // y is odd where next is: all ones there, from the low bit moved to the top.
  const T odd = srai<31>(slli<31>(next));
  return bxor(bxor(far, srli<1>(y)), band(odd, splat_of<T>(kMtMatrix)));
}

// Entries Begin .. End-1 in vectors of W words. When W does not divide the
// range, the last vector ends at End and overlaps its predecessor; both are
// computed before either is stored, so the overlap gets the same values.
template <int Off, int Begin, int End>
inline void twist_range(uint32_t* mt) {
  constexpr int W = V / 4;
  constexpr int last = End - W;
  constexpr int full_end = Begin + (End - Begin) / W * W;
  if constexpr (full_end == End) {
    for (int i = Begin; i < End; i += W) storeu(mt + i, twist<Off>(mt, i));
  } else {
    constexpr int before = full_end - W;
    for (int i = Begin; i < before; i += W) storeu(mt + i, twist<Off>(mt, i));
    const IV<V> a = twist<Off>(mt, before);
    const IV<V> b = twist<Off>(mt, last);
    storeu(mt + before, a);
    storeu(mt + last, b);
  }
}

// A new block in place of the old one.
__attribute__((noinline)) inline void mt_regenerate(uint32_t* mt) {
  constexpr int M = 397, split = kMtWords - M;  // split = 227
  twist_range<M, 0, split>(mt);
  twist_range<-split, split, kMtWords - 1>(mt);
  const uint32_t y = (mt[kMtWords - 1] & kMtUpper) | (mt[0] & kMtLower);
  mt[kMtWords - 1] = mt[M - 1] ^ (y >> 1) ^ ((y & 1) ? kMtMatrix : 0);
}

// A draw of n words that needs more than the block has left: the r words
// left, then the first n - r words of a new block, in scratch.
__attribute__((noinline, cold)) inline const uint32_t* mt_straddle(MtEngine* m, int n, uint32_t* scratch) {
  const int r = kMtWords - m->index;
  std::memcpy(scratch, m->mt + m->index, sizeof(uint32_t) * r);
  mt_regenerate(m->mt);
  std::memcpy(scratch + r, m->mt, sizeof(uint32_t) * (n - r));
  m->index = n - r;
  return scratch;
}

// The next N raw words, tempered, as K word vectors of B bytes each: the
// narrowest vectors holding them, at most the set's full width (N = 1, 2 use
// the low lanes of one 16-byte vector).
template <int N>
struct MtDraw {
  static constexpr int B = N * 4 <= 16 ? 16 : (N * 4 < V ? N * 4 : V);
  static constexpr int K = N * 4 <= 16 ? 1 : N * 4 / B;
  using T = IV<B>;
  T w[K];

  inline explicit MtDraw(MtEngine* m) {
    uint32_t scratch[N];
    const int p = m->index;
    const uint32_t* words;
    if (__builtin_expect(p <= kMtWords - N, 1)) {
      m->index = p + N;
      words = m->mt + p;
    } else {
      words = mt_straddle(m, N, scratch);
    }
    if constexpr (N == 1) {
      w[0] = _mm_cvtsi32_si128(static_cast<int>(words[0]));
    } else if constexpr (N == 2) {
      w[0] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(words));
    } else {
      for (int k = 0; k < K; ++k) loadu(w[k], words + k * (B / 4));
    }
    for (int k = 0; k < K; ++k) w[k] = temper(w[k]);
  }
};

template <int N>
Result<uint32_t, N> mt_uint(Engine* e) {
  const MtDraw<N> d(mt_of(e));
  Result<uint32_t, N> r;
  for (int k = 0; k < d.K; ++k) put(r, k * d.B, d.w[k]);
  return r;
}

// o + c*f(u) in single precision. The state vector has no meaning for this
// engine and is left as it came.
template <int N>
Result<float, N> mt_uniform_float(Engine* e, vu64*, vf32 o, vf32 c) {
  const MtDraw<N> d(mt_of(e));
  using F = FV<MtDraw<N>::B>;
  const F oo = low_part<F>(o), cc = low_part<F>(c);
  Result<float, N> r;
  for (int k = 0; k < d.K; ++k) put(r, k * d.B, madd(cc, to_f32(d.w[k]), oo));
  return r;
}

// o + c*u in double precision, u converted exactly.
template <int N>
Result<double, N> mt_uniform_double(Engine* e, vu64*, vf64 o, vf64 c) {
  const MtDraw<N> d(mt_of(e));
  constexpr int B = MtDraw<N>::B;
  Result<double, N> r;
  if constexpr (N <= 2) {
    put(r, 0, madd(low_part<__m128d>(c), to_f64x2(d.w[0]), low_part<__m128d>(o)));
  } else if constexpr (2 * B <= V) {
    using D = DV<2 * B>;
    const D oo = low_part<D>(o), cc = low_part<D>(c);
    for (int k = 0; k < d.K; ++k) put(r, k * 2 * B, madd(cc, ToF64<2 * B>::from(d.w[k]), oo));
  } else {  // full-width word vectors, two double vectors each
    for (int k = 0; k < d.K; ++k) {
      put(r, 2 * k * V, madd(c, ToF64<V>::from(low_half(d.w[k])), o));
      put(r, (2 * k + 1) * V, madd(c, ToF64<V>::from(high_half(d.w[k])), o));
    }
  }
  return r;
}

// ---- setup -------------------------------------------------------------------

// The published initialisation by array: key[0 .. n-1], or the one word 1
// when n is 0.
inline void mt_seed(uint32_t* mt, const uint32_t* key, uint32_t n) {
  const uint32_t one = 1;
  if (n == 0) {
    key = &one;
    n = 1;
  }
  mt[0] = 19650218u;
  for (uint32_t i = 1; i < kMtWords; ++i) mt[i] = 1812433253u * (mt[i - 1] ^ (mt[i - 1] >> 30)) + i;
  uint32_t i = 1, j = 0;
  for (uint32_t k = n > kMtWords ? n : kMtWords; k > 0; --k) {
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1664525u)) + key[j] + j;
    if (++i >= kMtWords) {
      mt[0] = mt[kMtWords - 1];
      i = 1;
    }
    if (++j >= n) j = 0;
  }
  for (uint32_t k = kMtWords - 1; k > 0; --k) {
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1566083941u)) - i;
    if (++i >= kMtWords) {
      mt[0] = mt[kMtWords - 1];
      i = 1;
    }
  }
  mt[0] = kMtUpper;  // the generator state is never all zero
}

inline Engine* mt_new_ex(int32_t n, const uint32_t* seeds) {
  if (n < 0) {
    fail(VEKRA_STATUS_BAD_SEED_COUNT);
    return nullptr;
  }
  if (!seeds) {
    fail(VEKRA_STATUS_BAD_ARGUMENT);
    return nullptr;
  }
  MtEngine* m = static_cast<MtEngine*>(allocate(sizeof(MtEngine)));
  if (!m) return nullptr;
  std::memset(m->state, 0, sizeof m->state);
  mt_seed(m->mt, seeds, static_cast<uint32_t>(n));
  m->index = kMtWords;
  m->kind = VEKRA_ENGINE_MT19937;
  return reinterpret_cast<Engine*>(m);
}

inline Engine* mt_new_ex_erased(int32_t n, const void* seeds) {
  return mt_new_ex(n, static_cast<const uint32_t*>(seeds));
}

inline Engine* mt_copy(const Engine* e) {
  MtEngine* m = static_cast<MtEngine*>(allocate(sizeof(MtEngine)));
  if (!m) return nullptr;
  std::memcpy(m, e, sizeof(MtEngine));
  return reinterpret_cast<Engine*>(m);
}

#define VEKRA_MT_WIDTHS(fn) fn<1>, fn<2>, fn<4>, fn<8>, fn<16>, fn<32>

constexpr EngineRecord mt19937_record() {
  return EngineRecord{VEKRA_ENGINE_MT19937,
                      nullptr,
                      mt_new_ex_erased,
                      mt_copy,
                      free_engine,
                      unsupported_skipahead,
                      unsupported_leapfrog,
                      VEKRA_MT_WIDTHS(mt_uniform_float),
                      VEKRA_MT_WIDTHS(mt_uniform_double),
                      VEKRA_MT_WIDTHS(mt_uint),
                      VEKRA_UNSUPPORTED_ULONG,
                      nullptr,
                      VEKRA_SCALES(kScale32)};
}

}  // namespace VEKRA_NS
}  // namespace vekra
