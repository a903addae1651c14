// What the device reports of the host it runs on: the processor's clock,
// its last-level cache, and the vector widths of the code made for an
// instruction set.
#pragma once

#include <cstdint>

namespace emu {

// The processor's clock in MHz: the highest frequency cpufreq gives for
// CPU 0, else the highest "cpu MHz" of /proc/cpuinfo, else 0 (unknown).
unsigned host_clock_mhz();

// The largest cache level that holds data (sysfs, else sysconf), in bytes,
// and its line size; a level the system does not describe gives 0.
struct CacheInfo {
  std::uint64_t size = 0;
  unsigned line = 0;
};
CacheInfo host_last_level_cache();

// Vector widths in bytes of the code made for `target` (kTarget*): native,
// what the instruction set holds in one register; preferred, what the code
// generator uses. Integer and floating-point types differ where AVX widens
// floating point only.
struct VectorBytes {
  unsigned native_int, native_fp, preferred_int, preferred_fp;
};
VectorBytes vector_bytes(std::uint32_t target);

}  // namespace emu
