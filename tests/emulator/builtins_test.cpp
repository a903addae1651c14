// The built-in library against host computations: integer functions,
// conversions, relational and geometric functions, half loads and stores,
// and the accuracy of math functions in ULP.
#include "device_client.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace emu_test {
namespace {

using Builtins = Device;

const int kInts[] = {0, 1, -1, 7, -7, 123456, -98765, INT_MAX, INT_MIN, 0x00ffffff, 0x12345678, -0x1000000};
constexpr int kN = sizeof kInts / sizeof kInts[0];

TEST_F(Builtins, IntegerFunctions) {
  cl_kernel k = kernel(R"CL(
kernel void f(global const int* a, global int* out, int n) {
  int i = get_global_id(0);
  int x = a[i], y = a[n - 1 - i];
  uint ux = x, uy = y;
  global int* o = out + i * 16;
  o[0] = mad24(x, y, 3); o[1] = mul24(x, y); o[2] = mul_hi(x, y); o[3] = (int)mul_hi(ux, uy);
  o[4] = rotate(x, y); o[5] = clz(x); o[6] = add_sat(x, y); o[7] = sub_sat(x, y);
  o[8] = (int)abs_diff(x, y); o[9] = popcount(x); o[10] = (int)abs(x); o[11] = hadd(x, y);
  o[12] = rhadd(x, y); o[13] = (int)upsample((short)x, (ushort)y); o[14] = clamp(x, -100, 100);
  o[15] = (int)(upsample(x, uy) >> 16);
})CL",
                       "f");
  cl_mem in = buffer(sizeof kInts, kInts), out = buffer(kN * 16 * 4);
  arg(k, 0, in);
  arg(k, 1, out);
  arg(k, 2, kN);
  const size_t n = kN;
  ASSERT_EQ(run(k, 1, &n), CL_SUCCESS);
  std::vector<int> got = read<int>(out, kN * 16);
  auto sext24 = [](int v) { return static_cast<std::int64_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << 8) >> 8); };
  auto sat = [](std::int64_t v) { return static_cast<int>(std::min<std::int64_t>(INT_MAX, std::max<std::int64_t>(INT_MIN, v))); };
  for (int i = 0; i < kN; ++i) {
    const int x = kInts[i], y = kInts[kN - 1 - i];
    const std::uint32_t ux = x, uy = y;
    const std::uint32_t r = uy % 32;
    const int want[16] = {
        static_cast<int>(static_cast<std::uint32_t>(sext24(x) * sext24(y)) + 3u),
        static_cast<int>(static_cast<std::uint32_t>(sext24(x) * sext24(y))),
        static_cast<int>((std::int64_t(x) * y) >> 32),
        static_cast<int>((std::uint64_t(ux) * uy) >> 32),
        static_cast<int>(r ? (ux << r) | (ux >> (32 - r)) : ux),
        x == 0 ? 32 : __builtin_clz(ux),
        sat(std::int64_t(x) + y),
        sat(std::int64_t(x) - y),
        static_cast<int>(static_cast<std::uint32_t>(std::llabs(std::int64_t(x) - y))),
        __builtin_popcount(ux),
        static_cast<int>(static_cast<std::uint32_t>(std::llabs(std::int64_t(x)))),
        static_cast<int>((std::int64_t(x) + y) >> 1),
        static_cast<int>((std::int64_t(x) + y + 1) >> 1),
        static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(x)) << 16 | static_cast<std::uint16_t>(y)),
        std::min(100, std::max(-100, x)),
        static_cast<int>(static_cast<std::int64_t>((std::uint64_t(ux) << 32) | uy) >> 16),
    };
    for (int j = 0; j < 16; ++j) EXPECT_EQ(got[i * 16 + j], want[j]) << "function " << j << " of " << x << ", " << y;
  }
}

// The vector forms of the integer functions against their scalar forms,
// lane by lane, for every element type and width, over the type's edges and
// those of the 24-bit range.
class IntegerVectors : public Builtins {
 protected:
  template <typename T>
  void vector_forms_match_scalar(const std::string& type);
};

