// Math built-ins at their special values and accuracy bounds, float and
// double: a table of cases, each evaluated by one work-item of one kernel
// per type, against exact results or a long double reference on the host.
#include "device_client.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

namespace emu_test {
namespace {

constexpr long double kPi = 3.141592653589793238462643383279502884L;

// sin, cos or tan (which = 0, 1, 2) of pi x for an exact x: reduced exactly
// to k/2 + f with |f| <= 1/4 before the long double function sees it.
long double trig_pi(long double x, int which) {
  const long double r = fmodl(x, 2.0L), k = nearbyintl(2 * r), f = r - k / 2;
  const int q = (static_cast<int>(k) % 4 + 4) % 4;
  const long double s = sinl(kPi * f), c = cosl(kPi * f);
  const long double sin_pi[4] = {s, c, -s, -c}, cos_pi[4] = {c, -s, -c, s};
  if (which == 0) return sin_pi[q];
  if (which == 1) return cos_pi[q];
  return q % 2 ? -c / s : s / c;
}
long double sinpi_ref(long double x, long double, int) { return trig_pi(x, 0); }
long double cospi_ref(long double x, long double, int) { return trig_pi(x, 1); }
long double tanpi_ref(long double x, long double, int) { return trig_pi(x, 2); }
long double cbrt_ref(long double x, long double, int) { return cbrtl(x); }
long double powr_ref(long double x, long double y, int) { return powl(x, y); }
// powl(|x|, 1/n) carries the rounding of 1/n times ln|x|; one Newton step in
// long double removes it.
long double rootn_ref(long double x, long double, int n) {
  const long double a = fabsl(x);
  long double y = powl(a, 1.0L / n);
  y += y * ((a / powl(y, n) - 1) / n);
  return x < 0 ? -y : y;
}
long double normalize_ref(long double x, long double y, int) { return x / sqrtl(x * x + y * y); }

// Distance of `got` from `exact` in ulp of T at `exact`.
template <typename T>
double ulps(T got, long double exact) {
  using L = std::numeric_limits<T>;
  if (std::isnan(exact)) return std::isnan(got) ? 0 : 1e30;
  if (std::isinf(exact)) return got == exact ? 0 : 1e30;
  const int e = exact == 0 ? L::min_exponent : ilogbl(exact);
  const long double ulp = ldexpl(1.0L, std::max(e - (L::digits - 1), L::min_exponent - L::digits));
  return static_cast<double>(fabsl(static_cast<long double>(got) - exact) / ulp);
}

template <typename T>
bool same(T a, T b) {
  return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

// One case: a statement of the kernel over x, y (T) and n (int) that sets
// r (T) and may set p (T) and q (int); then either the exact r, p and q or,
// with a reference, r within `bound` ulp of it.
struct Case {
  const char* stmt;
  const char* types;  // "f", "d" or "fd"
  double x, y;
  int n;
  double r, p;
  int q;
  long double (*ref)(long double, long double, int);
  double bound;
};

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::max();

const Case kCases[] = {
    // fract: fmin would drop the NaN; zeros and infinities keep the sign.
    {"r = fract(x, &p);", "fd", kNan, 0, 0, kNan, kNan, 0, nullptr, 0},
    {"r = fract(x, &p);", "fd", -kInf, 0, 0, -0.0, -kInf, 0, nullptr, 0},
    {"r = fract(x, &p);", "fd", kInf, 0, 0, 0.0, kInf, 0, nullptr, 0},
    {"r = fract(x, &p);", "fd", -0.0, 0, 0, -0.0, -0.0, 0, nullptr, 0},
    {"r = fract(x, &p);", "fd", -1.25, 0, 0, 0.75, -2, 0, nullptr, 0},
    {"r = fract(x, &p);", "f", -0x1p-30, 0, 0, 0x1.fffffep-1, -1, 0, nullptr, 0},
    {"r = fract(x, &p);", "d", -0x1p-60, 0, 0, 0x1.fffffffffffffp-1, -1, 0, nullptr, 0},
    // powr: NaN for 1 to a NaN or infinite power, 0^0, inf^0, x < 0.
    {"r = powr(x, y);", "fd", 1, kNan, 0, kNan, 0, 0, nullptr, 0},
    {"r = powr(x, y);", "fd", 1, -kInf, 0, kNan, 0, 0, nullptr, 0},
    {"r = powr(x, y);", "fd", 1, 3.5, 0, 1, 0, 0, nullptr, 0},
    {"r = powr(x, y);", "fd", 0, -0.0, 0, kNan, 0, 0, nullptr, 0},
    {"r = powr(x, y);", "fd", kInf, 0, 0, kNan, 0, 0, nullptr, 0},
    {"r = powr(x, y);", "fd", kNan, 0, 0, kNan, 0, 0, nullptr, 0},
    {"r = powr(x, y);", "fd", -1, 2, 0, kNan, 0, 0, nullptr, 0},
    {"r = powr(x, y);", "fd", -0.0, -3, 0, kInf, 0, 0, nullptr, 0},
    {"r = powr(x, y);", "fd", -0.0, 3, 0, 0.0, 0, 0, nullptr, 0},
    {"r = powr(x, y);", "fd", 2.5, 0, 0, 1, 0, 0, nullptr, 0},
    {"r = powr(x, y);", "fd", 0.75, -7.25, 0, 0, 0, 0, powr_ref, 16},
    // ilogb of the kernel's FP_ILOGBNAN and FP_ILOGB0.
    {"q = ilogb(x);", "fd", kNan, 0, 0, 0, 0, INT_MAX, nullptr, 0},
    {"q = ilogb(x);", "fd", 0.0, 0, 0, 0, 0, INT_MIN, nullptr, 0},
    {"q = ilogb(x);", "fd", -kInf, 0, 0, 0, 0, INT_MAX, nullptr, 0},
    {"q = ilogb(x);", "f", 0x1p-149, 0, 0, 0, 0, -149, nullptr, 0},
    {"q = ilogb(x);", "d", 0x1.8p-1070, 0, 0, 0, 0, -1070, nullptr, 0},
    // remquo: the sign and the 7 low bits of the quotient, rounded to even.
    {"r = remquo(x, y, &q);", "f", -0x1.c8edfap-86, 0x1.64eb14p-124, 0, 0x1.3a0c2p-125, 0, -52, nullptr, 0},
    {"r = remquo(x, y, &q);", "d", 0x1.d6fffffffff22p-104, 0x1.f8fffffffffc3p-499, 0, 0x1.6f955dadf8860p-504, 0,
     127, nullptr, 0},
    {"r = remquo(x, y, &q);", "fd", 0x1.23456p+100, -0x1.fffffep-100, 0, -0x1.753db8p-101, 0, -18, nullptr, 0},
    {"r = remquo(x, y, &q);", "d", -0x1.fffffffffffffp1023, 0x1.3333333333333p-1000, 0, 0x1.1f7c7c7e48b70p-1003, 0,
     -90, nullptr, 0},
    {"r = remquo(x, y, &q);", "fd", -1000001, 1, 0, -0.0, 0, -65, nullptr, 0},
    {"r = remquo(x, y, &q);", "fd", 5, 2, 0, 1, 0, 2, nullptr, 0},
    {"r = remquo(x, y, &q);", "fd", -7, 2, 0, 1, 0, -4, nullptr, 0},
    {"r = remquo(x, y, &q);", "fd", 7, -2, 0, -1, 0, -4, nullptr, 0},
    {"r = remquo(x, y, &q);", "fd", 300, 1, 0, 0, 0, 300 & 127, nullptr, 0},
    {"r = remquo(x, y, &q);", "fd", -0.0, 3, 0, -0.0, 0, 0, nullptr, 0},
    {"r = remquo(x, y, &q);", "fd", 2.5, kInf, 0, 2.5, 0, 0, nullptr, 0},
    {"r = remquo(x, y, &q);", "d", 0x1p-1060, 0x3p-1074, 0, 0x1p-1074, 0, 85, nullptr, 0},
    // rootn: zeros keep their sign for odd n, and the bound of 4 ulp where
    // |ln x| / n is large.
    {"r = rootn(x, n);", "fd", -0.0, 0, 3, -0.0, 0, 0, nullptr, 0},
    {"r = rootn(x, n);", "fd", -0.0, 0, -3, -kInf, 0, 0, nullptr, 0},
    {"r = rootn(x, n);", "fd", -0.0, 0, 2, 0.0, 0, 0, nullptr, 0},
    {"r = rootn(x, n);", "fd", -0.0, 0, -2, kInf, 0, 0, nullptr, 0},
    {"r = rootn(x, n);", "fd", -kInf, 0, -3, -0.0, 0, 0, nullptr, 0},
    {"r = rootn(x, n);", "fd", -8, 0, 3, -2, 0, 0, nullptr, 0},
    {"r = rootn(x, n);", "fd", -4, 0, 2, kNan, 0, 0, nullptr, 0},
    {"r = rootn(x, n);", "fd", 5, 0, 0, kNan, 0, 0, nullptr, 0},
    {"r = rootn(x, n);", "f", 0x1.fffffep127, 0, 3, 0, 0, 0, rootn_ref, 4},
    {"r = rootn(x, n);", "f", 0x1p-149, 0, -7, 0, 0, 0, rootn_ref, 4},
    {"r = rootn(x, n);", "d", kMax, 0, 3, 0, 0, 0, rootn_ref, 4},
    {"r = rootn(x, n);", "d", kMax, 0, -5, 0, 0, 0, rootn_ref, 4},
    {"r = rootn(x, n);", "d", 0x1.8p-1060, 0, 7, 0, 0, 0, rootn_ref, 4},
    {"r = rootn(x, n);", "d", 0x1p-1074, 0, -2, 0, 0, 0, rootn_ref, 4},
    {"r = rootn(x, n);", "d", 0x1.23456789abcdep+1000, 0, 999, 0, 0, 0, rootn_ref, 4},
    {"r = rootn(x, n);", "d", 0x1.23456789abcdep-1000, 0, 1001, 0, 0, 0, rootn_ref, 4},
    {"r = rootn(x, n);", "d", 0x1.fedcba987654p+900, 0, -123456, 0, 0, 0, rootn_ref, 4},
    // sinpi, cospi, tanpi: signed zeros and exact infinities, and within 4
    // (tanpi 6) ulp near their zeros and at large x.
    {"r = sinpi(x);", "fd", -2, 0, 0, -0.0, 0, 0, nullptr, 0},
    {"r = sinpi(x);", "fd", 3, 0, 0, 0.0, 0, 0, nullptr, 0},
    {"r = sinpi(x);", "d", -0x1.ffffffffffa00p+104, 0, 0, -0.0, 0, 0, nullptr, 0},
    {"r = cospi(x);", "fd", -1.5, 0, 0, 0.0, 0, 0, nullptr, 0},
    {"r = cospi(x);", "d", 0x1p52 + 1, 0, 0, -1, 0, 0, nullptr, 0},
    {"r = cospi(x);", "d", -0x1.00ffffffffa00p+56, 0, 0, 1, 0, 0, nullptr, 0},
    {"r = tanpi(x);", "fd", -1, 0, 0, 0.0, 0, 0, nullptr, 0},
    {"r = tanpi(x);", "fd", 1, 0, 0, -0.0, 0, 0, nullptr, 0},
    {"r = tanpi(x);", "fd", -4, 0, 0, -0.0, 0, 0, nullptr, 0},
    {"r = tanpi(x);", "fd", 0.5, 0, 0, kInf, 0, 0, nullptr, 0},
    {"r = tanpi(x);", "fd", 1.5, 0, 0, -kInf, 0, 0, nullptr, 0},
    {"r = tanpi(x);", "fd", -2.5, 0, 0, -kInf, 0, 0, nullptr, 0},
    {"r = sinpi(x);", "fd", 1 - 0x1p-20, 0, 0, 0, 0, 0, sinpi_ref, 4},
    {"r = sinpi(x);", "d", -0x1.ffffffffffe00p+44, 0, 0, 0, 0, 0, sinpi_ref, 4},
    {"r = sinpi(x);", "d", 0x1.fffffffffffffp+50, 0, 0, 0, 0, 0, sinpi_ref, 4},
    {"r = sinpi(x);", "d", 0x1p-1070, 0, 0, 0, 0, 0, sinpi_ref, 4},
    {"r = cospi(x);", "fd", 0.5 + 0x1p-20, 0, 0, 0, 0, 0, cospi_ref, 4},
    {"r = cospi(x);", "d", -0x1.ae00000000200p+44, 0, 0, 0, 0, 0, cospi_ref, 4},
    {"r = cospi(x);", "d", 0x1.0000000000001p+51, 0, 0, 0, 0, 0, cospi_ref, 4},
    {"r = tanpi(x);", "fd", 3 + 0x1p-21, 0, 0, 0, 0, 0, tanpi_ref, 6},
    {"r = tanpi(x);", "fd", -0.5 + 0x1p-21, 0, 0, 0, 0, 0, tanpi_ref, 6},
    {"r = tanpi(x);", "d", -0x1.ffffffffffa00p+40, 0, 0, 0, 0, 0, tanpi_ref, 6},
    {"r = tanpi(x);", "d", -0x1.a500000000400p+46, 0, 0, 0, 0, 0, tanpi_ref, 6},
    {"r = tanpi(x);", "d", 0.5 - 0x1p-45, 0, 0, 0, 0, 0, tanpi_ref, 6},
    // cbrt within 2 ulp, also of subnormals.
    {"r = cbrt(x);", "fd", -27, 0, 0, -3, 0, 0, nullptr, 0},
    {"r = cbrt(x);", "f", 0x1.fffffcp-127, 0, 0, 0, 0, 0, cbrt_ref, 2},
    {"r = cbrt(x);", "f", 0x1.4p-146, 0, 0, 0, 0, 0, cbrt_ref, 2},
    {"r = cbrt(x);", "d", -0x1.27p+913, 0, 0, 0, 0, 0, cbrt_ref, 2},
    {"r = cbrt(x);", "d", 0x1.bcffffffff800p+913, 0, 0, 0, 0, 0, cbrt_ref, 2},
    {"r = cbrt(x);", "d", 0x1.23456789p-1050, 0, 0, 0, 0, 0, cbrt_ref, 2},
    {"r = cbrt(x);", "d", 0x1p-1074, 0, 0, 0, 0, 0, cbrt_ref, 2},
};

class MathBuiltins : public Device {
 protected:
  template <typename T>
  void run_cases(const std::vector<Case>& cases, const char* type);
};

// Runs `cases` (those of type T) through one kernel: a switch over their
// distinct statements, one work-item a case.
template <typename T>
void MathBuiltins::run_cases(const std::vector<Case>& cases, const char* type) {
  std::vector<const Case*> mine;
  std::vector<std::string> stmts;
  std::vector<int> which;
  std::vector<T> xs, ys;
  std::vector<int> ns;
  const char t = sizeof(T) == 4 ? 'f' : 'd';
  for (const Case& c : cases) {
    if (!std::strchr(c.types, t)) continue;
    auto at = std::find(stmts.begin(), stmts.end(), c.stmt);
    if (at == stmts.end()) at = stmts.insert(at, c.stmt);
    mine.push_back(&c);
    which.push_back(static_cast<int>(at - stmts.begin()));
    xs.push_back(static_cast<T>(c.x));
    ys.push_back(static_cast<T>(c.y));
    ns.push_back(c.n);
  }
  std::string text = std::string("#pragma OPENCL EXTENSION cl_khr_fp64 : enable\n") +
                     "kernel void k(global const int* w, global const T* xs, global const T* ys, global const int* ns,"
                     " global T* rs, global T* ps, global int* qs) {\n"
                     "  size_t i = get_global_id(0);\n"
                     "  T x = xs[i], y = ys[i], r = 0, p = 0; int n = ns[i], q = 0;\n  switch (w[i]) {\n";
  for (size_t s = 0; s < stmts.size(); ++s) text += "    case " + std::to_string(s) + ": " + stmts[s] + " break;\n";
  text += "  }\n  rs[i] = r; ps[i] = p; qs[i] = q;\n}\n";
  cl_kernel k = kernel(text, "k", (std::string("-DT=") + type).c_str());
  ASSERT_NE(k, nullptr);
  const size_t count = mine.size();
  cl_mem w = buffer(count * 4, which.data()), x = buffer(count * sizeof(T), xs.data()),
         y = buffer(count * sizeof(T), ys.data()), n = buffer(count * 4, ns.data()),
         r = buffer(count * sizeof(T)), p = buffer(count * sizeof(T)), q = buffer(count * 4);
  cl_mem args[] = {w, x, y, n, r, p, q};
  for (cl_uint i = 0; i < 7; ++i) arg(k, i, args[i]);
  ASSERT_EQ(run(k, 1, &count), CL_SUCCESS);
  const std::vector<T> rs = read<T>(r, count), ps = read<T>(p, count);
  const std::vector<int> qs = read<int>(q, count);
  for (size_t i = 0; i < count; ++i) {
    const Case& c = *mine[i];
    std::ostringstream what;
    what << type << ": " << c.stmt << " x=" << std::hexfloat << xs[i] << " y=" << ys[i] << std::defaultfloat
         << " n=" << c.n << " gives r=" << std::hexfloat << rs[i] << " p=" << ps[i] << std::defaultfloat
         << " q=" << qs[i];
    if (c.ref) {
      EXPECT_LE(ulps(rs[i], c.ref(xs[i], ys[i], c.n)), c.bound) << what.str();
    } else {
      EXPECT_TRUE(same(rs[i], static_cast<T>(c.r)) && same(ps[i], static_cast<T>(c.p)) && qs[i] == c.q)
          << what.str() << ", want r=" << std::hexfloat << static_cast<T>(c.r) << " p=" << static_cast<T>(c.p)
          << std::defaultfloat << " q=" << c.q;
    }
  }
}

TEST_F(MathBuiltins, SpecialValuesAndHardCases) {
  const std::vector<Case> cases(std::begin(kCases), std::end(kCases));
  run_cases<float>(cases, "float");
  run_cases<double>(cases, "double");
}

// Double functions over wide ranges against the long double references:
// magnitudes spread evenly over the exponents, with subnormals, and x near
// the integers and half-integers for the pi functions.
TEST_F(MathBuiltins, DoubleWithinBounds) {
  std::vector<Case> cases;
  const int n = 512;
  for (int i = 0; i < n; ++i) {
    const double t = (i + 0.5) / n, frac = std::fmod(t * 97, 1.0);
    const double big = std::ldexp(1 + frac, static_cast<int>(t * 52) - 4) * (i % 2 ? -1 : 1);
    const double near = std::nearbyint(big * 2) / 2 + std::ldexp(frac - 0.5, -20 - (i % 30));
    for (double x : {big, near}) {
      cases.push_back({"r = sinpi(x);", "d", x, 0, 0, 0, 0, 0, sinpi_ref, 4});
      cases.push_back({"r = cospi(x);", "d", x, 0, 0, 0, 0, 0, cospi_ref, 4});
      if (std::fabs(std::fmod(x, 1.0)) != 0.5)  // the poles are exact cases above
        cases.push_back({"r = tanpi(x);", "d", x, 0, 0, 0, 0, 0, tanpi_ref, 6});
    }
    const double any = std::ldexp(1 + frac, static_cast<int>(t * 2098) - 1074) * (i % 3 ? 1 : -1);
    const int root = (i % 2 ? 1 : -1) * (2 + (i * 7919) % (i % 4 ? 15 : 5000));
    cases.push_back({"r = cbrt(x);", "d", any, 0, 0, 0, 0, 0, cbrt_ref, 2});
    cases.push_back({"r = rootn(x, n);", "d", std::fabs(any) * (root % 2 ? (i % 3 ? 1 : -1) : 1), 0, root, 0, 0,
                     0, rootn_ref, 4});
  }
  run_cases<double>(cases, "double");
}

// normalize of vectors whose length overflows or underflows, or with
// infinite elements (which give the direction of those alone).
TEST_F(MathBuiltins, NormalizeScalesFirst) {
  cl_kernel k = kernel(R"CL(
#pragma OPENCL EXTENSION cl_khr_fp64 : enable
kernel void k(global const float2* f, global float2* fo, global const double2* d, global double2* dout) {
  size_t i = get_global_id(0);
  fo[i] = normalize(f[i]);
  dout[i] = normalize(d[i]);
})CL",
                       "k");
  const double in[][2] = {{3e38, -3e38}, {0x1.fffffep127, 0x1.2p126}, {0x1p-149, 0x1p-149}, {-0x1p-149, 0x3p-149},
                          {kInf, 1}, {-kInf, kInf}, {0.0, -0.0}, {kNan, 1}, {3, 4}};
  const double dbig[][2] = {{kMax, kMax}, {kMax, 0x1.8p1000}, {0x1p-1074, 0x1p-1074}, {kInf, 1},
                            {-kInf, kInf}, {0.0, -0.0}, {kNan, 1}, {3, 4}, {0x1p-1074, 0x1.4p-1072}};
  const size_t count = sizeof in / sizeof in[0];
  std::vector<float> fin;
  std::vector<double> din;
  for (size_t i = 0; i < count; ++i) {
    fin.push_back(static_cast<float>(in[i][0]));
    fin.push_back(static_cast<float>(in[i][1]));
    din.push_back(dbig[i][0]);
    din.push_back(dbig[i][1]);
  }
  cl_mem f = buffer(fin.size() * 4, fin.data()), fo = buffer(fin.size() * 4);
  cl_mem d = buffer(din.size() * 8, din.data()), dout = buffer(din.size() * 8);
  arg(k, 0, f);
  arg(k, 1, fo);
  arg(k, 2, d);
  arg(k, 3, dout);
  ASSERT_EQ(run(k, 1, &count), CL_SUCCESS);
  const std::vector<float> fr = read<float>(fo, fin.size());
  const std::vector<double> dr = read<double>(dout, din.size());
  // The expected direction: infinities as +-1 and the rest as 0 when any
  // element is infinite; zero vectors unchanged.
  auto check = [](auto* v, auto* got, double bound, const char* type) {
    long double a = v[0], b = v[1];
    if (std::isinf(a) || std::isinf(b)) {
      a = std::isinf(a) ? std::copysign(1.0L, a) : 0;
      b = std::isinf(b) ? std::copysign(1.0L, b) : 0;
    }
    const bool zero = a == 0 && b == 0;
    for (int j = 0; j < 2; ++j) {
      const long double x = j ? b : a, y = j ? a : b;
      const long double want = zero ? x : std::isnan(a) || std::isnan(b) ? NAN : normalize_ref(x, y, 0);
      EXPECT_LE(ulps(got[j], want), bound)
          << type << " normalize(" << std::hexfloat << v[0] << ", " << v[1] << ")." << j << " = " << got[j];
    }
  };
  for (size_t i = 0; i < count; ++i) {
    check(&fin[2 * i], &fr[2 * i], 4.5, "float2");
    check(&din[2 * i], &dr[2 * i], 4.5, "double2");
  }
}

}  // namespace
}  // namespace emu_test
