// The congruential engines: x_{k+1} = B * x_k mod m, kept as L lanes.
//
// Object: kind, the L lanes (state), then 32/L broadcast vectors holding
// B^(L*j) for j = 1 .. 32/L. The lanes hold L consecutive elements of the
// stream (or L independent seeds), so that
//
//   y_(L*t + i) = lane_i * B^(L*t)
//
// and one vector multiply advances all lanes by L. A request of N >= L
// values multiplies the lanes by B^0 .. B^(N-L) for its outputs and by B^N
// for the new state; a request of N < L values hands out lanes 0 .. N-1 and
// shifts the lanes down, refilling the top from lanes 0 .. N-1 times B^L.
// Either way the values do not depend on how a caller splits its requests.
//
// An arithmetic policy Ar supplies the lane product reduced to the modulus
// (mul, and mul_by for a broadcast multiplier in memory), the conversions of a lane to float and double, and the same modular
// product for scalars (mulmod), which the setup code uses. A kind K adds its
// kind value, multiplier, seed type and reduction, the single-seed rule, and
// the arithmetic TableAr of its compile-time multiplier table (usually Ar;
// mcg59 keeps the full 64-bit powers there, of which only the low 59 bits
// reach the results).
#pragma once

#include <stdlib.h>

#include "../frame/engine.h"

