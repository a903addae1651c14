// The normal kernels bit for bit against a scalar model of each set's
// operation sequence (normal_model.h), and the published table rows as
// stored: every lane that falls into a listed entry gives exactly what the
// listed coefficients give.
//
// Lanes come from long runs of every engine kind and from chosen raw
// outputs (the first values of multi-seed mcg59 and mcg31m1 engines are
// their seeds) that reach each listed entry, among them the extreme outputs
// that reach float entry 191, wide buckets 0 to 2 and double entries 0 and
// 848. The u of each lane is the one its engine kernel handed over: a
// uniform distribution on [-1, 1) from a copy of the engine sees the same.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <vekra.h>

#include "dist_api.h"
#include "distributions/quantile_tables.h"
#include "normal_model.h"

namespace vekra_test {
namespace {

using namespace vekra::tables;

// The published rows, in stored order, rounded once from their decimals.
struct ListedFloat {
  int entry;
  float c[4];
};
const ListedFloat kListedCubic[] = {
    {0, {0.886453629f, -0.00725821685f, 0.058222048f, -0.00200254866f}},
    {7, {0.94446677f, -0.142561883f, 0.122583635f, -0.0683875084f}},
    {8, {0.958968163f, -0.0837462321f, 0.0361752622f, -0.0114381248f}},
    {191, {3.82483602f, -0.11920058f, 0.0544385351f, -0.033703573f}},
};
struct ListedWide {
  int bucket;
  float q[6];  // q0 (degree 5) .. q5 (constant)
};
const ListedWide kListedWide[] = {
    {0, {0, 0, 0, 0, 0, 3.8325069f}},
    {1, {0, 0, 0, 0, 0, 3.8325069f}},
    {2, {-1.097087e31f, 7.31801188e24f, -2.914683e18f, 1.09689976e12f, -541967.562f, 3.74392152f}},
    {32, {-450736768.0f, 9910978.0f, -130757.164f, 1644.5061f, -27.5710659f, 2.04845381f}},
    {47, {-0.00233981758f, 0.0124123786f, -0.0193563551f, 0.0712981075f, -0.0622578636f, 0.901248217f}},
};
struct ListedDouble {
  int entry;
  double d[4];
};
const ListedDouble kListedDouble[] = {
    {0, {-1.8312137186349692e46, 3.1652257258618396e30, -734713380073534.5, 5.860996832724438}},
    {847, {-0.007981717513428648, 0.232231817839884, -0.007252373696804739, 0.8862835760655767}},
    {848, {0, 0, 0, 0.886226925452758}},
};

TEST(NormalListedRows, AreStoredAsListed) {
  for (const auto& r : kListedCubic)
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(bits_of(kNormalCubicF32[r.entry][k]), bits_of(r.c[k])) << "float entry " << r.entry << " c" << k;
  for (const auto& r : kListedWide)
    for (int n = 0; n < 6; ++n)
      EXPECT_EQ(bits_of(kNormalQuinticF32[n][r.bucket]), bits_of(r.q[n])) << "wide bucket " << r.bucket << " q" << n;
  for (const auto& r : kListedDouble)
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(bits_of(kNormalCubicF64[r.entry][k]), bits_of(r.d[k])) << "double entry " << r.entry << " d" << k;
}

// The committed tables with the listed rows written over them: a model on
// these gives the listed rows' results whatever the committed file holds.
struct ListedTables {
  float cubic[kNormalCubicF32Entries][4];
  float quintic[6][kNormalQuinticF32Buckets];
  double dbl[kNormalCubicF64Entries][4];
  ListedTables() {
    std::memcpy(cubic, kNormalCubicF32, sizeof cubic);
    std::memcpy(quintic, kNormalQuinticF32, sizeof quintic);
    std::memcpy(dbl, kNormalCubicF64, sizeof dbl);
    for (const auto& r : kListedCubic) std::memcpy(cubic[r.entry], r.c, sizeof r.c);
    for (const auto& r : kListedWide)
      for (int n = 0; n < 6; ++n) quintic[n][r.bucket] = r.q[n];
    for (const auto& r : kListedDouble) std::memcpy(dbl[r.entry], r.d, sizeof r.d);
  }
  QuantileTables view() const { return {cubic, quintic, dbl}; }
};

int set_index(const SetApi& api) {
  const std::string n = api.name;
  return n == "sse2" ? 0 : n == "lumoavx2" ? 1 : 2;
}

class NormalModelTest : public ::testing::TestWithParam<const SetApi*> {
 protected:
  void SetUp() override { VEKRA_REQUIRE_SET(api); }

