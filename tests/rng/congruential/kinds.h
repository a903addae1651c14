// The congruential kinds under test and a scalar model of each: the
// recurrence x <- a*x (mod 2^31 - 1, or mod 2^59), one value at a time.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <vekra.h>

#include "set_api.h"

namespace vekra_test {

struct Kind {
  const char* name;
  int kind;     // VEKRA_ENGINE_*
  uint64_t a;   // base multiplier
  bool m59;     // modulus 2^59 (64-bit seeds, ulong output) or 2^31 - 1
  int first;    // a single seed s starts the stream at s * a^first

  static constexpr uint64_t kM31 = 0x7FFFFFFF;
  static constexpr uint64_t kMask59 = (uint64_t(1) << 59) - 1;

  uint64_t mulmod(uint64_t x, uint64_t y) const { return m59 ? (x * y) & kMask59 : x % kM31 * (y % kM31) % kM31; }
  uint64_t pow(uint64_t b, uint64_t n) const {
    uint64_t r = 1;
    while (n) {
      if (n & 1) r = mulmod(r, b);
      b = mulmod(b, b);
      n >>= 1;
    }
    return r;
  }
  // The seed as the constructor reduces it (31-bit kinds take 32-bit seeds).
  uint64_t reduce(uint64_t seed) const { return m59 ? seed & kMask59 : static_cast<uint32_t>(seed) % kM31; }
  // First value delivered by a single-seed engine.
  uint64_t start(uint64_t seed) const {
    const uint64_t s = reduce(seed) ? reduce(seed) : 1;
    return mulmod(s, pow(a, first));
  }
  // count values x, x*b, x*b^2, ...
  std::vector<uint64_t> model(uint64_t x, int count, uint64_t b) const {
    std::vector<uint64_t> v(count);
    for (auto& y : v) {
      y = x;
      x = mulmod(x, b);
    }
    return v;
  }
  std::vector<uint64_t> model(uint64_t x, int count) const { return model(x, count, a); }
};

inline void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }

inline const std::vector<Kind>& congruential_kinds() {
  static const std::vector<Kind> kinds = {
      {"rand0", VEKRA_ENGINE_RAND0, 16807, false, 1},
      {"rand", VEKRA_ENGINE_RAND, 48271, false, 1},
      {"mcg31m1", VEKRA_ENGINE_MCG31M1, 1132489760, false, 0},
      {"mcg59", VEKRA_ENGINE_MCG59, 302875106592253ull, true, 0},
  };
  return kinds;
}

// Names the tests of a TEST_P over (set, kind): "<set>_<kind>".
struct SetKindName {
  template <class Info>
  std::string operator()(const Info& info) const {
    return std::string(std::get<0>(info.param)->name) + "_" + std::get<1>(info.param).name;
  }
};

inline const Kind& kind_by_id(int id) {
  for (const Kind& k : congruential_kinds())
    if (k.kind == id) return k;
  return congruential_kinds().front();
}

// An engine of one kind in one set, deleted at the end of the test.
class KindEngines {
 public:
  KindEngines(const SetApi* api, const Kind& k) : api_(api), k_(k) {}
  ~KindEngines() {
    for (void* e : engines_) api_->delete_engine(e);
  }
  void* keep(void* e) {
    if (e) engines_.push_back(e);
    return e;
  }
  void* make(uint64_t seed) { return keep(api_->new_engine(k_.kind, seed)); }
  // Seeds as the kind's element type (uint32 for the 31-bit kinds).
  void* make_ex(int32_t n, const std::vector<uint64_t>& seeds) {
    if (k_.m59) return keep(api_->new_engine_ex(k_.kind, n, seeds.data()));
    std::vector<uint32_t> s32(seeds.begin(), seeds.end());
    return keep(api_->new_engine_ex(k_.kind, n, s32.data()));
  }
  void* copy(void* e) { return keep(api_->copy_engine(e)); }
  // The next `width` raw values (width 0: the scalar form), through the
  // kind's supported element type.
  std::vector<uint64_t> draw(void* e, int width) const {
    const int n = width == 0 ? 1 : width;
    std::vector<uint64_t> v(n);
    if (k_.m59) {
      uint64_t out[32];
      api_->generate_ulong(e, width, out);
      v.assign(out, out + n);
    } else {
      uint32_t out[32];
      api_->generate_uint(e, width, out);
      v.assign(out, out + n);
    }
    return v;
  }
  std::vector<uint64_t> draw_n(void* e, int count) const {
    std::vector<uint64_t> v;
    while (static_cast<int>(v.size()) < count) {
      auto more = draw(e, count - static_cast<int>(v.size()) >= 32 ? 32 : 0);
      v.insert(v.end(), more.begin(), more.end());
    }
    return v;
  }

 private:
  const SetApi* api_;
  const Kind& k_;
  std::vector<void*> engines_;
};

}  // namespace vekra_test
