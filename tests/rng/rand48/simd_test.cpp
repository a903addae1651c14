// Every SIMD form against the scalar model: unmasked, over every mask of
// its width, on the shared value and on caller arrays, with the standard
// parameters and after lcong48 with random ones.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <random>

#include "support.h"

using namespace r48test;

namespace {

// Seeds the sequence: mode 0 srand48 (standard parameters), mode 1 lcong48
// with random parameters. Returns the model of the shared sequence.
Model start(int mode, std::mt19937_64& rng) {
  if (mode == 0) {
    const long s = static_cast<long>(rng());
    srand48(s);
    return {kStdA, kStdC, uint64_t{static_cast<uint32_t>(s)} << 16 | 0x330E};
  }
  unsigned short p[7];
  for (auto& w : p) w = static_cast<unsigned short>(rng());
  lcong48(p);
  return {load48(p + 3), p[6], load48(p)};
}

class Rand48Form : public testing::TestWithParam<Form> {
 protected:
  void SetUp() override {
    const std::string why = missing(effective_need(GetParam()));
    if (!why.empty()) GTEST_SKIP() << GetParam().name << " skipped: " << why;
  }
  static int modes() { return missing(need_of_level(expected_level())).empty() ? 2 : 1; }
};

using Rand48Unmasked = Rand48Form;
using Rand48Masked = Rand48Form;

TEST_P(Rand48Unmasked, GivesTheNextElements) {
  const Form& f = GetParam();
  std::mt19937_64 rng(1);
  for (int mode = 0; mode < modes(); ++mode) {
    for (int rep = 0; rep < 4; ++rep) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << ", rep " << rep);
      Model shared = start(mode, rng);
      const uint64_t shared_before = shared.x;
      unsigned short s[3];
      store48(s, rng() & kMask48);
      Model m = shared;
      if (uses_array(f.kind)) m.x = load48(s);
      uint64_t out[8];
      f.call(s, 0, false, out);
      for (int j = 0; j < f.width; ++j) EXPECT_EQ(out[j], lane_bits(f.kind, m.next())) << "lane " << j;
      if (uses_array(f.kind)) {
        EXPECT_EQ(load48(s), m.x) << "array holds the last lane";
        EXPECT_EQ(shared_value(), shared_before) << "shared value untouched";
      } else {
        // The scalar functions continue the same stream with the same row.
        EXPECT_EQ(lrand48(), static_cast<long>(m.next() >> 17));
        EXPECT_EQ(shared_value(), m.x);
      }
    }
  }
}

TEST_P(Rand48Masked, OverEveryMask) {
  const Form& f = GetParam();
  std::mt19937_64 rng(2);
  const unsigned lanes = (1u << f.width) - 1;
  for (int mode = 0; mode < modes(); ++mode) {
    for (int variant = 0; variant < 2; ++variant) {
      // Vector masks: all-ones lanes, then top-bit-only lanes (others with
      // every bit but the top one). Bit masks: exact, then with junk above
      // the width (past bit 16 too, which the .b entries drop).
      const bool dirty = f.masking == kVectorMask && variant == 1;
      const unsigned junk = f.masking == kBitMask && variant == 1 ? ~lanes : 0;
      const Model base = start(mode, rng);
      for (unsigned mask = 0; mask <= lanes; ++mask) {
        SCOPED_TRACE(testing::Message() << "mode " << mode << ", variant " << variant << ", mask " << mask);
        Model shared = base;
        shared.x = rng() & kMask48;
        unsigned short s[3];
        store48(s, rng() & kMask48);
        // Put the shared value in place without changing the row in use.
        if (mode == 0) {
          unsigned short v[3];
          store48(v, shared.x);
          seed48(v);
        } else {
          unsigned short p[7];
          store48(p, shared.x);
          store48(p + 3, shared.a);
          p[6] = static_cast<unsigned short>(shared.c);
          lcong48(p);
        }
        Model m = shared;
        if (uses_array(f.kind)) m.x = load48(s);
        uint64_t out[8];
        f.call(s, mask | junk, dirty, out);
        for (int j = 0; j < f.width; ++j) {
          const uint64_t want = (mask >> j) & 1u ? lane_bits(f.kind, m.next()) : 0;
          EXPECT_EQ(out[j], want) << "lane " << j;
        }
        if (uses_array(f.kind)) {
          EXPECT_EQ(load48(s), m.x) << "array advanced by the selected lanes";
          EXPECT_EQ(shared_value(), shared.x);
        } else {
          EXPECT_EQ(shared_value(), m.x) << "shared value advanced by the selected lanes";
        }
      }
    }
  }
}

std::string form_name(const testing::TestParamInfo<Form>& info) { return info.param.name; }
std::vector<Form> forms_where(bool masked) {
  std::vector<Form> v;
  for (const Form& f : all_forms())
    if ((f.masking != kUnmasked) == masked) v.push_back(f);
  return v;
}

INSTANTIATE_TEST_SUITE_P(All, Rand48Unmasked, testing::ValuesIn(forms_where(false)), form_name);
INSTANTIATE_TEST_SUITE_P(All, Rand48Masked, testing::ValuesIn(forms_where(true)), form_name);

// Known answers of the shared stream through the vector forms.
TEST(Rand48Simd, KnownAnswers) {
  srand48(0);
  for (const Form& f : all_forms()) {
    if (std::string(f.name) != "_simd_lrand48_si64x2") continue;
    uint64_t out[2];
    f.call(nullptr, 0, false, out);
    EXPECT_EQ(out[0], 366850414u);
    EXPECT_EQ(out[1], 1610402240u);
    EXPECT_EQ(lrand48(), 206956554);
    return;
  }
  FAIL() << "_simd_lrand48_si64x2 not in the table";
}

// Random mixes of every runnable shared-value form (all widths, masked and
// not) and the scalar functions yield one sequence.
TEST(Rand48Simd, MixedWidthsAndScalarCallsAreOneSequence) {
  std::vector<const Form*> usable;
  for (const Form& f : all_forms())
    if (!uses_array(f.kind) && missing(effective_need(f)).empty()) usable.push_back(&f);
  std::mt19937_64 rng(3);
  const int modes = missing(need_of_level(expected_level())).empty() ? 2 : 1;
  for (int mode = 0; mode < modes; ++mode) {
    Model m = start(mode, rng);
    for (int i = 0; i < 3000; ++i) {
      const size_t pick = rng() % (usable.size() + 3);
      if (pick >= usable.size()) {
        const int which = static_cast<int>(pick - usable.size());
        const long got = which == 0 ? lrand48() : which == 1 ? mrand48() : static_cast<long>(drand48() * 0x1p48);
        const uint64_t v = m.next();
        const long want = which == 0 ? static_cast<long>(v >> 17)
                          : which == 1 ? static_cast<long>(static_cast<int32_t>(static_cast<uint32_t>(v >> 16)))
                                       : static_cast<long>(v);
        ASSERT_EQ(got, want) << "scalar call " << i;
        continue;
      }
      const Form& f = *usable[pick];
      const unsigned mask = f.masking == kUnmasked ? (1u << f.width) - 1 : static_cast<unsigned>(rng()) & ((1u << f.width) - 1);
      uint64_t out[8];
      f.call(nullptr, mask, false, out);
      for (int j = 0; j < f.width; ++j) {
        const uint64_t want = (mask >> j) & 1u ? lane_bits(f.kind, m.next()) : 0;
        ASSERT_EQ(out[j], want) << f.name << " lane " << j << ", call " << i;
      }
    }
  }
}

}  // namespace
