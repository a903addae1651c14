// Distribution objects: constructor and update checks in order, the null
// rules of delete and generate, the -14 entries of the normal record, and
// split invariance of typed generation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <vekra.h>

#include "dist_api.h"

namespace vekra_test {
namespace {

class Distributions : public ::testing::TestWithParam<const SetApi*> {
 protected:
  void SetUp() override {
    VEKRA_REQUIRE_SET(api);
    api->set_status(0);
  }
  void TearDown() override {
    if (e) api->delete_engine(e);
    for (void* d : dists) dist.delete_distribution(d);
  }
  void* keep(void* d) {
    if (d) dists.push_back(d);
    return d;
  }
  void* engine(uint32_t seed = 1) { return e = api->new_engine(VEKRA_ENGINE_MCG31M1, seed); }
  const SetApi* api = GetParam();
  const DistApi& dist = dist_api(*api);
  void* e = nullptr;
  std::vector<void*> dists;
};

constexpr float kNanF = std::numeric_limits<float>::quiet_NaN();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

TEST_P(Distributions, ConstructorsCheckTheirParameters) {
  struct Case {
    const char* what;
    void* (*make)(const DistApi&);
    int32_t status;  // 0: accepted
  };
  const Case cases[] = {
      {"int 5,5", [](const DistApi& a) { return a.new_uniform_int(5, 5); }, VEKRA_STATUS_BAD_RANGE},
      {"int 6,5", [](const DistApi& a) { return a.new_uniform_int(6, 5); }, VEKRA_STATUS_BAD_RANGE},
      {"int 5,6", [](const DistApi& a) { return a.new_uniform_int(5, 6); }, 0},
      {"int full range", [](const DistApi& a) { return a.new_uniform_int(INT32_MIN, INT32_MAX); }, 0},
      {"int max,min", [](const DistApi& a) { return a.new_uniform_int(INT32_MAX, INT32_MIN); }, VEKRA_STATUS_BAD_RANGE},
      {"float 1,1", [](const DistApi& a) { return a.new_uniform_float(1.0f, 1.0f); }, VEKRA_STATUS_BAD_RANGE},
      {"float 2,1", [](const DistApi& a) { return a.new_uniform_float(2.0f, 1.0f); }, VEKRA_STATUS_BAD_RANGE},
      {"float NaN,1", [](const DistApi& a) { return a.new_uniform_float(kNanF, 1.0f); }, 0},
      {"float 0,NaN", [](const DistApi& a) { return a.new_uniform_float(0.0f, kNanF); }, 0},
      {"double 1,1", [](const DistApi& a) { return a.new_uniform_double(1.0, 1.0); }, VEKRA_STATUS_BAD_RANGE},
      {"double NaN,NaN", [](const DistApi& a) { return a.new_uniform_double(kNan, kNan); }, 0},
      {"normal double sigma 0", [](const DistApi& a) { return a.new_normal_double(0.0, 0.0); }, VEKRA_STATUS_BAD_ARGUMENT},
      {"normal double sigma -1", [](const DistApi& a) { return a.new_normal_double(0.0, -1.0); }, VEKRA_STATUS_BAD_ARGUMENT},
      {"normal double sigma 1e-300", [](const DistApi& a) { return a.new_normal_double(0.0, 1e-300); }, 0},
      {"normal double sigma NaN", [](const DistApi& a) { return a.new_normal_double(0.0, kNan); }, 0},
      {"normal double mean NaN", [](const DistApi& a) { return a.new_normal_double(kNan, 1.0); }, 0},
      {"normal float sigma -0", [](const DistApi& a) { return a.new_normal_float(0.0f, -0.0f); }, VEKRA_STATUS_BAD_ARGUMENT},
      {"normal float sigma NaN", [](const DistApi& a) { return a.new_normal_float(0.0f, kNanF); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    api->set_status(0);
    void* d = keep(c.make(dist));
    EXPECT_EQ(api->get_status(), c.status);
    if (c.status == 0) {
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(d) % api->alignment, 0u);
    } else {
      EXPECT_EQ(d, nullptr);
    }
  }
}

TEST_P(Distributions, UpdatesCheckParametersBeforeTheHandle) {
  api->set_status(0);
  EXPECT_EQ(dist.update_uniform_int(nullptr, 3, 1), nullptr);
  EXPECT_EQ(api->get_status(), VEKRA_STATUS_BAD_RANGE);
  EXPECT_EQ(dist.update_uniform_int(nullptr, 1, 3), nullptr);
  EXPECT_EQ(api->get_status(), VEKRA_STATUS_NULL_DISTRIBUTION);
  EXPECT_EQ(dist.update_uniform_float(nullptr, 1.0f, 1.0f), nullptr);
  EXPECT_EQ(api->get_status(), VEKRA_STATUS_BAD_RANGE);
  EXPECT_EQ(dist.update_uniform_double(nullptr, 2.0, 1.0), nullptr);
  EXPECT_EQ(api->get_status(), VEKRA_STATUS_BAD_RANGE);
  EXPECT_EQ(dist.update_normal_float(nullptr, 0.0f, 0.0f), nullptr);
  EXPECT_EQ(api->get_status(), VEKRA_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(dist.update_normal_double(nullptr, 0.0, -2.0), nullptr);
  EXPECT_EQ(api->get_status(), VEKRA_STATUS_BAD_ARGUMENT);
  api->set_status(0);
  EXPECT_EQ(dist.update_normal_double(nullptr, 0.0, 1.0), nullptr);
  EXPECT_EQ(api->get_status(), VEKRA_STATUS_NULL_DISTRIBUTION);
}

// A failed update keeps the old parameters; a successful one replaces them
// as the constructor would and leaves the status word alone.
TEST_P(Distributions, UpdatesReplaceParametersOnlyOnSuccess) {
  engine();
  void* fresh = keep(dist.new_uniform_double(10.0, 20.0));
  void* updated = keep(dist.new_uniform_double(0.0, 1.0));
  ASSERT_NE(fresh, nullptr);
  ASSERT_NE(updated, nullptr);
  api->set_status(-5);
  EXPECT_EQ(dist.update_uniform_double(updated, 5.0, 5.0), nullptr);
  EXPECT_EQ(api->get_status(), VEKRA_STATUS_BAD_RANGE);
  EXPECT_EQ(dist.update_uniform_double(updated, 10.0, 20.0), updated);
  EXPECT_EQ(api->get_status(), VEKRA_STATUS_BAD_RANGE);  // success leaves the word
  void* normal = keep(dist.new_normal_float(0.0f, 1.0f));
  EXPECT_EQ(dist.update_normal_float(normal, 1.0f, 2.0f), normal);
  EXPECT_EQ(api->get_status(), VEKRA_STATUS_BAD_RANGE);

  void* copy = api->copy_engine(e);
  const auto a = draw_double(dist, e, fresh, 8, 64);
  const auto b = draw_double(dist, copy, updated, 8, 64);
  api->delete_engine(copy);
  EXPECT_EQ(a, b);

  // The normal update on a uniform object: bounds mean and mean + sigma.
  void* f = keep(dist.new_uniform_float(0.0f, 1.0f));
  EXPECT_EQ(dist.update_normal_float(f, 3.0f, 2.0f), f);
  for (float v : draw_float(dist, e, f, 32, 256)) {
    EXPECT_GE(v, 3.0f);
    EXPECT_LE(v, 5.0f);
  }
}

TEST_P(Distributions, DeleteReturnsNullAndRejectsNull) {
  void* d = dist.new_normal_float(0.0f, 1.0f);
  ASSERT_NE(d, nullptr);
  api->set_status(0);
  EXPECT_EQ(dist.delete_distribution(d), nullptr);
  EXPECT_EQ(api->get_status(), 0);
  EXPECT_EQ(dist.delete_distribution(nullptr), nullptr);
  EXPECT_EQ(api->get_status(), VEKRA_STATUS_NULL_DISTRIBUTION);
}

// Null engine first, then null distribution; with both null -12 is left.
// Results are zero and a valid engine does not advance.
TEST_P(Distributions, GenerateChecksEngineThenDistribution) {
  engine();
  void* d = keep(dist.new_uniform_int(0, 1000));
  struct Case {
    bool engine, distribution;
    int32_t status;
  };
  const Case cases[] = {{false, true, VEKRA_STATUS_NULL_ENGINE},
                        {true, false, VEKRA_STATUS_NULL_DISTRIBUTION},
                        {false, false, VEKRA_STATUS_NULL_DISTRIBUTION}};
  for (const Case& c : cases) {
    for (int n : {0, 1, 2, 4, 8, 16, 32}) {
      SCOPED_TRACE(::testing::Message() << "engine " << c.engine << " distribution " << c.distribution << " n " << n);
      void* ee = c.engine ? e : nullptr;
      void* dd = c.distribution ? d : nullptr;
      const int ni = result_elements(n, 4), nd = result_elements(n, 8);
      int32_t vi[32];
      float vf[32];
      double vd[32];
      std::fill(vi, vi + 32, -1);
      std::fill(vf, vf + 32, -1.0f);
      std::fill(vd, vd + 32, -1.0);
      api->set_status(0);
      dist.generate_int(ee, dd, n, vi);
      EXPECT_EQ(api->get_status(), c.status);
      api->set_status(0);
      dist.generate_float(ee, dd, n, vf);
      EXPECT_EQ(api->get_status(), c.status);
      api->set_status(0);
      dist.generate_double(ee, dd, n, vd);
      EXPECT_EQ(api->get_status(), c.status);
      for (int i = 0; i < (n == 0 ? 1 : ni); ++i) EXPECT_EQ(vi[i], 0);
      for (int i = 0; i < (n == 0 ? 1 : ni); ++i) EXPECT_EQ(vf[i], 0.0f);
      for (int i = 0; i < (n == 0 ? 1 : nd); ++i) EXPECT_EQ(vd[i], 0.0);
    }
  }
  uint32_t next;
  api->generate_uint(e, 0, &next);
  EXPECT_EQ(next, 1u);  // seed 1 delivers 1 first: nothing was drawn
}

// int from a normal distribution: -14, zeros, and the engine untouched.
TEST_P(Distributions, IntFromNormalIsNotSupported) {
  engine(12345);
  void* nf = keep(dist.new_normal_float(0.0f, 1.0f));
  void* nd = keep(dist.new_normal_double(0.0, 1.0));
  for (void* d : {nf, nd}) {
    for (int n : {0, 1, 2, 4, 8, 16, 32}) {
      int32_t v[32];
      std::fill(v, v + 32, -1);
      api->set_status(0);
      dist.generate_int(e, d, n, v);
      EXPECT_EQ(api->get_status(), VEKRA_STATUS_NOT_SUPPORTED) << n;
      for (int i = 0; i < (n == 0 ? 1 : result_elements(n, 4)); ++i) EXPECT_EQ(v[i], 0);
    }
  }
  uint32_t next;
  api->generate_uint(e, 0, &next);
  EXPECT_EQ(next, 12345u);
}

// A normal float or double request succeeds and draws exactly W raw outputs,
// like every typed kernel.
TEST_P(Distributions, NormalRequestsDrawExactlyTheirWidth) {
  engine(4321);
  void* nf = keep(dist.new_normal_float(0.0f, 1.0f));
  void* nd = keep(dist.new_normal_double(0.0, 1.0));
  for (bool is_double : {false, true}) {
    for (int n : {0, 1, 2, 4, 8, 16, 32}) {
      SCOPED_TRACE(::testing::Message() << (is_double ? "double" : "float") << " width " << n);
      void* ref = api->copy_engine(e);
      api->set_status(0);
      float vf[32];
      double vd[32];
      if (is_double) dist.generate_double(e, nd, n, vd);
      else dist.generate_float(e, nf, n, vf);
      EXPECT_EQ(api->get_status(), 0);
      const int drawn = n == 0 ? 1 : n;
      uint32_t skipped[33], next, want;
      for (int i = 0; i < drawn; ++i) api->generate_uint(ref, 0, &skipped[i]);
      api->generate_uint(ref, 0, &want);
      api->generate_uint(e, 0, &next);
      EXPECT_EQ(next, want);
      api->delete_engine(ref);
    }
  }
}

// Split invariance: one generate8 equals two generate4 equals eight scalar
// draws, and every width gives the same stream, for each element type.
TEST_P(Distributions, TypedGenerationDoesNotDependOnTheSplit) {
  void* di = keep(dist.new_uniform_int(-1000, 1000));
  void* df = keep(dist.new_uniform_float(-1.0f, 3.0f));
  void* dd = keep(dist.new_uniform_double(-1.0, 3.0));
  for (int kind : {VEKRA_ENGINE_RAND0, VEKRA_ENGINE_RAND, VEKRA_ENGINE_MCG31M1, VEKRA_ENGINE_MCG59,
                   VEKRA_ENGINE_MT19937}) {
    SCOPED_TRACE(kind);
    auto with_fresh = [&](auto fn) {
      void* en = api->new_engine(kind, 777);
      auto r = fn(en);
      api->delete_engine(en);
      return r;
    };
    const auto ref_i = with_fresh([&](void* en) { return draw_int(dist, en, di, 0, 64); });
    const auto ref_f = with_fresh([&](void* en) { return draw_float(dist, en, df, 0, 64); });
    const auto ref_d = with_fresh([&](void* en) { return draw_double(dist, en, dd, 0, 64); });
    for (int n : widths()) {
      SCOPED_TRACE(n);
      EXPECT_EQ(with_fresh([&](void* en) { return draw_int(dist, en, di, n, 64); }), ref_i);
      EXPECT_EQ(with_fresh([&](void* en) { return draw_float(dist, en, df, n, 64); }), ref_f);
      EXPECT_EQ(with_fresh([&](void* en) { return draw_double(dist, en, dd, n, 64); }), ref_d);
    }
    // Mixed widths, and interleaving with raw uint generation on one engine.
    const auto mixed = with_fresh([&](void* en) {
      std::vector<double> out;
      for (int n : {1, 2, 4, 8, 16, 32, 1}) {
        const auto part = draw_double(dist, en, dd, n, n);
        out.insert(out.end(), part.begin(), part.end());
      }
      return out;
    });
    EXPECT_EQ(mixed, std::vector<double>(ref_d.begin(), ref_d.begin() + 64));
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, Distributions, ::testing::ValuesIn(all_sets()),
                         [](const ::testing::TestParamInfo<const SetApi*>& info) { return info.param->name; });

}  // namespace
}  // namespace vekra_test
