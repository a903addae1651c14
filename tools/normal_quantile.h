// The quantile ratio of the normal kernels in extended precision.
//
//   x(t) = erfinv(1 - t), P(t) = x(t) / (1 - t) for t in (0, 1), P(1) = sqrt(pi)/2.
//
// x is found by Newton's method on erf (for t >= 1/2) or on erfc (for small
// t, where 1 - t has lost the digits of t), each step
//   x <- x - (erf(x) - y) * sqrt(pi)/2 * exp(x^2),
// which converges quadratically from a starting value within 1e-2. Used by
// the table generator and, as the reference, by the tests; header only, for
// the baseline (never part of libvekra).
#pragma once

#include <cmath>

namespace vekra_tools {

constexpr long double kSqrtPiOver2 = 0.886226925452758013649083741671e0L;

// x with erf(x) = y, given y in [0, 1] and t = 1 - y, both exact.
inline long double erfinv_yt(long double y, long double t) {
  if (y == 0) return 0;
  if (t == 0) return INFINITY;
  long double x;
  if (y < 1e-3L) {
    x = kSqrtPiOver2 * y;
  } else {
    // Winitzki's closed form, relative error below 2e-3.
    const long double a = 0.147L;
    const long double l = std::log(t * (1 + y));  // log(1 - y^2)
    const long double b = 2 / (3.14159265358979323846264338327950L * a) + l / 2;
    x = std::sqrt(std::sqrt(b * b - l / a) - b);
  }
  for (int i = 0; i < 64; ++i) {
    const long double r = y <= 0.5L ? std::erf(x) - y : t - std::erfc(x);
    const long double dx = r * kSqrtPiOver2 * std::exp(x * x);
    x -= dx;
    if (std::fabs(dx) <= std::fabs(x) * 0x1p-63L) break;
  }
  return x;
}

// erfinv(y) for y in [-1, 1].
inline long double erfinv(long double y) {
  const long double a = std::fabs(y);
  const long double x = erfinv_yt(a, 1 - a);
  return y < 0 ? -x : x;
}

// P(t) and dP/dt for t in (0, 1]; t and 1 - t are exact for the grids used.
struct Ratio {
  long double p, dp;
};
inline Ratio ratio(long double t) {
  const long double y = 1 - t;
  if (y == 0) return {kSqrtPiOver2, 0};
  const long double x = erfinv_yt(y, t);
  const long double dx = -kSqrtPiOver2 * std::exp(x * x);  // dx/dt
  return {x / y, (dx * y + x) / (y * y)};
}

}  // namespace vekra_tools
