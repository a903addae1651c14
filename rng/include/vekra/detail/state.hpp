// vekra/detail/state.hpp - the engine state as the <random> operations of
// vekra.hpp see it (part of vekra.hpp; include that instead): comparison,
// text form, discard, and the word loading of vekra::urbg_adapter.
//
// The C API has no call that reads or writes an engine's whole state, so
// these read the engine object by its layout, which vekra.h fixes as far as
// the kind and the state vector (kind first, the V-aligned state vector at
// V bytes) and which the library keeps stable per set beyond that:
//
//   congruential kinds   state vector at V: the next L values of the stream
//                        (lane i = value i); at 2V, 32/L vectors of V bytes,
//                        vector j-1 holding M^j in every 64-bit lane, where
//                        M = B^L is the multiplier of L steps (B: a, or a^s
//                        after leapfrog with s streams). For mcg59 the powers
//                        of construction are kept modulo 2^64; only their
//                        low 59 bits count.
//   mt19937              at 2V the 624 words of the generator, then the
//                        int32 index of the next word (624: block used up).
//
// tests/rng/cpp checks this view against the engines' outputs in every set.
#ifndef VEKRA_DETAIL_STATE_HPP
#define VEKRA_DETAIL_STATE_HPP

#ifndef VEKRA_HPP
#error "include <vekra.hpp>, not vekra/detail/state.hpp"
#endif