template <typename T>
void IntegerVectors::vector_forms_match_scalar(const std::string& type) {
  std::vector<std::string> fns = {"abs(x)", "abs_diff(x, y)", "hadd(x, y)", "rhadd(x, y)", "max(x, y)", "min(x, y)",
                                  "max(x, k)", "min(x, k)", "clamp(x, min(y, z), max(y, z))",
                                  "clamp(x, min(k, (T)7), max(k, (T)7))", "rotate(x, y)", "mul_hi(x, y)",
                                  "mad_hi(x, y, z)", "add_sat(x, y)", "sub_sat(x, y)", "mad_sat(x, y, z)", "clz(x)",
                                  "popcount(x)"};
  // 24-bit multiplies: operands within the range, where the result is defined.
  if (type == "int" || type == "uint")
    for (const char* f : {"mul24(IN24(x), IN24(y))", "mad24(IN24(x), IN24(y), z)", "mul24(IN24(x), IN24(k))"})
      fns.push_back(f);
  const std::int64_t edges[16] = {0, 1, -1, 2, -2, 7,
                                  static_cast<std::int64_t>(std::numeric_limits<T>::min()),
                                  static_cast<std::int64_t>(std::numeric_limits<T>::max()),
                                  static_cast<std::int64_t>(std::numeric_limits<T>::min() + 1),
                                  static_cast<std::int64_t>(std::numeric_limits<T>::max() - 1),
                                  0x7fffff, -0x800000, 0xffffff, 0x800000, 12345, -54321};
  const int n = 256;
  std::vector<T> a(n), b(n), c(n);
  for (int i = 0; i < n; ++i) {
    a[i] = static_cast<T>(edges[i % 16]);
    b[i] = static_cast<T>(edges[i / 16]);
    c[i] = static_cast<T>(edges[(i * 5 + 3) % 16]);
  }
  const int f_count = static_cast<int>(fns.size());
  for (int width : {2, 3, 4, 8, 16}) {
    const std::string w = std::to_string(width), tn = type + w, u = type[0] == 'u' ? type : "u" + type;
    std::string text = "#define T " + type + "\n#define IN24(v) " +
                       (type == "int" ? "(((v) << 8) >> 8)" : "((v) & 0xffffffu)") + "\nkernel void v(global const T* a, global const T* b, global const T* c,"
                       " global T* vo, global T* so) {\n  size_t i = get_global_id(0);\n  T k = a[i * " + w + "];\n"
                       "  " + tn + " x = vload" + w + "(i, a), y = vload" + w + "(i, b), z = vload" + w + "(i, c);\n";
    for (int f = 0; f < f_count; ++f)
      text += "  vstore" + w + "(as_" + tn + "(" + fns[f] + "), i * " + std::to_string(f_count) + " + " +
              std::to_string(f) + ", vo);\n";
    text += "  for (int j = 0; j < " + w + "; ++j) {\n    T x = a[i * " + w + " + j], y = b[i * " + w +
            " + j], z = c[i * " + w + " + j];\n";
    for (int f = 0; f < f_count; ++f)
      text += "    so[(i * " + std::to_string(f_count) + " + " + std::to_string(f) + ") * " + w + " + j] = (T)(" +
              fns[f] + ");\n";
    text += "  }\n}\n";
    cl_kernel k = kernel(text, "v");
    ASSERT_NE(k, nullptr) << text;
    const size_t items = n / width;
    cl_mem ma = buffer(n * sizeof(T), a.data()), mb = buffer(n * sizeof(T), b.data()),
           mc = buffer(n * sizeof(T), c.data());
    const size_t out = items * f_count * width;
    cl_mem vo = buffer(out * sizeof(T)), so = buffer(out * sizeof(T));
    args(k, ma, mb, mc, vo, so);
    ASSERT_EQ(run(k, 1, &items), CL_SUCCESS);
    const std::vector<T> vec = read<T>(vo, out), sca = read<T>(so, out);
    int wrong = 0;
    for (size_t i = 0; i < out && wrong < 10; ++i) {
      const size_t f = i / width % f_count, item = i / width / f_count, lane = i % width;
      const size_t at = item * width + lane;
      if (vec[i] == sca[i]) continue;
      ++wrong;
      ADD_FAILURE() << type << width << " " << fns[f] << " lane " << lane << " of x=" << +a[at] << " y=" << +b[at]
                    << " z=" << +c[at] << ": vector " << +vec[i] << ", scalar " << +sca[i];
    }
  }
}

TEST_F(IntegerVectors, FormsMatchScalarForms) {
  vector_forms_match_scalar<std::int8_t>("char");
  vector_forms_match_scalar<std::uint8_t>("uchar");
  vector_forms_match_scalar<std::int16_t>("short");
  vector_forms_match_scalar<std::uint16_t>("ushort");
  vector_forms_match_scalar<std::int32_t>("int");
  vector_forms_match_scalar<std::uint32_t>("uint");
  vector_forms_match_scalar<std::int64_t>("long");
  vector_forms_match_scalar<std::uint64_t>("ulong");
}