  // Normal and uniform values of the first n outputs of two equal engines.
  template <typename T>
  void lanes(void* e, int n, void* normal, void* uniform, std::vector<T>& z, std::vector<T>& u) {
    void* copy = api->copy_engine(e);
    ASSERT_NE(copy, nullptr);
    std::vector<T> a, b;
    if constexpr (sizeof(T) == 4) {
      a = draw_float(dist, e, normal, 32, n);
      b = draw_float(dist, copy, uniform, 32, n);
    } else {
      a = draw_double(dist, e, normal, 32, n);
      b = draw_double(dist, copy, uniform, 32, n);
    }
    z.insert(z.end(), a.begin(), a.end());
    u.insert(u.end(), b.begin(), b.end());
    api->delete_engine(copy);
  }
  // The first values of engines whose lanes start at the given raw outputs
  // (mcg59 or mcg31m1, multi-seed: each lane delivers its seed first).
  template <typename T>
  void chosen(int kind, std::vector<uint64_t> xs, void* normal, void* uniform, std::vector<T>& z,
              std::vector<T>& u) {
    const int L = api->lanes;
    while (xs.size() % L) xs.push_back(xs.back());
    for (size_t i = 0; i < xs.size(); i += L) {
      void* e = new_engine_at(*api, kind, &xs[i]);
      ASSERT_NE(e, nullptr) << "seed " << xs[i];
      lanes<T>(e, L, normal, uniform, z, u);
      api->delete_engine(e);
    }
  }

  template <typename T>
  void check();

