// gen_quantile_tables: writes the quantile tables of the normal kernels as a
// C++ source file (rng/distributions/common/quantile_tables.cpp).
//
// The normal kernels compute z = sqrt(2) * erfinv(u) as sqrt(2) * u * P(t)
// with t = 1 - |u| and the ratio P(t) = erfinv(1 - t) / (1 - t), which is even
// in u and grows slowly, from sqrt(pi)/2 at t = 1 to about 5.86 at t = 2^-53.
// Three tables hold P piecewise:
//
//   float cubic    192 entries {c0, c1, c2, c3}, eight per binade of t from
//                  2^-24 to 1, in m = (t - midpoint) / 2^exponent(t);
//   wide quintic   48 buckets, two per binade of v = 2t from 2^-23 to 2, in
//                  r = v - bucket start, stored as six rows (row n = q_n, q0
//                  the degree-5 coefficient, q5 the constant);
//   double cubic   849 entries {d0, d1, d2, d3} (highest degree first),
//                  sixteen per binade of t from 2^-53 to 1, in
//                  r = t - midpoint; entry 848 is t = 1.
//
// The rows published with the method (float entries 0, 7, 8 and 191; wide
// buckets 0, 1, 2, 32 and 47; double entries 0, 847 and 848) are stored as
// listed: their decimals, each rounded once to the element type. Every other
// entry is fitted freely:
//
//   1. the least maximum relative error over the subinterval, all terms free
//      (Lawson's iteration on a grid of 129 points), with the terms rounded
//      to the element type one at a time, lowest first, each later fit
//      taking the rounded lower terms as given; the float tables fit
//      P * sqrt(2) / sqrt2f, so that the kernels' float sqrt(2) (1.7e-8 too
//      small) costs nothing on average;
//   2. float tables only: a search over neighbouring float values of the
//      terms on the final z, computed with the operation sequences of the
//      kernels that read the table (sse2 and lumoavx2 for the cubic table,
//      lumoavx512 for the quintic) at up to 3000 of the t they can meet
//      (multiples of 2^-24): first for the least largest error as a share of
//      the bound max(4e-7, 2e-7 |z|), then for the least mean signed error
//      at no larger share (at most 0.8 where |z| < 2 leaves room), so that
//      the values carry no bias. Rounding the terms to float alone leaves
//      each entry with a mean error of the same sign as its fit's;
//   3. float tables only: over every float input of the entry (against a
//      Chebyshev interpolant of P), the m^2 (cubic) or r^2 (quintic) term
//      moved until as many results lie above the exact value as below,
//      the largest error kept within 0.99 (cubic) or 0.9 (quintic) of the
//      bound; the generator fails if a quintic bucket stays more than half
//      a point off, and names the cubic entries that do (where the cubic's
//      own error comes close to the bound, no shift balances them).
//
// The constant terms stay within 2e-7 (float) and 1e-8 (double) relative of
// P at the expansion point. P comes from Newton's method in long double
// (tools/normal_quantile.h).
//
// Usage: gen_quantile_tables [-v] [-o FILE]   (standard output without -o;
// -v reports the balance figures and the entries left off balance)

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "normal_quantile.h"

namespace {

using ld = long double;
using vekra_tools::ratio;

constexpr int kFitPoints = 129;    // fit grid, endpoints included
constexpr int kCheckPoints = 257;  // accuracy grid (contains the fit grid)
constexpr int kLawsonSteps = 400;

// One subinterval: P on a grid of the polynomial variable s in [lo, hi].
struct Piece {
  ld lo, hi;
  std::vector<ld> s, f;  // kCheckPoints samples
};

template <typename Fn>
Piece sample(ld lo, ld hi, Fn t_of_s) {
  Piece p{lo, hi, {}, {}};
  for (int i = 0; i < kCheckPoints; ++i) {
    const ld s = lo + (hi - lo) * i / (kCheckPoints - 1);
    p.s.push_back(s);
    p.f.push_back(ratio(t_of_s(s)).p);
  }
  return p;
}

ld eval(const std::vector<ld>& a, ld s) {
  ld y = 0;
  for (int k = static_cast<int>(a.size()) - 1; k >= 0; --k) y = y * s + a[k];
  return y;
}

// Solves the n x n system g x = b in place (partial pivoting).
void solve(double* g, double* b, int n) {
  for (int c = 0; c < n; ++c) {
    int piv = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(g[r * n + c]) > std::fabs(g[piv * n + c])) piv = r;
    for (int k = 0; k < n; ++k) std::swap(g[c * n + k], g[piv * n + k]);
    std::swap(b[c], b[piv]);
    for (int r = c + 1; r < n; ++r) {
      const double q = g[r * n + c] / g[c * n + c];
      for (int k = c; k < n; ++k) g[r * n + k] -= q * g[c * n + k];
      b[r] -= q * b[c];
    }
  }
  for (int c = n - 1; c >= 0; --c) {
    double x = b[c];
    for (int k = c + 1; k < n; ++k) x -= g[c * n + k] * b[k];
    b[c] = x / g[c * n + c];
  }
}

