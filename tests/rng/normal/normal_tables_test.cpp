// The committed quantile tables against the rows published with the method:
// the rows fixed by construction match, and the expansion-point terms of the
// others (P and its derivative there) agree to the precision of the published
// rows, whose own linear terms come from a fit and differ from dP by up to
// 2e-6 (cubic) and 5e-5 (quintic) relative. The higher terms come from a
// different fit and are not compared.
#include <gtest/gtest.h>

#include <cmath>

#include "distributions/quantile_tables.h"

namespace {

using namespace vekra::tables;

TEST(QuantileTables, FixedRowsAreExact) {
  for (int j : {0, 1}) {
    for (int n = 0; n < 5; ++n) EXPECT_EQ(kNormalQuinticF32[n][j], 0.0f) << "bucket " << j << " q" << n;
    // P(v = 2^-23) = 3.83250708..., rounded (the published 3.8325069 is one ulp below).
    EXPECT_EQ(kNormalQuinticF32[5][j], 3.8325071f) << "bucket " << j;
  }
  EXPECT_EQ(kNormalCubicF64[848][0], 0.0);
  EXPECT_EQ(kNormalCubicF64[848][1], 0.0);
  EXPECT_EQ(kNormalCubicF64[848][2], 0.0);
  EXPECT_EQ(kNormalCubicF64[848][3], 0.886226925452758);
}

TEST(QuantileTables, ExpansionTermsMatchThePublishedRows) {
  struct Row {
    const char* table;
    int entry;
    double p, dp;     // published constant and linear term
    double got_p, got_dp;
    double tol_p, tol_dp;  // relative
  };
  const Row rows[] = {
      {"float", 0, 0.886453629, -0.00725821685, kNormalCubicF32[0][0], kNormalCubicF32[0][1], 2e-7, 2e-6},
      {"float", 7, 0.94446677, -0.142561883, kNormalCubicF32[7][0], kNormalCubicF32[7][1], 2e-7, 2e-6},
      {"float", 8, 0.958968163, -0.0837462321, kNormalCubicF32[8][0], kNormalCubicF32[8][1], 2e-7, 2e-6},
      {"float", 191, 3.82483602, -0.11920058, kNormalCubicF32[191][0], kNormalCubicF32[191][1], 2e-7, 2e-6},
      {"wide", 2, 3.74392152, -541967.562, kNormalQuinticF32[5][2], kNormalQuinticF32[4][2], 2e-7, 1e-4},
      {"wide", 32, 2.04845381, -27.5710659, kNormalQuinticF32[5][32], kNormalQuinticF32[4][32], 2e-7, 1e-4},
      {"wide", 47, 0.901248217, -0.0622578636, kNormalQuinticF32[5][47], kNormalQuinticF32[4][47], 2e-7, 1e-4},
      {"double", 0, 5.860996832724438, -734713380073534.5, kNormalCubicF64[0][3], kNormalCubicF64[0][2], 1e-8, 2e-7},
      {"double", 847, 0.8862835760655767, -0.007252373696804739, kNormalCubicF64[847][3], kNormalCubicF64[847][2],
       1e-8, 2e-7},
  };
  for (const Row& r : rows) {
    EXPECT_NEAR(r.got_p, r.p, r.tol_p * std::fabs(r.p)) << r.table << " entry " << r.entry;
    EXPECT_NEAR(r.got_dp, r.dp, r.tol_dp * std::fabs(r.dp)) << r.table << " entry " << r.entry;
  }
}

}  // namespace
