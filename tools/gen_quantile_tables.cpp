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
// Each cubic keeps P and dP at its expansion point (the midpoint) as its
// constant and linear terms, each quintic P at its expansion point (the
// bucket start) as its constant term, rounded to the element type; the other
// terms are fitted to the least maximum relative error over the subinterval (Lawson's iteration
// on a grid of 129 points). The higher terms are fitted one at a time, lowest
// first, each fit taking the already rounded lower terms as given, so the
// stored table rather than the exact fit is what is optimised. P comes from
// Newton's method in long double (tools/normal_quantile.h).
//
// Usage: gen_quantile_tables [-o FILE]   (standard output without -o)

#include <cmath>
#include <cstdio>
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
void solve(std::vector<ld>& g, std::vector<ld>& b, int n) {
  for (int c = 0; c < n; ++c) {
    int piv = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(g[r * n + c]) > std::fabs(g[piv * n + c])) piv = r;
    for (int k = 0; k < n; ++k) std::swap(g[c * n + k], g[piv * n + k]);
    std::swap(b[c], b[piv]);
    for (int r = c + 1; r < n; ++r) {
      const ld q = g[r * n + c] / g[c * n + c];
      for (int k = c; k < n; ++k) g[r * n + k] -= q * g[c * n + k];
      b[r] -= q * b[c];
    }
  }
  for (int c = n - 1; c >= 0; --c) {
    ld x = b[c];
    for (int k = c + 1; k < n; ++k) x -= g[c * n + k] * b[k];
    b[c] = x / g[c * n + c];
  }
}