  const SetApi* api = GetParam();
  const DistApi& dist = dist_api(*api);
};

constexpr uint64_t k59 = 1ull << 59;
constexpr uint64_t k31 = (1ull << 31) - 1;

// Raw outputs whose u fall into the listed entries and buckets of every
// table: t = 1 - |u| near 1, near 1/2 from both sides, and the extremes.
std::vector<uint64_t> chosen_mcg59() {
  std::vector<uint64_t> xs;
  const uint64_t half = k59 / 2;  // u = 0
  // u = -1 + x 2^-58: |u| up to 1/16 (entry 0, double 847, bucket 47) and
  // around 1/2 (entries 7 and 8), in steps fine enough for every float.
  for (uint64_t k = 0; k < 4096; ++k) {
    const uint64_t d = (half / 16) * k / 4096 + k;  // |u| from 0 to 1/16
    xs.insert(xs.end(), {half + d, half - d});
    const uint64_t q = half / 2 + (half / 8) * k / 4096 + k;  // |u| from 1/4 to 7/16 and 9/16 to 3/4
    xs.insert(xs.end(), {half + q, half - q});
    const uint64_t p = (half / 16) * 7 + (half / 8) * k / 4096;  // |u| from 7/16 to 9/16
    xs.insert(xs.end(), {half + p, half - p});
  }
  // u = 0 exactly and tiny |u| (float out of range, double entry 848).
  for (uint64_t d : {0ull, 1ull, 2ull, 64ull, 1ull << 20, 1ull << 30, 1ull << 33, 1ull << 34, 1ull << 35})
    xs.insert(xs.end(), {half + d, half - d});
  // |u| = 1 and the largest |u| below it: float t = 2^-24 (entry 191,
  // bucket 1), v = 2^-22 (bucket 2), double t = 2^-53 (entry 0), and the
  // wide buckets near 2^-7.
  for (uint64_t x : {1ull, 2ull, 31ull, 32ull, 33ull, 64ull, 96ull, 1ull << 34, 1ull << 35, 3ull << 34, 1ull << 36,
                     3ull << 35, 1ull << 51, 3ull << 50, 5ull << 49})
    xs.insert(xs.end(), {x, k59 - x});
  return xs;
}

std::vector<uint64_t> chosen_mcg31m1() {
  std::vector<uint64_t> xs;
  for (uint64_t k = 1; k <= 70; ++k) xs.insert(xs.end(), {k, k31 - k});
  for (uint64_t k = 0; k < 2048; ++k) xs.push_back((1ull << 30) + (k << 12) - (1ull << 22));
  return xs;
}

template <typename T>
void NormalModelTest::check() {
  const ListedTables listed;
  const NormalModel model{set_index(*api), listed.view()};
  const char* type = sizeof(T) == 4 ? "float" : "double";
  struct Params {
    double mu, sigma;
  };
  for (const Params p : {Params{0.0, 1.0}, Params{0.25, 1.5}, Params{-3.0, 0.0625}}) {
    void *normal, *uniform;
    if constexpr (sizeof(T) == 4) {
      normal = dist.new_normal_float(float(p.mu), float(p.sigma));
      uniform = dist.new_uniform_float(-1.0f, 1.0f);
    } else {
      normal = dist.new_normal_double(p.mu, p.sigma);
      uniform = dist.new_uniform_double(-1.0, 1.0);
    }
    std::vector<T> z, u;
    for (int kind : {VEKRA_ENGINE_RAND0, VEKRA_ENGINE_RAND, VEKRA_ENGINE_MCG31M1, VEKRA_ENGINE_MCG59,
                     VEKRA_ENGINE_MT19937}) {
      void* e = api->new_engine(kind, 20261224);
      ASSERT_NE(e, nullptr);
      lanes<T>(e, 1 << 14, normal, uniform, z, u);
      api->delete_engine(e);
    }
    chosen<T>(VEKRA_ENGINE_MCG59, chosen_mcg59(), normal, uniform, z, u);
    chosen<T>(VEKRA_ENGINE_MCG31M1, chosen_mcg31m1(), normal, uniform, z, u);

    // Lanes per listed entry (or bucket) reached, and mismatches.
    std::map<std::string, int> reached, differ;
    int bad = 0;
    for (size_t i = 0; i < z.size(); ++i) {
      const T want = model.value(u[i], T(p.mu), T(p.sigma));
      std::string where;
      if constexpr (sizeof(T) == 4) {
        const int e = model.set == 2 ? quintic_bucket(u[i]) : cubic_entry(u[i]);
        for (const auto& r : kListedCubic)
          if (model.set != 2 && e == r.entry) where = "float entry " + std::to_string(e);
        for (const auto& r : kListedWide)
          if (model.set == 2 && e == r.bucket) where = "wide bucket " + std::to_string(e);
      } else {
        const int e = double_entry(u[i]);
        for (const auto& r : kListedDouble)
          if (e == r.entry) where = "double entry " + std::to_string(e);
      }
      if (!where.empty()) ++reached[where];
      if (bits_of(z[i]) == bits_of(want)) continue;
      ++differ[where.empty() ? "unlisted entries" : where];
      if (++bad <= 10)
        ADD_FAILURE() << type << " u = " << std::hexfloat << u[i] << " (" << (where.empty() ? "unlisted" : where)
                      << "), mu " << p.mu << ", sigma " << p.sigma << ": got " << z[i] << ", model " << want;
    }
    for (const auto& [w, n] : differ) ADD_FAILURE() << type << ", " << w << ": " << n << " lanes differ from the model";
    const std::vector<std::string> expected =
        sizeof(T) == 8 ? std::vector<std::string>{"double entry 0", "double entry 847", "double entry 848"}
        : model.set == 2
            // Bucket 1 ([1.5, 2) 2^-23) holds no v: v is a multiple of 2^-23.
            ? std::vector<std::string>{"wide bucket 0", "wide bucket 2", "wide bucket 32", "wide bucket 47"}
            : std::vector<std::string>{"float entry 0", "float entry 7", "float entry 8", "float entry 191"};
    for (const std::string& w : expected) EXPECT_GT(reached[w], 0) << w << " reached by no lane";
    if (p.sigma == 1.0) {
      std::printf("%s %s: %zu lanes;", api->name, type, z.size());
      for (const auto& [w, n] : reached) std::printf(" %s: %d,", w.c_str(), n);
      std::printf("\n");
    }
    dist.delete_distribution(normal);
    dist.delete_distribution(uniform);
  }
}

TEST_P(NormalModelTest, FloatMatchesTheModelAndTheListedRows) { check<float>(); }
TEST_P(NormalModelTest, DoubleMatchesTheModelAndTheListedRows) { check<double>(); }

INSTANTIATE_TEST_SUITE_P(Sets, NormalModelTest, ::testing::ValuesIn(all_sets()),
                         [](const ::testing::TestParamInfo<const SetApi*>& info) { return info.param->name; });

}  // namespace
}  // namespace vekra_test
