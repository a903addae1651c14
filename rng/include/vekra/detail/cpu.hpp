// vekra/detail/cpu.hpp - the CPU query behind vekra::supported_sets() (part
// of vekra.hpp; include that instead). Compiled for the x86-64 baseline in
// every unit.
#ifndef VEKRA_DETAIL_CPU_HPP
#define VEKRA_DETAIL_CPU_HPP

#ifndef VEKRA_HPP
#error "include <vekra.hpp>, not vekra/detail/cpu.hpp"
#endif

#include <cpuid.h>

#include <cstdint>

namespace vekra {
namespace base_detail {

VEKRA_HPP_BASELINE inline uint64_t xcr0() noexcept {
  uint32_t lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

// Bit (1 << set_id) for every set the processor and the operating system
// support: the instructions from cpuid, the register state the OS saves
// from xgetbv.
VEKRA_HPP_BASELINE inline unsigned query_sets() noexcept {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
  const bool sse2 = d & (1u << 26), sse3 = c & 1u, ssse3 = c & (1u << 9);
  const bool fma = c & (1u << 12), osxsave = c & (1u << 27), avx = c & (1u << 28);
  unsigned sets = (sse2 && sse3 && ssse3) ? 1u : 0u;
  if (!sets || !osxsave || !avx) return sets;
  const uint64_t os = xcr0();
  const bool ymm = (os & 0x6) == 0x6, zmm = (os & 0xE6) == 0xE6;
  unsigned a7 = 0, b7 = 0, c7 = 0, d7 = 0;
  if (__get_cpuid_max(0, nullptr) >= 7) __cpuid_count(7, 0, a7, b7, c7, d7);
  const bool avx2 = b7 & (1u << 5), bmi2 = b7 & (1u << 8);
  const bool f = b7 & (1u << 16), dq = b7 & (1u << 17), bw = b7 & (1u << 30), vl = b7 & (1u << 31);
  if (ymm && avx2 && fma && bmi2) {
    sets |= 2u;
    if (zmm && f && dq && bw && vl) sets |= 4u;
  }
  return sets;
}

}  // namespace base_detail
}  // namespace vekra

#endif  // VEKRA_DETAIL_CPU_HPP