// Given a[0..first-1], the coefficients a[first..degree] that minimise the
// largest relative error |p(s) / P(s) - 1| over the fit grid. Works in
// x = s / scale so that the basis stays well conditioned.
std::vector<ld> fit_rest(const Piece& p, const std::vector<ld>& fixed, int degree, ld scale) {
  const int first = static_cast<int>(fixed.size());
  const int n = degree + 1 - first;
  std::vector<ld> phi, rhs, w;  // phi[i * n + k] = x_i^(first+k) / f_i
  for (int i = 0; i < kCheckPoints; i += (kCheckPoints - 1) / (kFitPoints - 1)) {
    const ld x = p.s[i] / scale;
    for (int k = 0; k < n; ++k) phi.push_back(std::pow(x, first + k) / p.f[i]);
    rhs.push_back((p.f[i] - eval(fixed, p.s[i])) / p.f[i]);
    w.push_back(1.0L / kFitPoints);
  }
  std::vector<ld> b(n);
  for (int step = 0; step < kLawsonSteps; ++step) {
    std::vector<ld> g(n * n, 0), y(n, 0);
    for (int i = 0; i < kFitPoints; ++i)
      for (int j = 0; j < n; ++j) {
        y[j] += w[i] * phi[i * n + j] * rhs[i];
        for (int k = 0; k < n; ++k) g[j * n + k] += w[i] * phi[i * n + j] * phi[i * n + k];
      }
    solve(g, y, n);
    b = y;
    ld sum = 0;
    for (int i = 0; i < kFitPoints; ++i) {
      ld e = rhs[i];
      for (int k = 0; k < n; ++k) e -= b[k] * phi[i * n + k];
      w[i] *= std::fabs(e);
      sum += w[i];
    }
    if (sum == 0) break;
    for (ld& wi : w) wi /= sum;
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

struct Tables {
  std::vector<std::vector<float>> cubic;   // 192 x {c0..c3}
  std::vector<std::vector<float>> wide;    // 48 x {constant .. degree 5}
  std::vector<std::vector<double>> dbl;    // 849 x {constant .. degree 3}
  std::vector<std::string> cubic_range, wide_range, dbl_range;
  ld cubic_err = 0, wide_err = 0, dbl_err = 0;
};

Tables build() {
  Tables tb;
  // Float cubic: entry i = 1015 - (8e + k) for t = 2^(e-127) * (1 + k/8 + ...).
  for (int i = 0; i < 192; ++i) {
    const int e = (1015 - i) / 8, k = (1015 - i) % 8;
    const ld s = std::ldexp(1.0L, e - 127);
    const ld mid = s * (1 + k / 8.0L + 1 / 16.0L);
    const Piece p = sample(-1 / 16.0L, 1 / 16.0L, [&](ld m) { return mid + s * m; });
    const auto r = ratio(mid);
    tb.cubic.push_back(fit_piece<float>(p, {r.p, r.dp * s}, 3, 1 / 16.0L));
    tb.cubic_err = std::fmax(tb.cubic_err, max_rel_error(p, tb.cubic.back()));
    tb.cubic_range.push_back(fmt("t/2^%.0f in [%.4g, ", e - 127, 1 + k / 8.0L) +
                             fmt("%.4g)", 1 + (k + 1) / 8.0L));
  }
  // Wide quintic: bucket j = 2 (e - 104) + b for the bucket start
  // v = 2^(e-127) * (1 + b/2); bucket 47 runs from 1.5 to 2 inclusive.
  // Buckets 0 and 1 see only v = 0 and v = 2^-23 (v = 2 - 2|u| of a float
  // u is a multiple of 2^-23 there), so they hold P(v = 2^-23) alone.
  const ld p_tail = ratio(0x1p-24L).p;
  for (int j = 0; j < 48; ++j) {
    const int e = j / 2 + 104, b = j % 2;
    const ld start = std::ldexp(1.0L, e - 127) * (1 + b / 2.0L);
    const ld width = j == 47 ? 0.5L : std::ldexp(1.0L, e - 128);
    tb.wide_range.push_back(fmt("v in [%.6g, ", start) + fmt(j == 47 ? "%.6g]" : "%.6g)", start + width));
    if (j < 2) {
      tb.wide.push_back({static_cast<float>(p_tail), 0, 0, 0, 0, 0});
      continue;
    }
    const Piece p = sample(0, width, [&](ld r) { return (start + r) / 2; });
    tb.wide.push_back(fit_piece<float>(p, {ratio(start / 2).p}, 5, width));
    tb.wide_err = std::fmax(tb.wide_err, max_rel_error(p, tb.wide.back()));
  }
  // Double cubic: entry i = 16 (E - 970) + M for t = 2^(E-1023) * (1 + M/16 + ...).
  for (int i = 0; i < 848; ++i) {
    const int E = i / 16 + 970, M = i % 16;
    const ld s = std::ldexp(1.0L, E - 1023);
    const ld mid = s * (1 + M / 16.0L + 1 / 32.0L);
    const Piece p = sample(-s / 32, s / 32, [&](ld r) { return mid + r; });
    const auto r = ratio(mid);
    tb.dbl.push_back(fit_piece<double>(p, {r.p, r.dp}, 3, s / 32));
    tb.dbl_err = std::fmax(tb.dbl_err, max_rel_error(p, tb.dbl.back()));
    tb.dbl_range.push_back(fmt("t/2^%.0f in [%.5g, ", E - 1023, 1 + M / 16.0L) +
                           fmt("%.5g)", 1 + (M + 1) / 16.0L));
  }
  tb.dbl.push_back({static_cast<double>(vekra_tools::kSqrtPiOver2), 0, 0, 0});
  tb.dbl_range.push_back("t = 1");
  return tb;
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
      "//   cover [2^-7, 2] (bucket 47 is [1.5, 2]). Buckets 0 and 1 only ever see v = 0 and\n"
      "//   v = 2^-23, and hold P(v = 2^-23) alone.\n"
      "// kNormalCubicF64[i] = {d0, d1, d2, d3}, P = ((d0 r + d1) r + d2) r + d3: t with biased\n"
      "//   exponent E and top four mantissa bits M uses i = 16 (E - 970) + M and r = t - t_mid,\n"
      "//   t_mid = 2^(E-1023) (1 + M/16 + 1/32); i = 0 .. 847 covers [2^-53, 1), 848 is t = 1.\n"
      "//\n"
      "// A cubic's constant and linear terms are P and dP at the midpoint of its entry, a\n"
      "// quintic's constant term is P at the start of its bucket; the other terms minimise the\n"
      "// largest relative error of the stored coefficients over the subinterval.\n");
  std::fprintf(out, "// Accuracy, max |p / P - 1| over every subinterval with the stored coefficients in\n"
                    "// exact arithmetic: float cubic %.1e, wide quintic %.1e, double cubic %.1e.\n",
               static_cast<double>(tb.cubic_err), static_cast<double>(tb.wide_err),
               static_cast<double>(tb.dbl_err));
  std::fprintf(out, "\n#include \"distributions/quantile_tables.h\"\n\nnamespace vekra {\nnamespace tables {\n\n");

  std::fprintf(out, "alignas(64) const float kNormalCubicF32[kNormalCubicF32Entries][4] = {\n");
  for (size_t i = 0; i < tb.cubic.size(); ++i) {
    const auto& c = tb.cubic[i];
    std::fprintf(out, "    {%s, %s, %s, %s},  // %zu: %s\n", literal(c[0]).c_str(), literal(c[1]).c_str(),
                 literal(c[2]).c_str(), literal(c[3]).c_str(), i, tb.cubic_range[i].c_str());
  }
  std::fprintf(out, "};\n\n");

  std::fprintf(out, "alignas(64) const float kNormalQuinticF32[6][kNormalQuinticF32Buckets] = {\n");
  for (int n = 0; n < 6; ++n) {
    std::fprintf(out, "    {  // q%d\n", n);
    for (int j = 0; j < 48; ++j)
      std::fprintf(out, "        %s,  // %d: %s\n", literal(tb.wide[j][5 - n]).c_str(), j, tb.wide_range[j].c_str());
    std::fprintf(out, "    },\n");
  }
  std::fprintf(out, "};\n\n");

  std::fprintf(out, "alignas(64) const double kNormalCubicF64[kNormalCubicF64Entries][4] = {\n");
  for (size_t i = 0; i < tb.dbl.size(); ++i) {
    const auto& d = tb.dbl[i];
    std::fprintf(out, "    {%s, %s, %s, %s},  // %zu: %s\n", literal(d[3]).c_str(), literal(d[2]).c_str(),
                 literal(d[1]).c_str(), literal(d[0]).c_str(), i, tb.dbl_range[i].c_str());
  }
  std::fprintf(out, "};\n\n}  // namespace tables\n}  // namespace vekra\n");
}

int usage(std::FILE* to, int status) {
  std::fprintf(to,
               "usage: gen_quantile_tables [-o FILE]\n"
               "Writes the quantile tables of the normal kernels as C++ source to FILE\n"
               "(standard output without -o).\n");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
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