// Given a[0..first-1], the coefficients a[first..degree] that minimise the
// largest relative error |p(s) / P(s) - 1| over the fit grid. Works in
// x = s / scale so that the basis stays well conditioned; the iteration runs
// in double (its coefficients come out accurate to about 1e-12 relative,
// far below the errors of the fits), the samples and residuals are formed in
// long double.
std::vector<ld> fit_rest(const Piece& p, const std::vector<ld>& fixed, int degree, ld scale) {
  const int first = static_cast<int>(fixed.size());
  const int n = degree + 1 - first;
  double phi[kFitPoints][6], rhs[kFitPoints], w[kFitPoints];  // phi[i][k] = x_i^(first+k) / f_i
  for (int i = 0, q = 0; q < kFitPoints; i += (kCheckPoints - 1) / (kFitPoints - 1), ++q) {
    const ld x = p.s[i] / scale;
    for (int k = 0; k < n; ++k) phi[q][k] = static_cast<double>(std::pow(x, first + k) / p.f[i]);
    rhs[q] = static_cast<double>((p.f[i] - eval(fixed, p.s[i])) / p.f[i]);
    w[q] = 1.0 / kFitPoints;
  }
  double b[6] = {};
  for (int step = 0; step < kLawsonSteps; ++step) {
    double g[36] = {}, y[6] = {};
    for (int i = 0; i < kFitPoints; ++i)
      for (int j = 0; j < n; ++j) {
        const double wj = w[i] * phi[i][j];
        y[j] += wj * rhs[i];
        for (int k = j; k < n; ++k) g[j * n + k] += wj * phi[i][k];
      }
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < j; ++k) g[j * n + k] = g[k * n + j];
    solve(g, y, n);
    std::memcpy(b, y, sizeof b);
    double sum = 0;
    for (int i = 0; i < kFitPoints; ++i) {
      double e = rhs[i];
      for (int k = 0; k < n; ++k) e -= b[k] * phi[i][k];
      w[i] *= std::fabs(e);
      sum += w[i];
    }
    if (sum == 0) break;
    for (double& wi : w) wi /= sum;
  }
  std::vector<ld> a(n);
  for (int k = 0; k < n; ++k) a[k] = b[k] / std::pow(scale, first + k);
  return a;
}

// The stored coefficients (lowest degree first) of one piece: the given
// expansion-point terms (P, and dP/ds where given), then the fitted terms,
// each rounded to T.
template <typename T>
std::vector<T> fit_piece(const Piece& p, std::vector<ld> given, int degree, ld scale) {
  std::vector<T> out;
  std::vector<ld> fixed;
  for (ld c : given) {
    out.push_back(static_cast<T>(c));
    fixed.push_back(out.back());
  }
  for (int k = static_cast<int>(given.size()); k <= degree; ++k) {
    const T c = static_cast<T>(fit_rest(p, fixed, degree, scale)[0]);
    out.push_back(c);
    fixed.push_back(c);
  }
  return out;
}

template <typename T>
ld max_rel_error(const Piece& p, const std::vector<T>& c) {
  const std::vector<ld> a(c.begin(), c.end());
  ld m = 0;
  for (int i = 0; i < kCheckPoints; ++i) m = std::fmax(m, std::fabs(eval(a, p.s[i]) / p.f[i] - 1));
  return m;
}

// Shortest decimal that reads back as x, as a C++ literal.
template <typename T>
std::string literal(T x) {
  constexpr int kMax = sizeof(T) == 4 ? 9 : 17;
  char buf[64];
  for (int prec = 1; prec <= kMax; ++prec) {
    std::snprintf(buf, sizeof buf, "%.*g", prec, static_cast<double>(x));
    const T back = sizeof(T) == 4 ? static_cast<T>(std::strtof(buf, nullptr)) : static_cast<T>(std::strtod(buf, nullptr));
    if (back == x) break;
  }
  std::string s = buf;
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  if (sizeof(T) == 4) s += "f";
  return s;
}

std::string fmt(const char* f, ld a, ld b = 0) {
  char buf[128];
  std::snprintf(buf, sizeof buf, f, static_cast<double>(a), static_cast<double>(b));
  return buf;
}

// The published rows, as their decimals (stored order).
struct Listed {
  int entry;
  const char* text[6];
};
const Listed kListedCubic[] = {
    {0, {"0.886453629", "-0.00725821685", "0.058222048", "-0.00200254866"}},
    {7, {"0.94446677", "-0.142561883", "0.122583635", "-0.0683875084"}},
    {8, {"0.958968163", "-0.0837462321", "0.0361752622", "-0.0114381248"}},
    {191, {"3.82483602", "-0.11920058", "0.0544385351", "-0.033703573"}},
};
// q0 (degree 5) .. q5 (constant).
const Listed kListedWide[] = {
    {0, {"0", "0", "0", "0", "0", "3.8325069"}},
    {1, {"0", "0", "0", "0", "0", "3.8325069"}},
    {2, {"-1.097087e31", "7.31801188e24", "-2.914683e18", "1.09689976e12", "-541967.562", "3.74392152"}},
    {32, {"-450736768", "9910978", "-130757.164", "1644.5061", "-27.5710659", "2.04845381"}},
    {47, {"-0.00233981758", "0.0124123786", "-0.0193563551", "0.0712981075", "-0.0622578636", "0.901248217"}},
};
// d0 (cubic) .. d3 (constant).
const Listed kListedDouble[] = {
    {0, {"-1.8312137186349692e46", "3.1652257258618396e30", "-734713380073534.5", "5.860996832724438"}},
    {847, {"-0.007981717513428648", "0.232231817839884", "-0.007252373696804739", "0.8862835760655767"}},
    {848, {"0", "0", "0", "0.886226925452758"}},
};

template <size_t N>
const Listed* listed(const Listed (&rows)[N], int entry) {
  for (const Listed& r : rows)
    if (r.entry == entry) return &r;
  return nullptr;
}

// The decimal as a literal of the element type (".0" added to integers).
std::string listed_literal(const char* text, bool is_float) {
  std::string s = text;
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return is_float ? s + "f" : s;
}

constexpr float kSqrt2F = 0x1.6a09e6p0f;
const ld kSqrt2 = std::sqrt(2.0L);
// P scaled for the float kernels, which multiply by kSqrt2F.
const ld kFloatGain = kSqrt2 / static_cast<ld>(kSqrt2F);

// The cubic's variable for t: its low twenty mantissa bits under exponent
// 0, minus 1 + 1/16 (exact).
float cubic_m(float t) {
  uint32_t bt;
  std::memcpy(&bt, &t, sizeof bt);
  const uint32_t mb = (bt & 0x000FFFFFu) | 0x3F800000u;
  float m;
  std::memcpy(&m, &mb, sizeof m);
  return m - 1.0625f;
}

