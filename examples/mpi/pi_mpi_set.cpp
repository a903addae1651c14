// The per-set half of the MPI example: compiled once per set with that set's
// flags (vekra_per_set_objects) and reached through vekra::dispatch. Plain
// arrays only: standard containers instantiated here could be shared with
// baseline code by the linker.
#include "pi_mpi.h"

using S = vekra::native_set;  // the set this copy is compiled for

namespace {

using vekra::kind;

template <kind K>
vekra::engine<S, K> make_engine(uint64_t seed) {
  if constexpr (K == kind::rand0) return vekra::engine<S>::rand0(static_cast<uint32_t>(seed));
  else if constexpr (K == kind::rand) return vekra::engine<S>::rand(static_cast<uint32_t>(seed));
  else if constexpr (K == kind::mcg31m1) return vekra::engine<S>::mcg31m1(static_cast<uint32_t>(seed));
  else return vekra::engine<S>::mcg59(seed);
}

// A value v stands for u = v / M (M = 2^31 - 1 for the 31-bit kinds, 2^59 for
// mcg59), so u_x^2 + u_y^2 < 1 is tested exactly in integers: the count does
// not depend on the rounding of any set.
inline bool inside(uint32_t x, uint32_t y) {
  constexpr uint64_t m = 2147483647u;
  return uint64_t{x} * x + uint64_t{y} * y < m * m;
}
inline bool inside(uint64_t x, uint64_t y) {
  using u128 = unsigned __int128;
  return u128{x} * x + u128{y} * y < (u128{1} << 118);
}

template <kind K>
uint64_t count(const share& s) {
  using T = typename vekra::engine<S, K>::result_type;
  constexpr uint64_t chunk = 4096;  // points per round
  T a[2 * chunk], b[chunk];
  const uint64_t mine = s.way == split::whole ? s.points : s.points / static_cast<uint64_t>(s.ranks);
  uint64_t hits = 0;
  auto x = make_engine<K>(s.seed);
  if (s.way == split::leapfrog) {
    // Two streams of 2R that deal out the sequence in turn: stream 2r holds
    // the x values of points r, r + R, ..., stream 2r + 1 their y values.
    auto y = x.clone();
    x.leapfrog(2 * s.rank, 2 * s.ranks);
    y.leapfrog(2 * s.rank + 1, 2 * s.ranks);
    for (uint64_t left = mine; left > 0;) {
      const std::size_t n = static_cast<std::size_t>(left < chunk ? left : chunk);
      x.fill(a, n);
      y.fill(b, n);
      for (std::size_t i = 0; i < n; ++i) hits += inside(a[i], b[i]);
      left -= n;
    }
    return hits;
  }
  // Blocks: start 2 * r * (P/R) values into the stream (nothing to skip for
  // rank 0 or the whole stream), then take consecutive pairs.
  if (s.way == split::blocks) x.skip_ahead(static_cast<int64_t>(2 * mine * static_cast<uint64_t>(s.rank)));
  for (uint64_t left = mine; left > 0;) {
    const std::size_t n = static_cast<std::size_t>(left < chunk ? left : chunk);
    x.fill(a, 2 * n);
    for (std::size_t i = 0; i < n; ++i) hits += inside(a[2 * i], a[2 * i + 1]);
    left -= n;
  }
  return hits;
}

}  // namespace

template <>
uint64_t count_hits<S::id>(const share& s) {
  switch (s.kind) {
    case kind::rand0: return count<kind::rand0>(s);
    case kind::rand: return count<kind::rand>(s);
    case kind::mcg31m1: return count<kind::mcg31m1>(s);
    case kind::mcg59: return count<kind::mcg59>(s);
    default: break;
  }
  // mt19937 has neither operation; main refuses it before any rank counts.
  throw vekra::error(VEKRA_STATUS_NOT_SUPPORTED, "count_hits: a kind without skip-ahead and leapfrog");
}