TEST_F(Builtins, UpsampleVectorFormsMatchScalarForms) {
  // Each lane of each width against the scalar form; a count of mismatches.
  cl_kernel k = kernel(R"CL(
#define UP(H, L, R, N) { \
  H##N h; L##N l; \
  for (int j = 0; j < N; ++j) { h[j] = (H)((x * (j + 1)) ^ y); l[j] = (L)(y - j * x); } \
  R##N r = upsample(h, l); \
  for (int j = 0; j < N; ++j) bad += r[j] != upsample(h[j], l[j]); }
#define UP_ALL(H, L, R) UP(H, L, R, 2) UP(H, L, R, 4) UP(H, L, R, 8) UP(H, L, R, 16)
kernel void u(global const int* in, global int* out) {
  int x = in[get_global_id(0)], y = in[get_global_id(0) + 1], bad = 0;
  UP_ALL(char, uchar, short) UP_ALL(uchar, uchar, ushort) UP_ALL(short, ushort, int)
  UP_ALL(ushort, ushort, uint) UP_ALL(int, uint, long) UP_ALL(uint, uint, ulong)
  out[get_global_id(0)] = bad;
})CL",
                       "u");
  cl_mem in = buffer(sizeof kInts, kInts), out = buffer((kN - 1) * 4);
  arg(k, 0, in);
  arg(k, 1, out);
  const size_t n = kN - 1;
  ASSERT_EQ(run(k, 1, &n), CL_SUCCESS);
  for (int bad : read<int>(out, kN - 1)) EXPECT_EQ(bad, 0);
}

TEST_F(Builtins, ConversionsSaturateAndRound) {
  cl_kernel k = kernel(R"CL(
kernel void c(global const float* f, global int* o, global float* g) {
  int i = get_global_id(0);
  float x = f[i];
  o[i * 8 + 0] = convert_int(x); o[i * 8 + 1] = convert_int_sat(x); o[i * 8 + 2] = convert_int_sat_rte(x);
  o[i * 8 + 3] = convert_int_rtp(x); o[i * 8 + 4] = convert_int_rtn(x);
  o[i * 8 + 5] = convert_uchar_sat(x); o[i * 8 + 6] = convert_char_sat_rtz(x);
  int4 v = convert_int4_sat_rte((float4)(x, -x, x * 2, 0.5f));
  o[i * 8 + 7] = v.y;
  g[i * 4 + 0] = convert_float_rtz(16777217 + i); g[i * 4 + 1] = convert_float_rtp(16777217 + i);
  g[i * 4 + 2] = convert_float_rtn(-16777217 - i); g[i * 4 + 3] = convert_float_rtz(1.0 / 3.0);
})CL",
                       "c");
  const float in[] = {2.5f, -2.5f, 3.7f, -3.7f, 1e10f, -1e10f, NAN, 300.f, -200.f};
  const int n_in = sizeof in / sizeof in[0];
  cl_mem f = buffer(sizeof in, in), o = buffer(n_in * 8 * 4), g = buffer(n_in * 4 * 4);
  arg(k, 0, f);
  arg(k, 1, o);
  arg(k, 2, g);
  const size_t n = n_in;
  ASSERT_EQ(run(k, 1, &n), CL_SUCCESS);
  std::vector<int> got = read<int>(o, n_in * 8);
  auto sat = [](double v, double lo, double hi) { return v != v ? 0 : v < lo ? lo : v > hi ? hi : v; };
  for (int i = 0; i < n_in; ++i) {
    const double x = in[i];
    if (std::fabs(x) < 1e9) {
      EXPECT_EQ(got[i * 8 + 0], int(std::trunc(x))) << x;
      EXPECT_EQ(got[i * 8 + 3], int(std::ceil(x))) << x;
      EXPECT_EQ(got[i * 8 + 4], int(std::floor(x))) << x;
    }
    EXPECT_EQ(got[i * 8 + 1], int(sat(std::trunc(x), INT_MIN, INT_MAX))) << x;
    EXPECT_EQ(got[i * 8 + 2], int(sat(std::nearbyint(x), INT_MIN, INT_MAX))) << x;
    EXPECT_EQ(got[i * 8 + 5], int(sat(std::trunc(x), 0, 255))) << x;
    EXPECT_EQ(got[i * 8 + 6], int(sat(std::trunc(x), -128, 127))) << x;
    EXPECT_EQ(got[i * 8 + 7], int(sat(std::nearbyint(-x), INT_MIN, INT_MAX))) << x;
  }
  std::vector<float> fl = read<float>(g, 4);
  EXPECT_EQ(fl[0], 16777216.f);
  EXPECT_EQ(fl[1], 16777218.f);
  EXPECT_EQ(fl[2], -16777218.f);
  EXPECT_EQ(fl[3], std::nextafter(float(1.0 / 3.0), 0.f) < 1.0 / 3.0 && float(1.0 / 3.0) > 1.0 / 3.0
                       ? std::nextafter(float(1.0 / 3.0), 0.f)
                       : float(1.0 / 3.0));
}