// Float z of the kernels for u (mu = 0, sigma = 1, so sigma' = kSqrt2F),
// given the cubic's m for it.
float z_cubic_at(const float* c, float m, float u, bool fused) {
  float p;
  if (fused) {
    p = std::fma(std::fma(std::fma(c[3], m, c[2]), m, c[1]), m, c[0]);
  } else {
    p = c[3] * m;
    p = p + c[2];
    p = p * m;
    p = p + c[1];
    p = p * m;
    p = p + c[0];
  }
  const float z = p * u;
  return z * kSqrt2F;
}
float z_cubic(const float* c, float u, bool fused) { return z_cubic_at(c, cubic_m(1.0f - std::fabs(u)), u, fused); }
// q[0] .. q[5] lowest degree first; r = v - h given.
float z_quintic(const float* q, float r, float u) {
  float p = std::fma(q[5], r, q[4]);
  for (int n = 3; n >= 0; --n) p = std::fma(p, r, q[n]);
  const float z = p * u;
  return z * kSqrt2F;
}

// The t = n 2^-24 in [lo, hi) that the float kernels meet, at most `most` of
// them, spread over the range (both ends included).
std::vector<ld> float_grid(ld lo, ld hi, int most) {
  const uint64_t a = static_cast<uint64_t>(std::ceil(lo * 0x1p24L));
  uint64_t b = static_cast<uint64_t>(std::ceil(hi * 0x1p24L));  // exclusive
  std::vector<ld> t;
  if (b <= a) return t;
  const uint64_t count = b - a;
  const uint64_t k = std::min<uint64_t>(count, static_cast<uint64_t>(most));
  for (uint64_t i = 0; i < k; ++i) {
    const uint64_t n = k == 1 ? a : a + (count - 1) * i / (k - 1);
    t.push_back(std::ldexp(static_cast<ld>(n), -24));
  }
  return t;
}

// One point of the search: u (negative; z is odd), the cubic's m, the
// quintic's r = v - h, and the reference z.
struct Point {
  float u, m, r;  // m: the cubic's variable
  double z, inv, inv_bound;  // reference z, 1 / |z|, 1 / max(4e-7, 2e-7 |z|)
};

std::vector<Point> points_of(const std::vector<ld>& ts, ld start) {
  std::vector<Point> pts;
  for (ld t : ts) {
    if (t >= 1) continue;  // u = 0: z = 0 exactly
    const float u = static_cast<float>(t - 1);
    const double z = static_cast<double>(-kSqrt2 * (1 - t) * ratio(t).p);
    pts.push_back({u, cubic_m(static_cast<float>(t)), static_cast<float>(2 * t - start), z, -1 / z,
                   1 / std::fmax(4e-7, -2e-7 * z)});
  }
  return pts;
}

// Largest error as a share of the float bound max(4e-7, 2e-7 |z|), and the
// mean signed relative error of |z|.
struct Score {
  double share = 0, mean = 0;
};

// Stops early once the share passes `give_up`.
template <typename Z>
Score score(const std::vector<Point>& pts, Z z_of, double give_up = INFINITY) {
  Score s;
  double sum = 0;
  int n = 0;
  for (const Point& p : pts) {
    for (int variant = 0; variant < z_of.variants; ++variant) {
      const double e = static_cast<double>(z_of(p, variant)) - p.z;
      s.share = std::fmax(s.share, std::fabs(e) * p.inv_bound);
      sum -= e * p.inv;  // u < 0: signed as |z| - |reference|
      ++n;
    }
    if (s.share > give_up) return s;
  }
  s.mean = n ? sum / n : 0;
  return s;
}

// Coordinate search over neighbouring floats of each coefficient (up to four
// steps away), keeping the constant term c[k0] within 2e-7 relative of p0,
// until no single change improves the score. First for the least share of
// the bound; then for the least mean error at a share of at most 0.8 where
// the first share is below 0.75 (the values of |z| < 2, whose absolute bound
// leaves room), at no larger share elsewhere, starting with a step of
// coefficient km that cancels the mean in exact arithmetic (halved while the
// share would pass that cap).
template <typename Z>
void search(std::vector<float>& c, int k0, ld p0, int km, const std::vector<Point>& pts, Z z_of) {
  if (pts.empty()) return;
  const auto eval = [&](double give_up) {
    Z z = z_of;
    z.c = c.data();
    return score(pts, z, give_up);
  };
  double cap = INFINITY;
  for (int phase = 0; phase < 3; ++phase) {
    Score best = eval(INFINITY);
    if (phase == 0) cap = best.share < 0.75 ? 0.8 : best.share;
    if (phase > 0) {
      // d mean / d c[km] = mean of x^km |u| sqrt2f / |z|.
      double slope = 0;
      for (const Point& p : pts) slope += std::pow(static_cast<double>(z_of.variable(p)), km) * -p.u * kSqrt2F * p.inv;
      slope /= static_cast<double>(pts.size());
      const float here = c[km];
      double step = slope != 0 ? -best.mean / slope : 0;
      for (int tries = 0; tries < 12 && step != 0; ++tries, step /= 2) {
        c[km] = static_cast<float>(here + step);
        const Score s = eval(cap);
        if (s.share <= cap && std::fabs(s.mean) < std::fabs(best.mean)) {
          best = s;
          break;
        }
        c[km] = here;
      }
    }
    for (int round = 0; round < 8; ++round) {
      bool improved = false;
      for (size_t k = 0; k < c.size(); ++k) {
        const float here = c[k];
        float chosen = here;
        for (int dir : {-1, 1}) {
          float x = here;
          for (int step = 0; step < 4; ++step) {
            x = std::nextafter(x, dir < 0 ? -INFINITY : INFINITY);
            if (static_cast<int>(k) == k0 && std::fabs(x / p0 - 1) > 2e-7L) break;
            c[k] = x;
            const Score s = eval(phase == 0 ? best.share : cap);
            const bool better = phase == 0 ? s.share < best.share ||
                                                 (s.share == best.share && std::fabs(s.mean) < std::fabs(best.mean))
                                           : s.share <= cap && std::fabs(s.mean) < std::fabs(best.mean);
            if (better) {
              best = s;
              chosen = x;
              improved = true;
            }
          }
        }
        c[k] = chosen;
      }
      if (!improved) break;
    }
  }
}

