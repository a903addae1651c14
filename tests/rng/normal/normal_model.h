// A scalar model of the normal kernels: what each set returns for the u its
// engine kernel handed over, bit for bit, given the three quantile tables.
// sse2 rounds every multiply and add; lumoavx2 fuses each Horner step and
// the final multiply-add; lumoavx512 evaluates its float values from the
// quintic table, each step fused. Written with explicit std::fma (compile
// with -ffp-contract=off).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace vekra_test {

inline uint32_t bits_of(float x) {
  uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}
inline uint64_t bits_of(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}
inline float float_of(uint32_t b) {
  float x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}
inline double double_of(uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

struct QuantileTables {
  const float (*cubic)[4];       // 192 x {c0, c1, c2, c3}
  const float (*quintic)[48];    // 6 rows q0 .. q5
  const double (*dbl)[4];        // 849 x {d0, d1, d2, d3}
};

// The float cubic entry of u (0 for the lanes out of range).
inline int cubic_entry(float u) {
  const float t = 1.0f - std::fabs(u);
  const uint32_t ba = bits_of(std::fabs(u));
  return ba > 0x33800000u && ba < 0x3F800000u ? 1015 - static_cast<int>(bits_of(t) >> 20) : 0;
}
// The quintic bucket of u, and r = v - h.
inline int quintic_bucket(float u, float* r = nullptr) {
  const float v = std::fma(-2.0f, std::fabs(u), 2.0f);
  float h = float_of(bits_of(std::fmin(v, 1.5f)) & 0x3FC00000u);
  h = std::fmax(h, 0x1p-23f);
  if (r) *r = v - h;
  return static_cast<int>(bits_of(h) >> 22) - 208;
}
// The double entry of u, and r = t - t_mid.
inline int double_entry(double u, double* r = nullptr) {
  const double t = 1.0 - std::fmin(std::fabs(u), 0x1.fffffffffffffp-1);
  const uint64_t h = bits_of(t) & 0x3FFF000000000000ull;
  if (r) *r = t - double_of(h | 0x0000800000000000ull);
  return static_cast<int>(h >> 48) - 0x3CA0;
}

struct NormalModel {
  int set;  // 0 sse2, 1 lumoavx2, 2 lumoavx512
  QuantileTables tab;

  float value(float u, float mu, float sigma) const {
    const float sig = sigma * 0x1.6a09e6p0f;
    float p;
    if (set == 2) {
      float r;
      const int j = quintic_bucket(u, &r);
      p = std::fma(tab.quintic[0][j], r, tab.quintic[1][j]);
      for (int n = 2; n < 6; ++n) p = std::fma(p, r, tab.quintic[n][j]);
      return std::fma(p * u, sig, mu);
    }
    const int i = cubic_entry(u);
    const float* c = tab.cubic[i];
    const float t = 1.0f - std::fabs(u);
    const float m = float_of((bits_of(t) & 0x000FFFFFu) | 0x3F800000u) - 1.0625f;
    if (set == 1) {
      p = std::fma(std::fma(std::fma(c[3], m, c[2]), m, c[1]), m, c[0]);
      return std::fma(p * u, sig, mu);
    }
    p = c[3] * m;
    p = p + c[2];
    p = p * m;
    p = p + c[1];
    p = p * m;
    p = p + c[0];
    const float z = p * u;
    const float zs = z * sig;
    return zs + mu;
  }

  double value(double u, double mu, double sigma) const {
    const double sig = sigma * 0x1.6a09e667f3bcdp0;
    double r;
    const double* d = tab.dbl[double_entry(u, &r)];
    if (set != 0) {
      const double p = std::fma(std::fma(std::fma(d[0], r, d[1]), r, d[2]), r, d[3]);
      return std::fma(p * u, sig, mu);
    }
    double p = d[0] * r;
    p = p + d[1];
    p = p * r;
    p = p + d[2];
    p = p * r;
    p = p + d[3];
    const double z = p * u;
    const double zs = z * sig;
    return zs + mu;
  }
};

}  // namespace vekra_test