TEST_F(Builtins, RelationalGeometricAndHalf) {
  cl_kernel k = kernel(R"CL(
kernel void r(global int* o, global float* f, global ushort* h) {
  float4 a = (float4)(1.0f, NAN, -3.0f, INFINITY), b = (float4)(2.0f, 1.0f, -3.0f, 0.0f);
  vstore4(isnan(a), 0, o); vstore4(isless(a, b), 1, o); vstore4(isequal(a, b), 2, o);
  o[12] = any(isnan(a)); o[13] = all(isless(a, b)); o[14] = isnan(1.0f); o[15] = signbit(-0.0f);
  vstore4(select((int4)(1, 2, 3, 4), (int4)(5, 6, 7, 8), (int4)(-1, 0, 0x80000000, 1)), 4, o);
  o[20] = bitselect(0x0f0f0f0f, 0x33333333, 0x00ff00ff);
  float3 u = (float3)(1, 2, 3), v = (float3)(4, 5, 6);
  f[0] = dot(u, v); f[1] = length((float2)(3e30f, 4e30f)); f[2] = distance(u, v);
  vstore3(cross(u, v), 1, f); vstore4(normalize((float4)(0, 3, 0, 4)), 2, f);
  f[12] = vload_half(0, (global half*)h + 8);
  float x = 1.0f + 0x1p-11f + 0x1p-13f;  // between two halves, nearer the upper
  vstore_half_rte(x, 0, (global half*)h); vstore_half_rtz(x, 1, (global half*)h);
  vstore_half_rtp(-x, 2, (global half*)h); vstore_half_rtn(-x, 3, (global half*)h);
  vstore_half(70000.0f, 4, (global half*)h); vstore_half_rtz(70000.0f, 5, (global half*)h);
  vstore_half(1e-8f, 6, (global half*)h); vstore_half_rtp(1e-8f, 7, (global half*)h);
  vstore4(shuffle((int8)(10, 11, 12, 13, 14, 15, 16, 17), (uint4)(7, 0, 9, 3)), 0, o + 21);
  vstore2(shuffle2((int2)(1, 2), (int2)(3, 4), (uint2)(3, 6)), 0, o + 25);
})CL",
                       "r");
  cl_mem o = buffer(27 * 4), f = buffer(16 * 4);
  unsigned short halves[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0x3555};
  cl_mem h = buffer(sizeof halves, halves);
  arg(k, 0, o);
  arg(k, 1, f);
  arg(k, 2, h);
  const size_t one = 1;
  ASSERT_EQ(run(k, 1, &one), CL_SUCCESS);
  std::vector<int> ints = read<int>(o, 27);
  const std::vector<int> want = {0, -1, 0, 0, -1, 0, 0, 0, 0, 0, -1, 0, 1, 0, 0, 1, 5, 2, 7, 4,
                                 (0x0f0f0f0f & ~0x00ff00ff) | (0x33333333 & 0x00ff00ff),
                                 17, 10, 11, 13, 4, 3};
  EXPECT_EQ(ints, want);
  std::vector<float> fl = read<float>(f, 13);
  EXPECT_EQ(fl[0], 32.f);
  EXPECT_FLOAT_EQ(fl[1], 5e30f);
  EXPECT_FLOAT_EQ(fl[2], std::sqrt(27.f));
  EXPECT_EQ(fl[3], -3.f);
  EXPECT_EQ(fl[4], 6.f);
  EXPECT_EQ(fl[5], -3.f);
  EXPECT_FLOAT_EQ(fl[9], 0.6f);
  EXPECT_FLOAT_EQ(fl[11], 0.8f);
  EXPECT_FLOAT_EQ(fl[12], 0.33325195f);
  std::vector<unsigned short> hs = read<unsigned short>(h, 8);
  EXPECT_EQ(hs, (std::vector<unsigned short>{0x3c01, 0x3c00, 0xbc00, 0xbc01, 0x7c00, 0x7bff, 0x0000, 0x0001}));
}