struct CubicZ {
  const float* c = nullptr;
  static constexpr int variants = 2;  // sse2, lumoavx2
  float operator()(const Point& p, int fused) const { return z_cubic(c, p.u, fused != 0); }
  static float variable(const Point& p) { return p.m; }
};
struct QuinticZ {
  const float* c = nullptr;
  static constexpr int variants = 1;  // lumoavx512
  float operator()(const Point& p, int) const { return z_quintic(c, p.r, p.u); }
  static float variable(const Point& p) { return p.r; }
};

// ---- balance: results above and below the exact value, per entry ----------
//
// The float kernels meet t = n 2^-24 only (u is a multiple of 2^-24), each
// as often. Within an entry's domain, the share of those inputs whose |z|
// comes out above the exact |z| should be one half: the fit's error has a
// sign that varies along the domain, and the kernels' three roundings are
// not enough to hide it, so a share drifting from one half by a few points
// shows as a bias of single bits once the values are mapped back to
// uniforms. The entries are therefore balanced last over all their inputs,
// by the term of m^2 (cubic) or r^2 (quintic), which moves P the same way
// at every input, at a cost of a few 1e-9 relative at the domain's ends.

constexpr int kChebNodes = 20;
// Entries with fewer inputs than this (the smallest t) cannot come within
// half a point of one half: they keep the terms of the search and are left
// out of the figures.
constexpr long kBalanced = 1024;
// The largest error the balancing may reach, as a share of the bound: no
// more than just under the bound (cubic) or the table's largest before it (quintic).
constexpr double kCubicCap = 0.99, kQuinticCap = 0.9;

// Chebyshev interpolant of P on [a, b]: the reference at
// the millions of inputs of the large entries (ratio() at each would take
// minutes). The entries lie far from P's singularities at t = 0 and t = 2
// relative to their width, so 20 nodes reach long double precision; the
// check below holds it to 1e-15.
struct Cheb {
  ld a = 0, b = 1, c[kChebNodes] = {};
  ld operator()(ld t) const {
    const ld x = (2 * t - a - b) / (b - a);
    ld b1 = 0, b2 = 0;
    for (int k = kChebNodes - 1; k >= 1; --k) {
      const ld b0 = 2 * x * b1 - b2 + c[k];
      b2 = b1;
      b1 = b0;
    }
    return x * b1 - b2 + c[0];
  }
};
Cheb cheb_of(ld a, ld b) {
  Cheb ch;
  ch.a = a;
  ch.b = b;
  const ld pi = 3.14159265358979323846264338327950L;
  ld f[kChebNodes];
  for (int j = 0; j < kChebNodes; ++j) {
    const ld x = std::cos(pi * (j + 0.5L) / kChebNodes);
    f[j] = ratio((a + b) / 2 + (b - a) / 2 * x).p;
  }
  for (int k = 0; k < kChebNodes; ++k) {
    ld sum = 0;
    for (int j = 0; j < kChebNodes; ++j) sum += f[j] * std::cos(pi * k * (j + 0.5L) / kChebNodes);
    ch.c[k] = sum * (k == 0 ? 1 : 2) / kChebNodes;
  }
  return ch;
}

// Every input of an entry: u (negative; z is odd), the polynomial's
// variable (the cubic's m or the quintic's r) and the exact |z|.
struct Input {
  float u, x;
  double z;
};
template <typename Var>
std::vector<Input> inputs_of(ld lo, ld hi, Var var) {
  std::vector<Input> in;
  const uint64_t a = static_cast<uint64_t>(std::ceil(lo * 0x1p24L));
  const uint64_t b = static_cast<uint64_t>(std::ceil(hi * 0x1p24L));  // exclusive
  if (b <= a) return in;
  const Cheb ch = cheb_of(std::ldexp(static_cast<ld>(a), -24), std::ldexp(static_cast<ld>(b - 1), -24));
  for (uint64_t n = a; n < b && n < (uint64_t{1} << 24); ++n) {
    const ld t = std::ldexp(static_cast<ld>(n), -24);
    in.push_back({static_cast<float>(t - 1), var(t), static_cast<double>(kSqrt2 * (1 - t) * ch(t))});
  }
  // The interpolant against ratio() at a few of the inputs.
  for (size_t i = 0; i < in.size(); i += in.size() / 7 + 1) {
    const ld t = 1 + static_cast<ld>(in[i].u);
    const ld exact = kSqrt2 * (1 - t) * ratio(t).p;
    if (std::fabs(in[i].z / exact - 1) > 1e-15L) {
      std::fprintf(stderr, "gen_quantile_tables: the reference interpolant misses P at t = %.10Lg\n", t);
      std::exit(1);
    }
  }
  return in;
}

// Per kernel variant: the share of the inputs above the exact value (ties
// count half), and the largest error as a share of the bound.
struct Balance {
  double above[2] = {0.5, 0.5}, share = 0;
  int variants = 1;
  long count = 0;
  double worst() const {
    double w = 0;
    for (int v = 0; v < variants; ++v) w = std::fmax(w, std::fabs(above[v] - 0.5));
    return w;
  }
  double mean() const { return variants == 2 ? (above[0] + above[1]) / 2 : above[0]; }
};

