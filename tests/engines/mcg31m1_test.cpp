// mcg31m1 in every set: known answers, the one-stream rule, the seeding
// rules, skip-ahead, leapfrog and copy, checked against the scalar model.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <vekra.h>

#include "engine_fixture.h"
#include "scalar_model.h"

namespace vekra_test {
namespace {

constexpr uint64_t kA = 1132489760;
class Mcg31m1 : public EngineFixture<VEKRA_ENGINE_MCG31M1> {
 protected:
  std::vector<uint32_t> draw_n(void* e, int count) {
    std::vector<uint32_t> v;
    while (static_cast<int>(v.size()) < count) {
      auto more = draw(e, count - static_cast<int>(v.size()) >= 32 ? 32 : 0);
      v.insert(v.end(), more.begin(), more.end());
    }
    return v;
  }
  static std::vector<uint32_t> model(uint64_t first, int count, uint64_t a = kA) {
    Lcg31 g{a, first};
    std::vector<uint32_t> v(count);
    for (auto& x : v) x = static_cast<uint32_t>(g.next());
    return v;
  }
};

TEST_P(Mcg31m1, KnownAnswers) {
  struct Case {
    uint32_t seed;
    std::vector<uint32_t> first;
  };
  const Case cases[] = {
      {0, {1, 1132489760, 826537482, 289798557}},
      {1, {1, 1132489760, 826537482, 289798557}},
      {2147483647, {1, 1132489760, 826537482, 289798557}},
      {4294967295u, {1, 1132489760, 826537482, 289798557}},
      {12345, {12345, 467545230, 910408393, 2002913910}},
  };
  for (const Case& c : cases) {
    void* e = make(c.seed);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(draw(e, 4), c.first) << "seed " << c.seed;
  }
  void* e = make(1);
  EXPECT_EQ(draw_n(e, 10000).back(), 378057968u);
  EXPECT_EQ(api->get_status(), 0);
}

TEST_P(Mcg31m1, OneStreamWhateverTheSplit) {
  std::mt19937 pick(GetParam()->lanes);
  for (int round = 0; round < 20; ++round) {
    const uint32_t seed = static_cast<uint32_t>(pick());
    void* e = make(seed);
    const uint64_t s = seed % Lcg31::m ? seed % Lcg31::m : 1;
    std::vector<uint32_t> got;
    while (got.size() < 2000) {
      auto v = draw(e, kWidths[pick() % 7]);
      got.insert(got.end(), v.begin(), v.end());
    }
    EXPECT_EQ(got, model(s, static_cast<int>(got.size()))) << "seed " << seed;
  }
}

TEST_P(Mcg31m1, EveryWidthEqualsSingleDraws) {
  for (int width : kWidths) {
    void* wide = make(777);
    void* single = make(777);
    for (int rep = 0; rep < 3; ++rep) {
      std::vector<uint32_t> one;
      for (int i = 0; i < (width ? width : 1); ++i) one.push_back(draw(single, 0)[0]);
      EXPECT_EQ(draw(wide, width), one) << "width " << width;
    }
  }
}

TEST_P(Mcg31m1, MultiSeedLanes) {
  const int L = api->lanes;
  // Seeds past the first L are never read; a lane seed is reduced mod m.
  std::vector<uint32_t> seeds = {5, 7, 11, 13, 17, 19, 23, 4294967295u, 0, 0};
  void* e = make_ex(L + 2, seeds.data());
  ASSERT_NE(e, nullptr);
  // Stream: y_(L*t + i) = lane_i * a^(L*t).
  std::vector<uint32_t> expect;
  for (int t = 0; t < 64 / L; ++t)
    for (int i = 0; i < L; ++i)
      expect.push_back(static_cast<uint32_t>(seeds[i] % Lcg31::m * powmod31(kA, uint64_t(L) * t) % Lcg31::m));
  std::vector<uint32_t> got;
  std::mt19937 pick(5);
  while (got.size() < expect.size()) {
    auto v = draw(e, kWidths[pick() % 7]);
    got.insert(got.end(), v.begin(), v.end());
  }
  got.resize(expect.size());
  EXPECT_EQ(got, expect);
  if (L == 2) {  // the two-seed example: 5, 7, 5a^2, 7a^2
    const uint32_t two[] = {5, 7};
    void* f = make_ex(2, two);
    const uint64_t a2 = 826537482;  // a^2 mod m
    EXPECT_EQ(draw(f, 4), (std::vector<uint32_t>{5, 7, uint32_t(5 * a2 % Lcg31::m), uint32_t(7 * a2 % Lcg31::m)}));
  }
  EXPECT_EQ(api->get_status(), 0);
}

TEST_P(Mcg31m1, ConstructionFailures) {
  const int L = api->lanes;
  const uint32_t seeds[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    int32_t n;
    const uint32_t* seeds;
    int32_t status;
  };
  std::vector<Case> cases = {
      {-1, seeds, VEKRA_STATUS_BAD_SEED_COUNT},
      {-1, nullptr, VEKRA_STATUS_BAD_SEED_COUNT},  // count checked before the pointer
      {0, nullptr, VEKRA_STATUS_BAD_ARGUMENT},
      {1, nullptr, VEKRA_STATUS_BAD_ARGUMENT},
  };
  for (int n = 2; n < L; ++n) cases.push_back({n, seeds, VEKRA_STATUS_BAD_SEED_COUNT});
  for (const Case& c : cases) {
    api->set_status(0);
    EXPECT_EQ(make_ex(c.n, c.seeds), nullptr) << "n " << c.n;
    EXPECT_EQ(api->get_status(), c.status) << "n " << c.n;
  }
  // A lane seed that reduces to 0 fails, whichever lane holds it.
  for (int lane = 0; lane < L; ++lane) {
    for (uint32_t zero : {0u, 2147483647u}) {
      uint32_t s[8] = {1, 2, 3, 4, 5, 6, 7, 8};
      s[lane] = zero;
      api->set_status(0);
      EXPECT_EQ(make_ex(L, s), nullptr);
      EXPECT_EQ(api->get_status(), VEKRA_STATUS_BAD_ARGUMENT);
    }
  }
  // Counts 0 and 1 always take the single-seed rule; n = 0 reads nothing.
  api->set_status(0);
  const uint32_t dummy = 99;
  EXPECT_EQ(draw(make_ex(0, &dummy), 8), model(1, 8));
  EXPECT_EQ(draw(make_ex(1, &dummy), 8), model(99, 8));
  EXPECT_EQ(api->get_status(), 0);
}

TEST_P(Mcg31m1, SkipAhead) {
  const int64_t counts[] = {0, 1, 2, 7, 31, 1000, 123456789, int64_t(1) << 40, (int64_t(1) << 62) + 12345,
                            INT64_MAX};
  for (int64_t n : counts) {
    void* e = make(4242);
    draw(e, 4);  // the stream counts from the current first value
    const uint64_t here = 4242ull * powmod31(kA, 4) % Lcg31::m;
    EXPECT_EQ(api->skipahead_engine(e, n), e);
    const uint64_t target = here * powmod31(kA, static_cast<uint64_t>(n)) % Lcg31::m;
    EXPECT_EQ(draw_n(e, 40), model(target, 40)) << "skip " << n;
  }
  // Multi-seed: skip 0 rebuilds lanes 1..L-1 from lane 0.
  const uint32_t seeds[8] = {3, 1000, 2000, 3000, 4000, 5000, 6000, 7000};
  void* m = make_ex(api->lanes, seeds);
  api->skipahead_engine(m, 0);
  EXPECT_EQ(draw_n(m, 20), model(3, 20));
  // A negative count fails and leaves the engine as it was.
  void* f = make(9);
  EXPECT_EQ(api->skipahead_engine(f, -1), nullptr);
  EXPECT_EQ(api->get_status(), VEKRA_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(draw_n(f, 8), model(9, 8));
}

TEST_P(Mcg31m1, Leapfrog) {
  struct Case {
    int32_t k, nstreams;
  };
  const Case cases[] = {{0, 1}, {2, 3}, {0, 2}, {1, 2}, {5, 3}, {1, 7}, {100, 1000}, {6, 6}, {3, 33}};
  for (const Case& c : cases) {
    void* e = make(31337);
    draw(e, 2);
    const uint64_t here = 31337ull * powmod31(kA, 2) % Lcg31::m;
    EXPECT_EQ(api->leapfrog_engine(e, c.k, c.nstreams), e);
    const uint64_t first = here * powmod31(kA, c.k) % Lcg31::m;
    EXPECT_EQ(draw_n(e, 100), model(first, 100, powmod31(kA, c.nstreams)))
        << "k " << c.k << " of " << c.nstreams;
  }
  // Stream 2 of 3 deals the 3rd, 6th, 9th, ... values of the base stream.
  void* base = make(8);
  void* leap = make(8);
  api->leapfrog_engine(leap, 2, 3);
  auto all = draw_n(base, 90);
  auto mine = draw_n(leap, 30);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(mine[i], all[3 * i + 2]);
  // Skip-ahead after leapfrog rebuilds the lanes with the base multiplier
  // but keeps the leapfrog powers: y_(L*t+i) = x * a^i * (a^3)^(L*t).
  api->skipahead_engine(leap, 1);
  const int L = api->lanes;
  const uint64_t x = 8 * powmod31(kA, 92 + 1) % Lcg31::m;  // next leap value is base value 92
  std::vector<uint32_t> expect;
  for (int t = 0; t < 2; ++t)
    for (int i = 0; i < L; ++i)
      expect.push_back(uint32_t(x * powmod31(kA, i) % Lcg31::m * powmod31(kA, 3ull * L * t) % Lcg31::m));
  EXPECT_EQ(draw_n(leap, 2 * L), expect);
  struct Bad {
    int32_t k, nstreams, status;
  };
  const Bad bad[] = {{-1, 3, VEKRA_STATUS_BAD_ARGUMENT},
                     {-1, 0, VEKRA_STATUS_BAD_ARGUMENT},
                     {0, 0, VEKRA_STATUS_BAD_STREAM_COUNT},
                     {1, -5, VEKRA_STATUS_BAD_STREAM_COUNT}};
  for (const Bad& b : bad) {
    void* e = make(77);
    api->set_status(0);
    EXPECT_EQ(api->leapfrog_engine(e, b.k, b.nstreams), nullptr);
    EXPECT_EQ(api->get_status(), b.status);
    EXPECT_EQ(draw_n(e, 40), model(77, 40));
  }
}

TEST_P(Mcg31m1, CopyContinuesIndependently) {
  void* e = make(2024);
  draw(e, 8);
  draw(e, 1);
  void* c = keep(api->copy_engine(e));
  ASSERT_NE(c, nullptr);
  auto from_copy = draw_n(c, 50);
  EXPECT_EQ(draw_n(e, 50), from_copy);
  EXPECT_EQ(from_copy, model(2024ull * powmod31(kA, 9) % Lcg31::m, 50));
  // A copy of a leapfrogged engine keeps its multipliers.
  api->leapfrog_engine(e, 1, 5);
  void* d = keep(api->copy_engine(e));
  EXPECT_EQ(draw_n(d, 64), draw_n(e, 64));
}

TEST_P(Mcg31m1, UlongIsNotSupported) {
  void* e = make(55);
  for (int width : kWidths) {
    api->set_status(0);
    uint64_t out[32];
    std::fill(out, out + 32, ~0ull);
    api->generate_ulong(e, width, out);
    EXPECT_EQ(api->get_status(), VEKRA_STATUS_NOT_SUPPORTED);
    for (int i = 0; i < result_elements(width, 8); ++i) EXPECT_EQ(out[i], 0u) << "width " << width;
  }
  EXPECT_EQ(draw(e, 0)[0], 55u);  // the state is untouched
}

TEST_P(Mcg31m1, NullEngine) {
  for (int width : kWidths) {
    api->set_status(0);
    uint32_t out[32];
    std::fill(out, out + 32, ~0u);
    api->generate_uint(nullptr, width, out);
    EXPECT_EQ(api->get_status(), VEKRA_STATUS_NULL_ENGINE);
    for (int i = 0; i < result_elements(width, 4); ++i) EXPECT_EQ(out[i], 0u);
  }
  void* (*const ops[])(void*) = {api->copy_engine, api->delete_engine};
  for (auto op : ops) {
    api->set_status(0);
    EXPECT_EQ(op(nullptr), nullptr);
    EXPECT_EQ(api->get_status(), VEKRA_STATUS_NULL_ENGINE);
  }
  api->set_status(0);
  EXPECT_EQ(api->skipahead_engine(nullptr, -5), nullptr);
  EXPECT_EQ(api->get_status(), VEKRA_STATUS_NULL_ENGINE);
  api->set_status(0);
  EXPECT_EQ(api->leapfrog_engine(nullptr, -1, 0), nullptr);
  EXPECT_EQ(api->get_status(), VEKRA_STATUS_NULL_ENGINE);
  // Deleting returns null for a valid handle too.
  void* e = api->new_engine(VEKRA_ENGINE_MCG31M1, 1);
  EXPECT_EQ(api->delete_engine(e), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Sets, Mcg31m1, ::testing::ValuesIn(all_sets()),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
}  // namespace vekra_test
