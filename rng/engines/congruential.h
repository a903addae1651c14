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
// (mul), the conversions of a lane to float and double, and the same modular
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

// The next N stream values as vectors of L lanes (x[t] holds y_(L*t + i)),
// and the advanced state. For N < L only x[0] lanes 0 .. N-1 are outputs.
template <class Ar, int N>
struct Step {
  static constexpr int K = N < L ? 1 : N / L;
  vu64 x[K];
  vu64 next;
  inline Step(const CongEngine* c, vu64 lanes) {
    x[0] = lanes;
    if constexpr (N < L) {
      next = shift_in<N>(lanes, Ar::mul(lanes, load(c->multipliers[0])));
    } else {
      for (int t = 1; t < K; ++t) x[t] = Ar::mul(lanes, load(c->multipliers[t - 1]));
      next = Ar::mul(lanes, load(c->multipliers[K - 1]));
    }
  }
};

inline CongEngine* cong(Engine* e) { return reinterpret_cast<CongEngine*>(e); }

// 32-bit raw output: the low 32 bits of each value.
template <class Ar, int N>
Result<uint32_t, N> cong_uint(Engine* e) {
  CongEngine* c = cong(e);
  const Step<Ar, N> s(c, load(c->state));
  store(c->state, s.next);
  Result<uint32_t, N> r;
  if constexpr (Step<Ar, N>::K == 1) {
    put_prefix(r, narrow(s.x[0]));
  } else {
    for (int t = 0; t < Step<Ar, N>::K; t += 2) put(r, t * V / 2, combine(narrow(s.x[t]), narrow(s.x[t + 1])));
  }
  return r;
}

// 64-bit raw output: each value as it is.
template <class Ar, int N>
Result<uint64_t, N> cong_ulong(Engine* e) {
  CongEngine* c = cong(e);
  const Step<Ar, N> s(c, load(c->state));
  store(c->state, s.next);
  Result<uint64_t, N> r;
  if constexpr (Step<Ar, N>::K == 1) {
    put_prefix(r, s.x[0]);
  } else {
    for (int t = 0; t < Step<Ar, N>::K; ++t) put(r, t * V, s.x[t]);
  }
  return r;
}

// o + c * float(x): x rounded to the nearest float first.
template <class Ar, int N>
Result<float, N> cong_uniform_float(Engine* e, vu64* state, vf32 o, vf32 c) {
  const Step<Ar, N> s(cong(e), *state);
  *state = s.next;
  Result<float, N> r;
  if constexpr (Step<Ar, N>::K == 1) {
    put_prefix(r, madd(low_half(c), Ar::to_float(s.x[0]), low_half(o)));
  } else {
    for (int t = 0; t < Step<Ar, N>::K; t += 2)
      put(r, t * V / 2, madd(c, combine(Ar::to_float(s.x[t]), Ar::to_float(s.x[t + 1])), o));
  }
  return r;
}

// o + c * double(x).
template <class Ar, int N>
Result<double, N> cong_uniform_double(Engine* e, vu64* state, vf64 o, vf64 c) {
  const Step<Ar, N> s(cong(e), *state);
  *state = s.next;
  Result<double, N> r;
  if constexpr (Step<Ar, N>::K == 1) {
    put_prefix(r, madd(c, Ar::to_double(s.x[0]), o));
  } else {
    for (int t = 0; t < Step<Ar, N>::K; ++t) put(r, t * V, madd(c, Ar::to_double(s.x[t]), o));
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