template <typename Z>
Balance balance_of(const std::vector<Input>& in, const float* c, Z z_of) {
  Balance b;
  b.variants = Z::variants;
  b.count = static_cast<long>(in.size());
  if (in.empty()) return b;
  for (int v = 0; v < Z::variants; ++v) {
    double up = 0;
    for (const Input& p : in) {
      const double z = -static_cast<double>(z_of(c, p, v));
      up += z > p.z ? 1 : z == p.z ? 0.5 : 0;
      b.share = std::fmax(b.share, std::fabs(z - p.z) / std::fmax(4e-7, 2e-7 * p.z));
    }
    b.above[v] = up / static_cast<double>(in.size());
  }
  return b;
}

struct CubicIn {
  static constexpr int variants = 2;  // sse2, lumoavx2
  float operator()(const float* c, const Input& p, int fused) const { return z_cubic_at(c, p.x, p.u, fused != 0); }
};
struct QuinticIn {
  static constexpr int variants = 1;  // lumoavx512
  float operator()(const float* q, const Input& p, int) const { return z_quintic(q, p.x, p.u); }
};

// Moves c[2] in steps of its ulp, by bisection on the mean share above,
// towards one half, keeping the largest error within `cap` of the bound;
// then keeps the best of the last bracket. Returns the balance reached.
template <typename Z>
Balance balance(std::vector<float>& c, const std::vector<Input>& in, double cap, Z z_of) {
  Balance best = balance_of(in, c.data(), z_of);
  if (best.count < kBalanced) return best;  // too few inputs to weigh; the terms stay as searched
  const float here = c[2];
  const double ulp = std::fabs(std::nextafter(here, INFINITY) - here);
  const auto at = [&](long k) {
    c[2] = static_cast<float>(here + static_cast<double>(k) * ulp);
    return balance_of(in, c.data(), z_of);
  };
  // The bracket: double the step until the mean share crosses one half.
  const bool low = best.mean() < 0.5;
  long lo = 0, hi = 0;
  for (long k = 1; k <= (1L << 24); k *= 2) {
    const Balance b = at(low ? k : -k);
    if (b.share > cap) break;
    if ((b.mean() < 0.5) != low) {
      hi = low ? k : -k;
      break;
    }
    lo = low ? k : -k;
  }
  long chosen_k = 0;
  const auto consider = [&](long k) {
    const Balance b = at(k);
    if (b.share <= cap && b.worst() < best.worst()) {
      best = b;
      chosen_k = k;
    }
  };
  consider(lo);
  if (hi != 0) {
    consider(hi);
    while (std::labs(hi - lo) > 1) {
      const long mid = lo + (hi - lo) / 2;
      const Balance b = at(mid);
      if (b.share <= cap && b.worst() < best.worst()) {
        best = b;
        chosen_k = mid;
      }
      if ((b.mean() < 0.5) == low) lo = mid;
      else hi = mid;
    }
  }
  c[2] = static_cast<float>(here + static_cast<double>(chosen_k) * ulp);
  return best;
}

// balance() from the terms as they are, and where that leaves the entry off
// by more than a quarter point (the largest error is then near its cap, so
// c[2] cannot move far), from each neighbour of c[0] within `c0_tol` of p0
// and of c[1] up to two steps away: the best of all.
template <typename Z>
Balance balance_entry(std::vector<float>& c, const std::vector<Input>& in, double cap, ld p0, ld c0_tol, Z z_of) {
  std::vector<float> best_c = c;
  Balance best = balance(best_c, in, cap, z_of);
  if (best.count < kBalanced || best.worst() <= 0.0025) {
    c = best_c;
    return best;
  }
  const std::vector<float> start = c;
  for (int d0 = -3; d0 <= 3; ++d0)
    for (int d1 = -2; d1 <= 2; ++d1) {
      if (d0 == 0 && d1 == 0) continue;
      std::vector<float> t = start;
      for (int k = 0; k < std::abs(d0); ++k) t[0] = std::nextafter(t[0], d0 < 0 ? -INFINITY : INFINITY);
      for (int k = 0; k < std::abs(d1); ++k) t[1] = std::nextafter(t[1], d1 < 0 ? -INFINITY : INFINITY);
      if (std::fabs(t[0] / p0 - 1) > c0_tol) continue;
      if (balance_of(in, t.data(), z_of).share > cap) continue;
      const Balance b = balance(t, in, cap, z_of);
      if (b.share <= cap && b.worst() < best.worst()) {
        best = b;
        best_c = t;
      }
    }
  // Then a coordinate search over every term, in steps of 1 to 256 of its
  // ulps (the constant within c0_tol), each step taken when it brings the
  // shares closer to one half at no more than the cap, each accepted point
  // balanced again through c[2].
  for (int round = 0; round < 8 && best.worst() > 0.0025; ++round) {
    bool improved = false;
    for (size_t k = 0; k < best_c.size(); ++k)
      for (int dir : {-1, 1})
        for (int steps = 1; steps <= 256; steps *= 2) {
          std::vector<float> t = best_c;
          for (int n = 0; n < steps; ++n) t[k] = std::nextafter(t[k], dir < 0 ? -INFINITY : INFINITY);
          if (k == 0 && std::fabs(t[0] / p0 - 1) > c0_tol) break;
          const Balance moved = balance_of(in, t.data(), z_of);
          if (moved.share > cap) break;
          const Balance b = balance(t, in, cap, z_of);
          if (b.share <= cap && b.worst() < best.worst()) {
            best = b;
            best_c = t;
            improved = true;
          }
        }
    if (!improved) break;
  }
  c = best_c;
  return best;
}

// The fitted constant term must stay close to P at the expansion point.
void check_constant(const char* what, int i, ld c0, ld p, ld tol) {
  if (std::fabs(c0 / p - 1) <= tol) return;
  std::fprintf(stderr, "gen_quantile_tables: %s %d: constant term %.17Lg is not within %.0Le of P = %.17Lg\n", what,
               i, c0, tol, p);
  std::exit(1);
}

