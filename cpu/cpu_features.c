/* Processor-feature query: cpuid for what the processor implements, XGETBV
 * for the register state the operating system saves. A vector feature is
 * reported only when both hold, so that code using it can actually run. */
#include "vekra_cpu_features.h"

#include <cpuid.h>

#define EXPORT __attribute__((visibility("default")))

EXPORT uint64_t __orvel_cpu_feature_indicator_x = 0;

/* XCR0 bits: SSE and AVX (YMM upper halves) state; AVX-512 opmask, ZMM upper
 * halves of registers 0-15 and registers 16-31. */
#define XCR0_YMM 0x6u
#define XCR0_ZMM 0xE6u

static uint64_t read_xcr0(void) {
  uint32_t lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return ((uint64_t)hi << 32) | lo;
}

#define BIT(reg, n) (((reg) >> (n)) & 1u)

static uint64_t detect(void) {
  uint64_t w = VEKRA_CPU_INITIALIZED;
  unsigned a, b, c, d;
  const unsigned max_leaf = __get_cpuid_max(0, 0);
  if (max_leaf < 1) return w;
  __cpuid(1, a, b, c, d);
  const unsigned c1 = c, d1 = d;
  if (BIT(d1, 0)) w |= VEKRA_CPU_X87;
  if (BIT(d1, 15)) w |= VEKRA_CPU_CMOV;
  if (BIT(d1, 23)) w |= VEKRA_CPU_MMX;
  if (BIT(d1, 25)) w |= VEKRA_CPU_SSE;
  if (BIT(d1, 26)) w |= VEKRA_CPU_SSE2;
  if (BIT(c1, 0)) w |= VEKRA_CPU_SSE3;
  if (BIT(c1, 9)) w |= VEKRA_CPU_SSSE3;
  if (BIT(c1, 19)) w |= VEKRA_CPU_SSE4_1;
  if (BIT(c1, 20)) w |= VEKRA_CPU_SSE4_2;
  if (BIT(c1, 23)) w |= VEKRA_CPU_POPCNT;
  if (BIT(c1, 22)) w |= VEKRA_CPU_MOVBE;

  const uint64_t xcr0 = BIT(c1, 27) ? read_xcr0() : 0; /* OSXSAVE */
  const int ymm = (xcr0 & XCR0_YMM) == XCR0_YMM;
  const int zmm = (xcr0 & XCR0_ZMM) == XCR0_ZMM;
  if (ymm) {
    if (BIT(c1, 28)) w |= VEKRA_CPU_AVX;
    if (BIT(c1, 29)) w |= VEKRA_CPU_F16C;
    if (BIT(c1, 12)) w |= VEKRA_CPU_FMA;
  }
  if (max_leaf >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    if (BIT(b, 3)) w |= VEKRA_CPU_BMI;
    if (BIT(b, 8)) w |= VEKRA_CPU_BMI2;
    if (ymm && BIT(b, 5)) w |= VEKRA_CPU_AVX2;
    if (zmm) {
      if (BIT(b, 16)) w |= VEKRA_CPU_AVX512F;
      if (BIT(b, 17)) w |= VEKRA_CPU_AVX512DQ;
      if (BIT(b, 30)) w |= VEKRA_CPU_AVX512BW;
      if (BIT(b, 31)) w |= VEKRA_CPU_AVX512VL;
    }
  }
  if (__get_cpuid_max(0x80000000u, 0) >= 0x80000001u) {
    __cpuid(0x80000001u, a, b, c, d);
    if (BIT(c, 5)) w |= VEKRA_CPU_LZCNT;
  }
  return w;
}

EXPORT void __orvel_cpu_features_init_x(void) {
  /* One store of the finished word: readers see zero or the whole word. */
  __atomic_store_n(&__orvel_cpu_feature_indicator_x, detect(), __ATOMIC_RELAXED);
}
