// Scalar models of the congruential engines: the recurrence x <- a*x mod m,
// one value at a time, that the vector engines are checked against.
#pragma once

#include <cstdint>

namespace vekra_test {

struct Lcg31 {
  static constexpr uint64_t m = 0x7FFFFFFF;
  uint64_t a;
  uint64_t x;
  uint64_t next() {
    const uint64_t v = x;
    x = x * a % m;
    return v;
  }
};

inline uint64_t powmod31(uint64_t a, uint64_t n) {
  uint64_t r = 1;
  a %= Lcg31::m;
  while (n) {
    if (n & 1) r = r * a % Lcg31::m;
    a = a * a % Lcg31::m;
    n >>= 1;
  }
  return r;
}

}  // namespace vekra_test
