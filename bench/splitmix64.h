// splitmix64, a small 64-bit uniform random bit generator, for the
// benchmarks that feed other generators to the distributions. In an unnamed
// namespace: per-set units compile their own copy, and none of them can
// stand in for another's.
#pragma once

#include <cstdint>

namespace {

struct SplitMix64 {
  using result_type = uint64_t;
  uint64_t x;
  explicit SplitMix64(uint64_t seed = 12345) : x(seed) {}
  static constexpr uint64_t min() { return 0; }
  static constexpr uint64_t max() { return ~0ull; }
  uint64_t operator()() {
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

}  // namespace
