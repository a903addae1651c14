// Test support: the scalar model of the sequence, access to the shared
// value, and the processor level the program's dispatched names bind to.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "forms.h"

namespace r48test {

constexpr uint64_t kMask48 = (uint64_t{1} << 48) - 1;
constexpr uint64_t kStdA = 0x5DEECE66D, kStdC = 0xB;

// X' = (a X + c) mod 2^48.
struct Model {
  uint64_t a = kStdA, c = kStdC, x = 0;
  uint64_t next() { return x = (a * x + c) & kMask48; }
};

inline uint64_t load48(const unsigned short* s) {
  return uint64_t{s[0]} | uint64_t{s[1]} << 16 | uint64_t{s[2]} << 32;
}
inline void store48(unsigned short* s, uint64_t v) {
  s[0] = static_cast<unsigned short>(v);
  s[1] = static_cast<unsigned short>(v >> 16);
  s[2] = static_cast<unsigned short>(v >> 32);
}

// The lane bits a form of kind k returns for the element v.
inline uint64_t lane_bits(Kind k, uint64_t v) {
  switch (k) {
    case kDrand:
    case kErand: {
      const double d = static_cast<double>(v) * 0x1p-48;
      uint64_t b;
      std::memcpy(&b, &d, sizeof b);
      return b;
    }
    case kLrand:
    case kNrand: return v >> 17;
    default: return static_cast<uint64_t>(int64_t{static_cast<int32_t>(static_cast<uint32_t>(v >> 16))});
  }
}

// The shared value. Goes through seed48, which also selects the standard
// parameters: read it only at the end of a check.
inline uint64_t shared_value() {
  unsigned short zero[3] = {0, 0, 0};
  return load48(seed48(zero));
}

// The level the dispatched names are bound to: the simulated processor's,
// or what this processor offers.
inline int expected_level() {
#ifdef VEKRA_SIM_LEVEL
  return VEKRA_SIM_LEVEL;
#else
  return missing(kNeedAvx512).empty() ? 3 : missing(kNeedAvx2).empty() ? 2 : missing(kNeedAvx).empty() ? 1 : 0;
#endif
}
inline Need need_of_level(int level) { return static_cast<Need>(level); }

// What running the form needs, with the implementation it is bound to.
inline Need effective_need(const Form& f) {
  Need n = f.need;
  if (f.dispatch == kDispatched4 && expected_level() >= 2) n = kNeedAvx2;
  return n;
}

}  // namespace r48test

// lcong48 runs the implementation of the bound level.
#define R48_REQUIRE_LCONG48()                                                          \
  do {                                                                                 \
    const std::string why_ = ::r48test::missing(::r48test::need_of_level(::r48test::expected_level())); \
    if (!why_.empty()) GTEST_SKIP() << "lcong48 is bound to a level this CPU cannot run: " << why_; \
  } while (0)
