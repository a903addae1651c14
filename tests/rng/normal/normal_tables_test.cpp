// The committed quantile tables keep their layout's promises: the constant
// term of every entry is P at the entry's expansion point (the midpoint of a
// cubic entry, the start of a quintic bucket) to within 2e-7 relative in the
// float tables and 1e-8 in the double table, published rows included; the
// entry for t = 1 is P(1) alone. (The published rows as stored, and the
// results they give, are normal_model_test's.)
#include <gtest/gtest.h>

#include <cmath>

#include "distributions/quantile_tables.h"
#include "normal_quantile.h"

namespace {

using namespace vekra::tables;
using vekra_tools::ratio;

TEST(QuantileTables, ConstantTermsAreThePAtTheExpansionPoints) {
  for (int i = 0; i < kNormalCubicF32Entries; ++i) {
    const int e = (1015 - i) / 8, k = (1015 - i) % 8;
    const long double mid = std::ldexp(1.0L, e - 127) * (1 + k / 8.0L + 1 / 16.0L);
    EXPECT_NEAR(kNormalCubicF32[i][0] / ratio(mid).p, 1, 2e-7) << "float entry " << i;
  }
  // Buckets 0 and 1 meet only v = 0 and 2^-23: P there is P(v = 2^-23).
  EXPECT_NEAR(kNormalQuinticF32[5][0] / ratio(0x1p-24L).p, 1, 2e-7) << "wide bucket 0";
  for (int j = 2; j < kNormalQuinticF32Buckets; ++j) {
    const int e = j / 2 + 104, b = j % 2;
    const long double start = std::ldexp(1.0L, e - 127) * (1 + b / 2.0L);
    EXPECT_NEAR(kNormalQuinticF32[5][j] / ratio(start / 2).p, 1, 2e-7) << "wide bucket " << j;
  }
  for (int i = 0; i < kNormalCubicF64Entries - 1; ++i) {
    const int E = i / 16 + 970, M = i % 16;
    const long double mid = std::ldexp(1.0L, E - 1023) * (1 + M / 16.0L + 1 / 32.0L);
    EXPECT_NEAR(kNormalCubicF64[i][3] / ratio(mid).p, 1, 1e-8) << "double entry " << i;
  }
  EXPECT_EQ(kNormalCubicF64[848][3], 0.886226925452758);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(kNormalCubicF64[848][k], 0.0);
}

}  // namespace