struct Tables {
  std::vector<std::vector<float>> cubic;   // 192 x {c0..c3}
  std::vector<std::vector<float>> wide;    // 48 x {constant .. degree 5}
  std::vector<std::vector<double>> dbl;    // 849 x {constant .. degree 3}
  std::vector<std::string> cubic_range, wide_range, dbl_range;
  ld cubic_err = 0, wide_err = 0, dbl_err = 0;   // fitted entries, exact arithmetic
  ld cubic_z = 0, wide_z = 0;                    // fitted entries, the kernels' float z
  // Worst |share above - 1/2| over the entries (fitted / published rows) with
  // at least kBalanced inputs, per variant: sse2, lumoavx2, lumoavx512; and
  // the entry where it is.
  double fitted_balance[3] = {}, listed_balance[3] = {};
  int fitted_worst[3] = {}, listed_worst[3] = {};
  double all_share_cubic = 0, all_share_wide = 0;  // every input of the fitted entries
  std::vector<std::pair<int, double>> cubic_unbalanced;  // fitted entries left off by more than half a point
  int wide_balance_fail = -1;                            // a fitted bucket left off: the generator fails
};


void note_balance(Tables& tb, const Balance& b, int entry, bool is_listed, int first_variant) {
  if (b.count < kBalanced) return;
  for (int v = 0; v < b.variants; ++v) {
    const double d = std::fabs(b.above[v] - 0.5);
    double* worst = is_listed ? tb.listed_balance : tb.fitted_balance;
    int* where = is_listed ? tb.listed_worst : tb.fitted_worst;
    if (d >= worst[first_variant + v]) {
      worst[first_variant + v] = d;
      where[first_variant + v] = entry;
    }
  }
}

// Stored order of the wide table's rows is q0 (degree 5) first.
std::vector<float> listed_floats(const Listed& r, int n, bool reverse) {
  std::vector<float> v;
  for (int k = 0; k < n; ++k) v.push_back(std::strtof(r.text[reverse ? n - 1 - k : k], nullptr));
  return v;
}

Tables build() {
  Tables tb;
  // Float cubic: entry i = 1015 - (8e + k) for t = 2^(e-127) * (1 + k/8 + ...).
  for (int i = 0; i < 192; ++i) {
    const int e = (1015 - i) / 8, k = (1015 - i) % 8;
    const ld s = std::ldexp(1.0L, e - 127);
    const ld mid = s * (1 + k / 8.0L + 1 / 16.0L);
    tb.cubic_range.push_back(fmt("t/2^%.0f in [%.4g, ", e - 127, 1 + k / 8.0L) +
                             fmt("%.4g)", 1 + (k + 1) / 8.0L));
    const ld lo = s * (1 + k / 8.0L), hi = s * (1 + (k + 1) / 8.0L);
    const std::vector<Input> in = inputs_of(lo, hi, [](ld t) { return cubic_m(static_cast<float>(t)); });
    if (const Listed* r = listed(kListedCubic, i)) {
      tb.cubic.push_back(listed_floats(*r, 4, false));
      note_balance(tb, balance_of(in, tb.cubic.back().data(), CubicIn{}), i, true, 0);
      continue;
    }
    Piece p = sample(-1 / 16.0L, 1 / 16.0L, [&](ld m) { return mid + s * m; });
    for (ld& f : p.f) f *= kFloatGain;
    std::vector<float> c = fit_piece<float>(p, {}, 3, 1 / 16.0L);
    const std::vector<Point> pts = points_of(float_grid(lo, hi, 3000), 0);
    search(c, 0, ratio(mid).p, 2, pts, CubicZ{});
    const Balance b0 = balance_of(in, c.data(), CubicIn{});
    const Balance b = balance_entry(c, in, std::fmax(kCubicCap, b0.share), ratio(mid).p, 2e-7L, CubicIn{});
    note_balance(tb, b, i, false, 0);
    if (b.count >= kBalanced && b.worst() > 0.005) tb.cubic_unbalanced.push_back({i, b.worst()});
    tb.all_share_cubic = std::fmax(tb.all_share_cubic, b.share);
    check_constant("float entry", i, c[0], ratio(mid).p, 2e-7L);
    CubicZ z;
    z.c = c.data();
    tb.cubic_z = std::fmax(tb.cubic_z, score(pts, z).share);
    tb.cubic_err = std::fmax(tb.cubic_err, max_rel_error(p, c));
    tb.cubic.push_back(c);
  }
  // Wide quintic: bucket j = 2 (e - 104) + b for the bucket start
  // v = 2^(e-127) * (1 + b/2); bucket 47 runs from 1.5 to 2 inclusive.
  for (int j = 0; j < 48; ++j) {
    const int e = j / 2 + 104, b = j % 2;
    const ld start = std::ldexp(1.0L, e - 127) * (1 + b / 2.0L);
    const ld width = j == 47 ? 0.5L : std::ldexp(1.0L, e - 128);
    tb.wide_range.push_back(fmt("v in [%.6g, ", start) + fmt(j == 47 ? "%.6g]" : "%.6g)", start + width));
    const ld end = j == 47 ? 2 + 0x1p-23L : start + width;
    // Bucket 47's inputs end below t = 1 (u = 0 gives z = 0 exactly).
    const std::vector<Input> in = inputs_of(start / 2, std::fmin(end / 2, 1.0L),
                                            [&](ld t) { return static_cast<float>(2 * t - start); });
    if (const Listed* r = listed(kListedWide, j)) {
      tb.wide.push_back(listed_floats(*r, 6, true));
      note_balance(tb, balance_of(in, tb.wide.back().data(), QuinticIn{}), j, true, 2);
      continue;
    }
    Piece p = sample(0, width, [&](ld r) { return (start + r) / 2; });
    for (ld& f : p.f) f *= kFloatGain;
    std::vector<float> c = fit_piece<float>(p, {}, 5, width);
    const std::vector<Point> pts = points_of(float_grid(start / 2, end / 2, 3000), start);
    search(c, 0, ratio(start / 2).p, 1, pts, QuinticZ{});
    const Balance b0 = balance_of(in, c.data(), QuinticIn{});
    const Balance bal = balance_entry(c, in, std::fmax(kQuinticCap, b0.share), ratio(start / 2).p, 2e-7L, QuinticIn{});
    note_balance(tb, bal, j, false, 2);
    if (bal.count >= kBalanced && bal.worst() > 0.005) tb.wide_balance_fail = j;
    tb.all_share_wide = std::fmax(tb.all_share_wide, bal.share);
    check_constant("wide bucket", j, c[0], ratio(start / 2).p, 2e-7L);
    QuinticZ z;
    z.c = c.data();
    tb.wide_z = std::fmax(tb.wide_z, score(pts, z).share);
    tb.wide_err = std::fmax(tb.wide_err, max_rel_error(p, c));
    tb.wide.push_back(c);
  }
  // Double cubic: entry i = 16 (E - 970) + M for t = 2^(E-1023) * (1 + M/16 + ...).
  for (int i = 0; i < 849; ++i) {
    const int E = i / 16 + 970, M = i % 16;
    const ld s = std::ldexp(1.0L, E - 1023);
    const ld mid = s * (1 + M / 16.0L + 1 / 32.0L);
    tb.dbl_range.push_back(i == 848 ? "t = 1"
                                    : fmt("t/2^%.0f in [%.5g, ", E - 1023, 1 + M / 16.0L) +
                                          fmt("%.5g)", 1 + (M + 1) / 16.0L));
    if (const Listed* r = listed(kListedDouble, i)) {
      std::vector<double> d;
      for (int k = 3; k >= 0; --k) d.push_back(std::strtod(r->text[k], nullptr));
      tb.dbl.push_back(d);
      continue;
    }
    const Piece p = sample(-s / 32, s / 32, [&](ld r) { return mid + r; });
    // One fit, rounded at once: a double's rounding (1e-16) is far below the fit's error.
    std::vector<double> d;
    for (ld a : fit_rest(p, {}, 3, s / 32)) d.push_back(static_cast<double>(a));
    check_constant("double entry", i, d[0], ratio(mid).p, 1e-8L);
    tb.dbl_err = std::fmax(tb.dbl_err, max_rel_error(p, d));
    tb.dbl.push_back(d);
  }
  return tb;
}

