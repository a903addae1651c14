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
// it, up to the set's full width. The uniform entries convert each word as
// unsigned, as the set's layer does it: sse2 and lumoavx2 as signed plus
// 2^32 where negative (two roundings for floats), lumoavx512 directly (one);
// doubles are exact either way.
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
      w[0] = load_low32(words);
    } else if constexpr (N == 2) {
      w[0] = load_low64(words);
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
  for (int k = 0; k < d.K; ++k) put(r, k * d.B, madd(cc, u32_to_f32(d.w[k]), oo));
  return r;
}

// o + c*u in double precision, u converted exactly.
template <int N>
Result<double, N> mt_uniform_double(Engine* e, vu64*, vf64 o, vf64 c) {
  const MtDraw<N> d(mt_of(e));
  constexpr int B = MtDraw<N>::B;
  Result<double, N> r;
  if constexpr (N <= 2) {
    using D = DV<16>;
    put(r, 0, madd(low_part<D>(c), u32_to_f64<16>(d.w[0]), low_part<D>(o)));
  } else if constexpr (2 * B <= V) {
    using D = DV<2 * B>;
    const D oo = low_part<D>(o), cc = low_part<D>(c);
    for (int k = 0; k < d.K; ++k) put(r, k * 2 * B, madd(cc, u32_to_f64<2 * B>(d.w[k]), oo));
  } else {  // full-width word vectors, two double vectors each
    for (int k = 0; k < d.K; ++k) {
      put(r, 2 * k * V, madd(c, u32_to_f64<V>(low_half(d.w[k])), o));
      put(r, (2 * k + 1) * V, madd(c, u32_to_f64<V>(high_half(d.w[k])), o));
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

inline Engine* mt_copy(const Engine* e) {
  MtEngine* m = static_cast<MtEngine*>(allocate(sizeof(MtEngine)));
  if (!m) return nullptr;
  std::memcpy(m, e, sizeof(MtEngine));
  return reinterpret_cast<Engine*>(m);
}

// 32-bit raw outputs only; no skip-ahead, leapfrog or ulong (-14).
struct MtSlots {
  template <int N>
  static constexpr EngineSlots<N> at() {
    return {mt_uniform_float<N>, mt_uniform_double<N>, mt_uint<N>, unsupported_ulong<N>};
  }
};

constexpr EngineRecord mt19937_record() {
  return EngineRecord{VEKRA_ENGINE_MT19937, mt_copy, free_engine, unsupported_skipahead, unsupported_leapfrog,
                      by_width<EngineSlots, MtSlots>(), ScaleVectors(kScale32)};
}

}  // namespace VEKRA_NS
}  // namespace vekra