namespace vekra {
namespace VEKRA_NS {

constexpr int kPowers = 32 / L;

struct CongEngine {
  int32_t kind;
  alignas(V) uint64_t state[L];
  alignas(V) uint64_t multipliers[kPowers][L];  // [j-1] = B^(L*j)
};

template <class Ar>
constexpr uint64_t power(uint64_t a, uint64_t n) {
  uint64_t result = 1, base = a;
  while (n) {
    if (n & 1) result = Ar::mulmod(result, base);
    base = Ar::mulmod(base, base);
    n >>= 1;
  }
  return result;
}

// multipliers[j-1] = B^(L*j), the compile-time table of a kind.
template <class Ar>
struct PowerTable {
  uint64_t v[kPowers];
  constexpr explicit PowerTable(uint64_t b) : v{} {
    for (int j = 1; j <= kPowers; ++j) v[j - 1] = power<Ar>(b, static_cast<uint64_t>(L) * j);
  }
};

inline void fill_multipliers(CongEngine* c, const uint64_t* powers) {
  for (int j = 0; j < kPowers; ++j) store(c->multipliers[j], set1(powers[j]));
}

// The advanced state after N values: computed first, so that the chain
// from one request to the next is the state's load, one product and its
// store, and the outputs are worked out off that chain.
template <class Ar, int N>
inline vu64 advance(const CongEngine* c, vu64 lanes) {
  if constexpr (N < L) {
    const uint64_t* m = c->multipliers[0];
    return advance_short<N>(lanes, [m](auto a) { return Ar::mul(a, load_as<decltype(a)>(m)); });
  } else {
    return Ar::mul_by(lanes, c->multipliers[N / L - 1]);
  }
}

// Reads the lanes at state, writes the state after N values back and
// returns the lanes read. Short requests go through the layer's
// advance_short_at, which may keep the state's halves apart in memory.
template <class Ar, int N>
inline vu64 take(const CongEngine* c, uint64_t* state) {
  if constexpr (N == 1 && L > 2) {
    // One value from four or eight lanes: the lanes move down one word at a
    // time in general registers and the product is taken on lane 0 alone,
    // so a lane's value passes through memory L times between products
    // (each word is forwarded from the store that wrote it). The empty asm
    // keeps the compiler from merging the moves into vector ones, whose
    // loads would straddle the last call's stores.
    const vu64 out = load_lane0(state);
    const uint64_t x = state[0];
    for (int i = 0; i + 1 < L; ++i) {
      uint64_t w = state[i + 1];
      asm("" : "+r"(w));
      state[i] = w;
    }
    state[L - 1] = Ar::mulmod_lane(x, c->multipliers[0][0]);
    return out;
  } else if constexpr (N < L) {
    const uint64_t* m = c->multipliers[0];
    return advance_short_at<N>(state, [m](auto a) { return Ar::mul(a, load_as<decltype(a)>(m)); });
  } else {
    const vu64 lanes = load(state);
    store(state, advance<Ar, N>(c, lanes));
    return lanes;
  }
}

// Vector t of the next values: lanes * B^(L*t), x_t lane i = y_(L*t + i).
template <class Ar>
inline vu64 value(const CongEngine* c, vu64 lanes, int t) {
  return t == 0 ? lanes : Ar::mul_by(lanes, c->multipliers[t - 1]);
}

// Vectors of a request of N >= L values (fewer than L: the low lanes of x_0).
template <int N>
constexpr int kVectors = N < L ? 1 : N / L;
// Whether a request's outputs all lie in the low 128 bits of the lanes
// (at most two values in the wider sets): its outputs are then made there.
template <int N>
constexpr bool kLow128 = N <= 2 && V > 16;

inline CongEngine* cong(Engine* e) { return reinterpret_cast<CongEngine*>(e); }

// The kernels below advance the state first, then make each output vector
// and put it straight into the result, so that no more than a few vectors
// are live at a time.

// 32-bit raw output: the low 32 bits of each value.
template <class Ar, int N>
Result<uint32_t, N> cong_uint(Engine* e) {
  CongEngine* c = cong(e);
  const vu64 lanes = take<Ar, N>(c, c->state);
  Result<uint32_t, N> r;
  if constexpr (kLow128<N>) {
    put_prefix(r, narrow(low128(lanes)));
  } else if constexpr (kVectors<N> == 1) {
    put_prefix(r, narrow(lanes));
  } else {
#pragma GCC unroll 16
    for (int t = 0; t < kVectors<N>; t += 2)
      put(r, t * V / 2, narrow2(value<Ar>(c, lanes, t), value<Ar>(c, lanes, t + 1)));
  }
  return r;
}

// 64-bit raw output: each value as it is.
template <class Ar, int N>
Result<uint64_t, N> cong_ulong(Engine* e) {
  CongEngine* c = cong(e);
  const vu64 lanes = take<Ar, N>(c, c->state);
  Result<uint64_t, N> r;
  if constexpr (kVectors<N> == 1) {
    put_prefix(r, lanes);
  } else {
#pragma GCC unroll 16
    for (int t = 0; t < kVectors<N>; ++t) put(r, t * V, value<Ar>(c, lanes, t));
  }
  return r;
}

// o + c * float(x): x rounded to the nearest float first.
template <class Ar, int N>
Result<float, N> cong_uniform_float(Engine* e, vu64* state, vf32 o, vf32 c) {
  const CongEngine* g = cong(e);
  const vu64 lanes = take<Ar, N>(g, reinterpret_cast<uint64_t*>(state));
  Result<float, N> r;
  if constexpr (kLow128<N> && Ar::kLowFloat) {
    put_prefix(r, madd(low_part<__m128>(c), Ar::to_float(low128(lanes)), low_part<__m128>(o)));
  } else if constexpr (kVectors<N> == 1) {
    put_prefix(r, madd(low_half(c), Ar::to_float(lanes), low_half(o)));
  } else {
#pragma GCC unroll 16
    for (int t = 0; t < kVectors<N>; t += 2)
      put(r, t * V / 2, madd(c, Ar::to_float2(value<Ar>(g, lanes, t), value<Ar>(g, lanes, t + 1)), o));
  }
  return r;
}

// o + c * double(x).
template <class Ar, int N>
Result<double, N> cong_uniform_double(Engine* e, vu64* state, vf64 o, vf64 c) {
  const CongEngine* g = cong(e);
  const vu64 lanes = take<Ar, N>(g, reinterpret_cast<uint64_t*>(state));
  Result<double, N> r;
  if constexpr (kVectors<N> == 1) {
    put_prefix(r, madd(c, Ar::to_double(lanes), o));
  } else {
#pragma GCC unroll 16
    for (int t = 0; t < kVectors<N>; ++t) put(r, t * V, madd(c, Ar::to_double(value<Ar>(g, lanes, t)), o));
  }
  return r;
}

// ---- setup: construction, copy, skip-ahead, leapfrog -------------------

// Lanes lane_i = x * m^i.
template <class Ar>
inline void fill_lanes(CongEngine* c, uint64_t x, uint64_t m) {
  for (int i = 0; i < L; ++i) {
    c->state[i] = x;
    x = Ar::mulmod(x, m);
  }
}

template <class K>
Engine* cong_new_ex(int32_t n, const typename K::Seed* seeds) {
  using Ar = typename K::Ar;
  if (n < 0 || (n >= 2 && n <= L - 1)) {
    fail(VEKRA_STATUS_BAD_SEED_COUNT);
    return nullptr;
  }
  if (!seeds) {
    fail(VEKRA_STATUS_BAD_ARGUMENT);
    return nullptr;
  }
  CongEngine* c = static_cast<CongEngine*>(allocate(sizeof(CongEngine)));
  if (!c) return nullptr;
  if (n <= 1) {
    uint64_t s = n == 0 ? 0 : K::reduce(seeds[0]);
    if (s == 0) s = 1;
    // Single seed: L consecutive elements, starting at s * a^first.
    fill_lanes<Ar>(c, Ar::mulmod(s, power<Ar>(K::a, K::first)), K::a);
  } else {
    for (int i = 0; i < L; ++i) {
      c->state[i] = K::reduce(seeds[i]);
      if (c->state[i] == 0) {
        free(c);
        fail(VEKRA_STATUS_BAD_ARGUMENT);
        return nullptr;
      }
    }
  }
  static constexpr PowerTable<typename K::TableAr> kTable(K::a);
  fill_multipliers(c, kTable.v);
  c->kind = K::kind;
  return reinterpret_cast<Engine*>(c);
}

inline Engine* cong_copy(const Engine* e) {
  CongEngine* c = static_cast<CongEngine*>(allocate(sizeof(CongEngine)));
  if (!c) return nullptr;
  std::memcpy(c, e, sizeof(CongEngine));
  return reinterpret_cast<Engine*>(c);
}

template <class K>
Engine* cong_skipahead(Engine* e, int64_t nskip) {
  using Ar = typename K::Ar;
  if (nskip < 0) {
    fail(VEKRA_STATUS_BAD_ARGUMENT);
    return nullptr;
  }
  CongEngine* c = cong(e);
  const uint64_t x = Ar::mulmod(c->state[0], power<Ar>(K::a, static_cast<uint64_t>(nskip)));
  fill_lanes<Ar>(c, x, K::a);
  return e;
}

template <class K>
Engine* cong_leapfrog(Engine* e, int32_t k, int32_t nstreams) {
  using Ar = typename K::Ar;
  if (k < 0) {
    fail(VEKRA_STATUS_BAD_ARGUMENT);
    return nullptr;
  }
  if (nstreams <= 0) {
    fail(VEKRA_STATUS_BAD_STREAM_COUNT);
    return nullptr;
  }
  CongEngine* c = cong(e);
  const uint64_t x = Ar::mulmod(c->state[0], power<Ar>(K::a, static_cast<uint64_t>(k)));
  const uint64_t step = power<Ar>(K::a, static_cast<uint64_t>(nstreams));
  fill_lanes<Ar>(c, x, step);
  uint64_t powers[kPowers];
  for (int j = 1; j <= kPowers; ++j) powers[j - 1] = power<Ar>(step, static_cast<uint64_t>(L) * j);
  fill_multipliers(c, powers);
  return e;
}

// The record of a kind K with the entries of each width from Slots.
template <class K, class Slots>
constexpr EngineRecord cong_record(Scales scale) {
  return EngineRecord{K::kind, cong_copy, free_engine, cong_skipahead<K>, cong_leapfrog<K>,
                      by_width<EngineSlots, Slots>(), ScaleVectors(scale)};
}

}  // namespace VEKRA_NS
}  // namespace vekra