// Coefficient k (stored order) of an entry: a listed row's own decimal, or
// the shortest literal of the fitted value.
template <typename T, size_t N>
std::string coef(const Listed (&rows)[N], int entry, int k, T value) {
  if (const Listed* r = listed(rows, entry)) return listed_literal(r->text[k], sizeof(T) == 4);
  return literal(value);
}
template <size_t N>
const char* mark(const Listed (&rows)[N], int entry) {
  return listed(rows, entry) ? " (published row)" : "";
}

void write(std::FILE* out, const Tables& tb) {
  std::fprintf(out, "%s",
      "// Quantile tables of the normal kernels: piecewise polynomials for\n"
      "// P(t) = erfinv(1 - t) / (1 - t), so that sqrt(2) * erfinv(u) = sqrt(2) * u * P(1 - |u|).\n"
      "//\n"
      "// Generated by tools/gen_quantile_tables.cpp; do not edit. Regenerate with\n"
      "//   build/tools/gen_quantile_tables -o rng/distributions/common/quantile_tables.cpp\n"
      "// (a test regenerates the file and compares).\n"
      "//\n"
      "// kNormalCubicF32[i] = {c0, c1, c2, c3}, P = c0 + m (c1 + m (c2 + m c3)): t with biased\n"
      "//   exponent e and top three mantissa bits k uses i = 1015 - (8e + k) and\n"
      "//   m = 2^(127-e) t - (1 + k/8 + 1/16) in [-1/16, 1/16); i = 0 .. 191 covers [2^-24, 1).\n"
      "// kNormalQuinticF32[n][j] = q_n of bucket j, P = ((((q0 r + q1) r + q2) r + q3) r + q4) r + q5\n"
      "//   with v = 2t and r = v - h, h the bucket start: v's biased exponent e and top mantissa\n"
      "//   bit b give j = 2 (e - 104) + b; buckets 0 .. 31 cover v in [2^-23, 2^-7), 32 .. 47\n"
      "//   cover [2^-7, 2] (bucket 47 is [1.5, 2]). Bucket 0 only ever sees v = 0 and v = 2^-23,\n"
      "//   bucket 1 no v at all.\n"
      "// kNormalCubicF64[i] = {d0, d1, d2, d3}, P = ((d0 r + d1) r + d2) r + d3: t with biased\n"
      "//   exponent E and top four mantissa bits M uses i = 16 (E - 970) + M and r = t - t_mid,\n"
      "//   t_mid = 2^(E-1023) (1 + M/16 + 1/32); i = 0 .. 847 covers [2^-53, 1), 848 is t = 1.\n"
      "//\n"
      "// The published rows are stored as listed (their decimals below). Every other entry is a\n"
      "// free minimax fit of the relative error (the float tables of P * sqrt(2) / sqrt2f, the\n"
      "// kernels' float sqrt(2) being 1.7e-8 small), its float terms then chosen on the kernels'\n"
      "// own float z at the t they meet: the least largest share of the bound first, then the\n"
      "// least mean signed error; last, over every float input of the entry, as many results\n"
      "// above the exact value as below (through the m^2 or r^2 term), inside the bound.\n");
  std::fprintf(out,
               "// Fitted entries, max |p / P - 1| with the stored coefficients in exact arithmetic: float\n"
               "// cubic %.1e, wide quintic %.1e, double cubic %.1e; largest error of the kernels' float z\n"
               "// over the searched t as a share of max(4e-7, 2e-7 |z|): cubic %.3f (sse2, lumoavx2),\n"
               "// quintic %.3f (lumoavx512).\n",
               static_cast<double>(tb.cubic_err), static_cast<double>(tb.wide_err), static_cast<double>(tb.dbl_err),
               static_cast<double>(tb.cubic_z), static_cast<double>(tb.wide_z));
  std::fprintf(out,
               "// Over every float input of the fitted entries: largest error as a share of the bound, cubic\n"
               "// %.3f, quintic %.3f; share of results above the exact value, worst entry off one half by\n"
               "// %.2f points (sse2, entry %d), %.2f (lumoavx2, entry %d), %.2f (lumoavx512, bucket %d);\n"
               "// the published rows, as listed, %.2f, %.2f and %.2f points (entries %d, %d, bucket %d).\n",
               tb.all_share_cubic, tb.all_share_wide, 100 * tb.fitted_balance[0], tb.fitted_worst[0],
               100 * tb.fitted_balance[1], tb.fitted_worst[1], 100 * tb.fitted_balance[2], tb.fitted_worst[2],
               100 * tb.listed_balance[0], 100 * tb.listed_balance[1], 100 * tb.listed_balance[2], tb.listed_worst[0],
               tb.listed_worst[1], tb.listed_worst[2]);
  if (!tb.cubic_unbalanced.empty()) {
    std::string list;
    for (const auto& [entry, off] : tb.cubic_unbalanced) list += (list.empty() ? "" : ", ") + std::to_string(entry);
    std::fprintf(out,
                 "// Cubic entries left more than half a point off (the cubic's own error there comes close to\n"
                 "// the bound, so no shift of its terms balances it inside the bound): %s.\n",
                 list.c_str());
  }
  std::fprintf(out, "\n#include \"distributions/quantile_tables.h\"\n\nnamespace vekra {\nnamespace tables {\n\n");

  std::fprintf(out, "alignas(64) const float kNormalCubicF32[kNormalCubicF32Entries][4] = {\n");
  for (int i = 0; i < static_cast<int>(tb.cubic.size()); ++i) {
    const auto& c = tb.cubic[i];
    std::fprintf(out, "    {%s, %s, %s, %s},  // %d: %s%s\n", coef(kListedCubic, i, 0, c[0]).c_str(),
                 coef(kListedCubic, i, 1, c[1]).c_str(), coef(kListedCubic, i, 2, c[2]).c_str(),
                 coef(kListedCubic, i, 3, c[3]).c_str(), i, tb.cubic_range[i].c_str(), mark(kListedCubic, i));
  }
  std::fprintf(out, "};\n\n");

  std::fprintf(out, "alignas(64) const float kNormalQuinticF32[6][kNormalQuinticF32Buckets] = {\n");
  for (int n = 0; n < 6; ++n) {
    std::fprintf(out, "    {  // q%d\n", n);
    for (int j = 0; j < 48; ++j)
      std::fprintf(out, "        %s,  // %d: %s%s\n", coef(kListedWide, j, n, tb.wide[j][5 - n]).c_str(), j,
                   tb.wide_range[j].c_str(), mark(kListedWide, j));
    std::fprintf(out, "    },\n");
  }
  std::fprintf(out, "};\n\n");

  std::fprintf(out, "alignas(64) const double kNormalCubicF64[kNormalCubicF64Entries][4] = {\n");
  for (int i = 0; i < static_cast<int>(tb.dbl.size()); ++i) {
    const auto& d = tb.dbl[i];
    std::fprintf(out, "    {%s, %s, %s, %s},  // %d: %s%s\n", coef(kListedDouble, i, 0, d[3]).c_str(),
                 coef(kListedDouble, i, 1, d[2]).c_str(), coef(kListedDouble, i, 2, d[1]).c_str(),
                 coef(kListedDouble, i, 3, d[0]).c_str(), i, tb.dbl_range[i].c_str(), mark(kListedDouble, i));
  }
  std::fprintf(out, "};\n\n}  // namespace tables\n}  // namespace vekra\n");
}

