// The 48-bit limit loops of limits_bench.cpp, compiled once per processor
// level; the baseline holds _simd_drand48_pd64x2, the AVX2 level
// _simd_drand48_pd64x4, the AVX-512 level _simd_drand48_pd64x8. As in
// limit_loops.cpp, three loops of `calls` requests: the exported
// (dispatched) name; the same arithmetic inlined with the value X in a
// register; and the same with X and the pointer to the table row in use
// read from memory and X written back once per request behind a compiler
// barrier (the least a call must read). The inlined loops use tables of their own with
// the standard multiplier and addend (the library's are internal), so they
// match the exported form after srand48. Each returns its last result's
// lanes summed as integers, for the check before timing.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <vekra.h>

namespace {

constexpr uint64_t kMask48 = (uint64_t{1} << 48) - 1;

inline void escape(const void* p) { asm volatile("" : : "r"(p) : "memory"); }

// X, the row in use and two rows of the first 8 jump constants, each row's
// addends a fixed distance after its multipliers, as the library keeps them.
struct Shared {
  uint64_t current;
  const uint64_t* row;
  alignas(64) uint64_t mul[2][8];
  alignas(64) uint64_t add[2][8];
};
constexpr std::ptrdiff_t kAdd = 16;  // add[r] - mul[r], in entries

Shared* shared_for(uint64_t x) {
  static Shared s;
  uint64_t m = 0x5DEECE66Dull, a = 0xB;
  for (int k = 0; k < 8; ++k) {
    s.mul[0][k] = s.mul[1][k] = m;
    s.add[0][k] = s.add[1][k] = a;
    a = (0x5DEECE66Dull * a + 0xB) & kMask48;
    m = (m * 0x5DEECE66Dull) & kMask48;
  }
  s.current = x;
  s.row = s.mul[0];
  static_assert(offsetof(Shared, add) - offsetof(Shared, mul) == kAdd * 8, "addends follow the multipliers");
  return &s;
}

template <class VD>
uint64_t lanes_sum(VD v) {
  uint64_t w[sizeof(VD) / 8], h = 0;
  std::memcpy(w, &v, sizeof w);
  for (uint64_t x : w) h += x;
  return h;
}

// x = srand48's value for the seed (seed << 16 | 0x330E).
inline uint64_t seeded(long seed) { return (static_cast<uint64_t>(seed) << 16 | 0x330E) & kMask48; }

// The inlined loops (modes 1 and 2) for a vector V of Lanes doubles drawn
// by Draw; the next X is the last lane's jump applied to the current X.
template <class V, V (*Draw)(uint64_t, const uint64_t*, const uint64_t*), int Lanes, bool Memory>
uint64_t inlined_loop(long seed, int calls) {
  Shared* s = shared_for(seeded(seed));
  uint64_t v = s->current;
  const uint64_t* mul = s->mul[0];
  const uint64_t* add = s->add[0];
  V r{};
  for (int i = 0; i < calls; ++i) {
    if (Memory) {
      escape(s);
      v = s->current;
      mul = s->row;
      add = s->row + kAdd;
    }
    const uint64_t next = (mul[Lanes - 1] * v + add[Lanes - 1]) & kMask48;
    if (Memory) s->current = next;
    r = Draw(v, mul, add);
    v = next;
    escape(&r);
  }
  return lanes_sum(r);
}

// The three loops: the exported name Exported after srand48 (mode 0), then
// the inlined loops with X in a register (1) or in memory (2).
template <class V, V (*Exported)(), V (*Draw)(uint64_t, const uint64_t*, const uint64_t*), int Lanes>
uint64_t limit_loop(int mode, long seed, int calls) {
  if (mode == 0) {
    srand48(seed);
    for (int i = 1; i < calls; ++i) {
      const V r = Exported();
      escape(&r);
    }
    return lanes_sum(Exported());
  }
  return mode == 1 ? inlined_loop<V, Draw, Lanes, false>(seed, calls) : inlined_loop<V, Draw, Lanes, true>(seed, calls);
}

}  // namespace