// ULP distance of a float result from the exact value (computed in long
// double on the host).
double ulps(float got, long double exact) {
  if (std::isnan(exact)) return std::isnan(got) ? 0 : 1e9;
  if (std::isinf(exact)) return got == exact ? 0 : 1e9;
  const long double a = std::fabs(exact);
  int e = 0;
  std::frexp(static_cast<double>(a), &e);
  const long double ulp = std::ldexp(1.0L, std::max(e - 24, -149));
  return static_cast<double>(std::fabs((long double)got - exact) / ulp);
}

TEST_F(Builtins, MathMeetsTheFullProfileBounds) {
  struct Fn {
    const char* name;
    double bound;
    long double (*exact)(long double, long double);
    float lo, hi;
  } fns[] = {
      {"sin(x)", 4, [](long double x, long double) { return sinl(x); }, -100, 100},
      {"cos(x)", 4, [](long double x, long double) { return cosl(x); }, -100, 100},
      {"tan(x)", 5, [](long double x, long double) { return tanl(x); }, -10, 10},
      {"exp(x)", 3, [](long double x, long double) { return expl(x); }, -80, 80},
      {"exp2(x)", 3, [](long double x, long double) { return exp2l(x); }, -120, 120},
      {"log(x)", 3, [](long double x, long double) { return logl(x); }, 1e-30f, 1e30f},
      {"log10(x)", 3, [](long double x, long double) { return log10l(x); }, 1e-30f, 1e30f},
      {"pow(x, y)", 16, [](long double x, long double y) { return powl(x, y); }, 0.01f, 10},
      {"cbrt(x)", 2, [](long double x, long double) { return cbrtl(x); }, -1e6f, 1e6f},
      {"atan2(x, y)", 6, [](long double x, long double y) { return atan2l(x, y); }, -5, 5},
      {"sinpi(x)", 4, [](long double x, long double) { return sinl(x * 3.141592653589793238462643383279L); }, -3, 3},
      {"sqrt(x)", 3, [](long double x, long double) { return sqrtl(x); }, 0, 1e20f},
      {"x / y", 2.5, [](long double x, long double y) { return x / y; }, -1e6f, 1e6f},
      {"tanh(x)", 5, [](long double x, long double) { return tanhl(x); }, -10, 10},
      {"erf(x)", 16, [](long double x, long double) { return erfl(x); }, -3, 3},
  };
  const int n = 4096;
  std::vector<float> x(n), y(n);
  for (const Fn& fn : fns) {
    for (int i = 0; i < n; ++i) {
      const double t = (i + 0.5) / n;
      x[i] = fn.lo > 0 ? float(fn.lo * std::pow(double(fn.hi) / fn.lo, t)) : float(fn.lo + (fn.hi - fn.lo) * t);
      y[i] = fn.lo > 0 ? float(0.5 + 3 * std::fmod(t * 7, 1.0)) : float(fn.hi - (fn.hi - fn.lo) * std::fmod(t * 5, 1.0)) + 0.25f;
    }
    const std::string text = std::string("kernel void m(global const float* a, global const float* b, global float* o) {"
                                         " size_t i = get_global_id(0); float x = a[i], y = b[i]; o[i] = ") +
                             fn.name + "; }";
    cl_kernel k = kernel(text, "m");
    cl_mem a = buffer(n * 4, x.data()), b = buffer(n * 4, y.data()), o = buffer(n * 4);
    arg(k, 0, a);
    arg(k, 1, b);
    arg(k, 2, o);
    const size_t global = n;
    ASSERT_EQ(run(k, 1, &global), CL_SUCCESS);
    std::vector<float> got = read<float>(o, n);
    double worst = 0;
    int at = 0;
    for (int i = 0; i < n; ++i) {
      const double u = ulps(got[i], fn.exact(x[i], y[i]));
      if (u > worst) worst = u, at = i;
    }
    EXPECT_LE(worst, fn.bound) << fn.name << " at x=" << x[at] << " y=" << y[at] << " gives " << got[at];
  }
}

}  // namespace
}  // namespace emu_test
