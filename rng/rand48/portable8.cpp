// The 8-lane dispatched names on a processor without the AVX-512 level: the
// same values lane by lane in scalar code. The result still travels in a
// 512-bit register, as the callers (compiled for AVX-512F) expect, so this
// file is compiled with AVX-512F and nothing more.
#include <immintrin.h>

#include "rand48.h"

namespace vekra {
namespace rand48 {
namespace portable {
namespace {

struct Lanes {
  uint64_t y[8];
};

// The lane operations of Forms<O> (rand48.h), one lane at a time.
struct Scalar8 {
  using VI = Lanes;
  static Lanes jump(uint64_t v, const uint64_t* mul, const uint64_t* add) {
    Lanes l;
    for (int j = 0; j < 8; ++j) l.y[j] = (mul[j] * v + add[j]) & kMask48;
    return l;
  }
  static uint64_t last(const Lanes& l) { return l.y[7]; }
  static uint64_t get(const unsigned short* s) { return load48(s); }
  static void put(unsigned short* s, const Lanes& l) { store48(s, l.y[7]); }
};
using F = Forms<Scalar8>;

// Lanes whose bit is clear in keep become zero.
inline __m512d pd(const Lanes& l, unsigned keep = 0xFF) {
  double d[8];
  for (int j = 0; j < 8; ++j) d[j] = (keep >> j) & 1u ? static_cast<double>(static_cast<int64_t>(l.y[j])) * 0x1p-48 : 0.0;
  return _mm512_loadu_pd(d);
}
inline __m512i lr(const Lanes& l, unsigned keep = 0xFF) {
  int64_t v[8];
  for (int j = 0; j < 8; ++j) v[j] = (keep >> j) & 1u ? static_cast<int64_t>(l.y[j] >> 17) : 0;
  return _mm512_loadu_si512(v);
}
inline __m512i mr(const Lanes& l, unsigned keep = 0xFF) {
  int64_t v[8];
  for (int j = 0; j < 8; ++j) v[j] = (keep >> j) & 1u ? static_cast<int32_t>(static_cast<uint32_t>(l.y[j] >> 16)) : 0;
  return _mm512_loadu_si512(v);
}

}  // namespace
}  // namespace portable
}  // namespace rand48
}  // namespace vekra

using namespace vekra::rand48::portable;

#define VEKRA_R48_PORTABLE(R, sh, ar, T, conv)                                                                  \
  R vekra_r48_portable_simd_##sh##_##T##x8(void) { return conv(F::shared()); }                                       \
  R vekra_r48_portable_simd_##ar##_##T##x8(unsigned short s[3]) { return conv(F::array(s)); }                       \
  R vekra_r48_portable_simd_mask_##sh##_##T##x8(unsigned mask) { return conv(F::shared(mask & 0xFFu), mask & 0xFFu); } \
  R vekra_r48_portable_simd_mask_##ar##_##T##x8(unsigned short s[3], unsigned mask) {                            \
    return conv(F::array(s, mask & 0xFFu), mask & 0xFFu);                                                       \
  }

// Hidden: reached only through the resolvers in dispatch.cpp.
extern "C" {
VEKRA_R48_PORTABLE(__m512d, drand48, erand48, pd64, pd)
VEKRA_R48_PORTABLE(__m512i, lrand48, nrand48, si64, lr)
VEKRA_R48_PORTABLE(__m512i, mrand48, jrand48, si64, mr)
}