#if VEKRA_R48_LEVEL == 0
namespace {
inline __m128d drand2(uint64_t v, const uint64_t* mul, const uint64_t* add) {
  const __m128i b = _mm_set1_epi64x(static_cast<int64_t>(v));
  const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(mul));
  const __m128i lo = _mm_mul_epu32(b, m);
  const __m128i cross = _mm_add_epi64(_mm_mul_epu32(_mm_srli_epi64(b, 32), m), _mm_mul_epu32(b, _mm_srli_epi64(m, 32)));
  const __m128i p = _mm_add_epi64(lo, _mm_slli_epi64(cross, 32));
  const __m128i y = _mm_and_si128(_mm_add_epi64(p, _mm_load_si128(reinterpret_cast<const __m128i*>(add))),
                                  _mm_set1_epi64x(static_cast<int64_t>(kMask48)));
  const __m128d u =
      _mm_sub_pd(_mm_castsi128_pd(_mm_or_si128(y, _mm_set1_epi64x(0x4330000000000000))), _mm_set1_pd(0x1p52));
  return _mm_mul_pd(u, _mm_set1_pd(0x1p-48));
}
}  // namespace

extern "C" uint64_t bench_limit_drand48x2(int mode, long seed, int calls) {
  return limit_loop<__m128d, _simd_drand48_pd64x2, drand2, 2>(mode, seed, calls);
}
#endif

#if VEKRA_R48_LEVEL == 2
namespace {
inline __m256d drand4(uint64_t v, const uint64_t* mul, const uint64_t* add) {
  const __m256i b = _mm256_set1_epi64x(static_cast<int64_t>(v));
  const __m256i m = _mm256_load_si256(reinterpret_cast<const __m256i*>(mul));
  const __m256i lo = _mm256_mul_epu32(b, m);
  const __m256i cross =
      _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(b, 32), m), _mm256_mul_epu32(b, _mm256_srli_epi64(m, 32)));
  const __m256i p = _mm256_add_epi64(lo, _mm256_slli_epi64(cross, 32));
  const __m256i y = _mm256_and_si256(_mm256_add_epi64(p, _mm256_load_si256(reinterpret_cast<const __m256i*>(add))),
                                     _mm256_set1_epi64x(static_cast<int64_t>(kMask48)));
  const __m256d u = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(y, _mm256_set1_epi64x(0x4330000000000000))),
                                  _mm256_set1_pd(0x1p52));
  return _mm256_mul_pd(u, _mm256_set1_pd(0x1p-48));
}
}  // namespace

extern "C" uint64_t bench_limit_drand48x4(int mode, long seed, int calls) {
  return limit_loop<__m256d, _simd_drand48_pd64x4, drand4, 4>(mode, seed, calls);
}
#endif

#if VEKRA_R48_LEVEL == 3
namespace {
inline __m512d drand8(uint64_t v, const uint64_t* mul, const uint64_t* add) {
  const __m512i p = _mm512_mullo_epi64(_mm512_set1_epi64(static_cast<int64_t>(v)), _mm512_load_si512(mul));
  const __m512i y =
      _mm512_and_si512(_mm512_add_epi64(p, _mm512_load_si512(add)), _mm512_set1_epi64(static_cast<int64_t>(kMask48)));
  const __m512d u = _mm512_sub_pd(_mm512_castsi512_pd(_mm512_or_si512(y, _mm512_set1_epi64(0x4330000000000000))),
                                  _mm512_set1_pd(0x1p52));
  return _mm512_mul_pd(u, _mm512_set1_pd(0x1p-48));
}
}  // namespace

extern "C" uint64_t bench_limit_drand48x8(int mode, long seed, int calls) {
  return limit_loop<__m512d, _simd_drand48_pd64x8, drand8, 8>(mode, seed, calls);
}
#endif