int usage(std::FILE* to, int status) {
  std::fprintf(to,
               "usage: gen_quantile_tables [-v] [-o FILE]\n"
               "Writes the quantile tables of the normal kernels as C++ source to FILE\n"
               "(standard output without -o); -v reports the balance of every entry set.\n");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = nullptr;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "-v")) {
      verbose = true;
      continue;
    }
    if (!std::strcmp(argv[i], "-help") || !std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h"))
      return usage(stdout, 0);
    if (!std::strcmp(argv[i], "-o") && i + 1 < argc) {
      path = argv[++i];
      continue;
    }
    std::fprintf(stderr, "gen_quantile_tables: error: unknown argument '%s'\n", argv[i]);
    return usage(stderr, 1);
  }
  const Tables tb = build();
  if (verbose) {
    const char* names[3] = {"sse2", "lumoavx2", "lumoavx512"};
    for (int v = 0; v < 3; ++v)
      std::fprintf(stderr,
                   "gen_quantile_tables: %s: share of results above the exact value, worst entry off one half by "
                   "%.2f points (entry %d); published rows %.2f points (entry %d)\n",
                   names[v], 100 * tb.fitted_balance[v], tb.fitted_worst[v], 100 * tb.listed_balance[v],
                   tb.listed_worst[v]);
    for (const auto& [entry, off] : tb.cubic_unbalanced)
      std::fprintf(stderr, "gen_quantile_tables: cubic entry %d stays %.2f points off (its fit's error fills the bound)\n",
                   entry, 100 * off);
  }
  if (tb.wide_balance_fail >= 0) {
    std::fprintf(stderr, "gen_quantile_tables: quintic bucket %d: off one half by more than half a point\n",
                 tb.wide_balance_fail);
    return 1;
  }
  std::FILE* out = path ? std::fopen(path, "w") : stdout;
  if (!out) {
    std::fprintf(stderr, "gen_quantile_tables: error: cannot write '%s'\n", path);
    return 1;
  }
  write(out, tb);
  if (std::ferror(out) || (path && std::fclose(out) != 0)) {
    std::fprintf(stderr, "gen_quantile_tables: error: cannot write '%s'\n", path ? path : "<stdout>");
    return 1;
  }
  return 0;
}