namespace vekra {
inline namespace VEKRA_HPP_ISA {
namespace detail {

// Arithmetic of a congruential kind: x -> a x mod m, with m = 2^31 - 1 or
// (mcg59) 2^59.
struct cong_arith {
  uint64_t a;
  bool pow2;  // mcg59
  static constexpr uint64_t m31 = 0x7FFFFFFFu;
  static constexpr uint64_t mask59 = (uint64_t{1} << 59) - 1;

  static constexpr cong_arith of(kind k) noexcept {
    return k == kind::rand0     ? cong_arith{16807u, false}
           : k == kind::rand    ? cong_arith{48271u, false}
           : k == kind::mcg31m1 ? cong_arith{1132489760u, false}
                                : cong_arith{302875106592253ull, true};  // mcg59: 13^13
  }
  constexpr uint64_t reduce(uint64_t x) const noexcept { return pow2 ? x & mask59 : x % m31; }
  constexpr uint64_t mul(uint64_t x, uint64_t y) const noexcept { return pow2 ? x * y & mask59 : x * y % m31; }
  uint64_t pow(uint64_t x, uint64_t n) const noexcept {
    uint64_t r = 1;
    for (x = reduce(x); n; n >>= 1, x = mul(x, x))
      if (n & 1) r = mul(r, x);
    return r;
  }
  // A lane value the stream can hold: non-zero and below the modulus.
  constexpr bool valid_lane(uint64_t x) const noexcept { return pow2 ? x != 0 && x <= mask59 : x != 0 && x < m31; }
  // A multiplier M = B^L of some B the engine can have: a unit below the
  // modulus (odd for 2^59).
  constexpr bool valid_multiplier(uint64_t x) const noexcept {
    return pow2 ? (x & 1) && x <= mask59 : x != 0 && x < m31;
  }
};

constexpr bool is_congruential(kind k) noexcept {
  return k == kind::rand0 || k == kind::rand || k == kind::mcg31m1 || k == kind::mcg59;
}

constexpr int kMtWords = 624;

// The engine object of set S by its layout.
template <class S>
struct object_view {
  static constexpr int L = S::lanes;
  static constexpr std::size_t V = S::alignment;
  static constexpr int kPowers = 32 / L;

  static char* at(void* h, std::size_t offset) noexcept { return static_cast<char*>(h) + offset; }
  static const char* at(const void* h, std::size_t offset) noexcept { return static_cast<const char*>(h) + offset; }
  template <class T>
  static T get(const void* h, std::size_t offset) noexcept {
    T v;
    std::memcpy(&v, at(h, offset), sizeof v);
    return v;
  }
  template <class T>
  static void put(void* h, std::size_t offset, T v) noexcept {
    std::memcpy(at(h, offset), &v, sizeof v);
  }

  static kind kind_of(const void* h) noexcept { return static_cast<kind>(get<int32_t>(h, 0)); }

  // Congruential kinds: lane i (the stream's next value i), and M.
  static uint64_t lane(const void* h, int i) noexcept { return get<uint64_t>(h, V + 8 * i); }
  static void set_lane(void* h, int i, uint64_t x) noexcept { put(h, V + 8 * i, x); }
  static uint64_t multiplier(const void* h, const cong_arith& ar) noexcept {
    return ar.reduce(get<uint64_t>(h, 2 * V));
  }
  // M^j in every lane of vector j-1, j = 1 .. 32/L.
  static void set_multiplier(void* h, const cong_arith& ar, uint64_t m) noexcept {
    uint64_t p = m;
    for (int j = 0; j < kPowers; ++j, p = ar.mul(p, m))
      for (int i = 0; i < L; ++i) put(h, 2 * V + j * V + 8 * i, p);
  }

  // mt19937: word i, and the index of the next word.
  static uint32_t word(const void* h, int i) noexcept { return get<uint32_t>(h, 2 * V + 4 * i); }
  static void set_word(void* h, int i, uint32_t w) noexcept { put(h, 2 * V + 4 * i, w); }
  static int32_t index(const void* h) noexcept { return get<int32_t>(h, 2 * V + 4 * kMtWords); }
  static void set_index(void* h, int32_t p) noexcept { put(h, 2 * V + 4 * kMtWords, p); }

  // Equal states give equal streams and conversely.
  static bool same_state(const void* x, const void* y) noexcept {
    const kind k = kind_of(x);
    if (k != kind_of(y)) return false;
    if (is_congruential(k)) {
      const cong_arith ar = cong_arith::of(k);
      for (int i = 0; i < L; ++i)
        if (lane(x, i) != lane(y, i)) return false;
      return multiplier(x, ar) == multiplier(y, ar);
    }
    return index(x) == index(y) && std::memcmp(at(x, 2 * V), at(y, 2 * V), 4 * kMtWords) == 0;
  }

  // The lanes hold consecutive values of the base sequence and M = a^L: the
  // state the library's skip-ahead rebuilds, so it can make the jump.
  static bool base_stream(const void* h, const cong_arith& ar) noexcept {
    for (int i = 0; i + 1 < L; ++i)
      if (lane(h, i + 1) != ar.mul(lane(h, i), ar.a)) return false;
    return multiplier(h, ar) == ar.pow(ar.a, L);
  }

  // Congruential: the state z values on. Value z + i of the stream is
  // lane (z + i) mod L times M^((z + i) div L).
  static void jump(void* h, const cong_arith& ar, unsigned long long z) noexcept {
    const uint64_t m = multiplier(h, ar);
    uint64_t old[L];
    for (int i = 0; i < L; ++i) old[i] = lane(h, i);
    const uint64_t p = ar.pow(m, z / L), p1 = ar.mul(p, m);
    const int r = static_cast<int>(z % L);
    for (int i = 0; i < L; ++i) set_lane(h, i, r + i < L ? ar.mul(old[r + i], p) : ar.mul(old[r + i - L], p1));
  }
};

// The tempering of mt19937 undone: untemper(temper(y)) = y.
constexpr uint32_t untemper(uint32_t y) noexcept {
  y ^= y >> 18;
  y ^= (y << 15) & 0xEFC60000u;
  uint32_t x = y;
  for (int i = 0; i < 4; ++i) x = y ^ ((x << 7) & 0x9D2C5680u);
  y = x;
  for (int i = 0; i < 2; ++i) x = y ^ (x >> 11);
  return x;
}
constexpr uint32_t temper(uint32_t y) noexcept {
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  return y ^ (y >> 18);
}

// Seed-sequence-like: q.generate(first, last) over 32-bit words, and not a
// seed or the engine E itself (the rule <random> uses for its constructors).
template <class Q, class E, class Seed, class = void>
struct is_seed_seq : std::false_type {};
template <class Q, class E, class Seed>
struct is_seed_seq<Q, E, Seed, std::void_t<decltype(std::declval<Q&>().generate(std::declval<uint32_t*>(),
                                                                                 std::declval<uint32_t*>()))>>
    : std::bool_constant<!std::is_convertible_v<Q, Seed> && !std::is_same_v<std::remove_cv_t<Q>, E>> {};

}  // namespace detail
}  // namespace VEKRA_HPP_ISA
}  // namespace vekra

#endif  // VEKRA_DETAIL_STATE_HPP
