// A scalar model of the uniform kernels: what every set must return for a
// raw engine output x, bit for bit. The sse2 set multiplies and then adds
// (two roundings); the wider sets use one fused multiply-add.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include <vekra.h>

namespace vekra_test {

// An engine kind as the distributions see it: its scales and how a raw
// output becomes the float and double the engine's uniform kernels use.
struct KindModel {
  const char* name;
  int kind;
  float float_scale;
  double double_scale;
  bool raw64;  // raw outputs are read with generate_ulong (mcg59)
};

inline const KindModel kKinds[] = {
    {"rand0", VEKRA_ENGINE_RAND0, 0x1p-31f, 0x1.00000002p-31, false},
    {"rand", VEKRA_ENGINE_RAND, 0x1p-31f, 0x1.00000002p-31, false},
    {"mcg31m1", VEKRA_ENGINE_MCG31M1, 0x1p-31f, 0x1.00000002p-31, false},
    {"mcg59", VEKRA_ENGINE_MCG59, 0x1p-59f, 0x1p-59, true},
    {"mt19937", VEKRA_ENGINE_MT19937, 0x1p-32f, 0x1p-32, false},
};

struct UniformModel {
  const KindModel& kind;
  bool fused;  // every set but sse2
  bool direct_unsigned;  // lumoavx512: one-step unsigned conversion (mt19937)

  double to_double(uint64_t x) const { return static_cast<double>(x); }  // exact, or nearest for mcg59
  float to_float(uint64_t x) const {
    if (kind.kind == VEKRA_ENGINE_MT19937 && !direct_unsigned) {
      // Signed conversion, then 2^32 added back when the top bit is set.
      float f = static_cast<float>(static_cast<int32_t>(static_cast<uint32_t>(x)));
      if (x >> 31) f = f + 4294967296.0f;
      return f;
    }
    return static_cast<float>(to_double(x));
  }
  float map_float(float a, float w, uint64_t x) const {
    const float c = w * kind.float_scale;
    const float xf = to_float(x);
    if (fused) return std::fma(c, xf, a);
    const float p = c * xf;
    return p + a;
  }
  double map_double(double a, double w, uint64_t x) const {
    const double c = w * kind.double_scale;
    const double xd = to_double(x);
    if (fused) return std::fma(c, xd, a);
    const double p = c * xd;
    return p + a;
  }
  int32_t map_int(int32_t a, int32_t b, uint64_t x) const {
    const double da = a;
    return static_cast<int32_t>(std::floor(map_double(da, static_cast<double>(b) - da, x)));
  }
};

template <typename T>
inline bool same_bits(T a, T b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace vekra_test
