// The per-set half of the pi example: compiled once per set, with that set's
// flags (vekra_per_set_objects), and reached through vekra::dispatch. It uses
// plain arrays rather than standard containers, whose out-of-line copies the
// linker could share with baseline code.
#include "pi.h"

using S = vekra::native_set;  // the set this copy is compiled for

template <>
uint64_t count_inside<S::id>(uint32_t seed, uint64_t points, int thread, int threads) {
  // Two leapfrog streams of the one sequence: the x and y values of this
  // thread's points. Every thread count deals out the same points, so the
  // total does not depend on it.
  auto x = vekra::engine<S>::mcg31m1(seed);
  auto y = x.clone();
  x.leapfrog(2 * thread, 2 * threads);
  y.leapfrog(2 * thread + 1, 2 * threads);

  uint64_t mine = points > static_cast<uint64_t>(thread) ? (points - thread + threads - 1) / threads : 0;
  // Values lie in [1, m - 1] with m = 2^31 - 1; u = v / m is in (0, 1), and
  // u_x^2 + u_y^2 < 1 is tested exactly in integers.
  constexpr uint64_t m = 2147483647u;
  constexpr std::size_t chunk = 4096;
  uint32_t bx[chunk], by[chunk];
  uint64_t inside = 0;
  while (mine > 0) {
    const std::size_t n = mine < chunk ? static_cast<std::size_t>(mine) : chunk;
    x.fill(bx, n);
    y.fill(by, n);
    for (std::size_t i = 0; i < n; ++i) {
      inside += uint64_t{bx[i]} * bx[i] + uint64_t{by[i]} * by[i] < m * m;
    }
    mine -= n;
  }
  return inside;
}
