// rand0, rand, mcg31m1 and mcg59 in every set: known answers, the streams of
// the standard library's engines with the same constants, the seeding rules,
// skip-ahead, leapfrog, copy, the unsupported element type and the object's
// multiplier table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <tuple>

#include "kinds.h"

namespace vekra_test {
namespace {

using Param = std::tuple<const SetApi*, Kind>;

class Congruential : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    VEKRA_REQUIRE_SET(api);
    api->set_status(0);
  }
  // The value a single-seed engine delivers after `drawn` values.
  uint64_t at(uint64_t seed, uint64_t drawn) const { return k.mulmod(k.start(seed), k.pow(k.a, drawn)); }
  // At least count values, drawn with widths picked at random.
  std::vector<uint64_t> draw_split(void* e, size_t count, std::mt19937& pick) {
    std::vector<uint64_t> got;
    while (got.size() < count) {
      auto v = x.draw(e, kWidths[pick() % 7]);
      got.insert(got.end(), v.begin(), v.end());
    }
    return got;
  }

  const SetApi* api = std::get<0>(GetParam());
  const Kind k = std::get<1>(GetParam());
  KindEngines x{api, k};
};

TEST_P(Congruential, KnownAnswers) {
  struct Case {
    int kind;
    uint64_t seed;
    std::vector<uint64_t> first;
    uint64_t v10000;  // 0: not checked
  };
  const std::vector<uint64_t> rand0_1 = {16807, 282475249, 1622650073, 984943658};
  const std::vector<uint64_t> rand_1 = {48271, 182605794, 1291394886, 1914720637};
  const std::vector<uint64_t> mcg31m1_1 = {1, 1132489760, 826537482, 289798557};
  const std::vector<uint64_t> mcg59_1 = {1, 302875106592253ull, 458357793578900489ull, 130117127544889829ull};
  const Case cases[] = {
      {VEKRA_ENGINE_RAND0, 1, rand0_1, 1043618065},
      {VEKRA_ENGINE_RAND0, 0, rand0_1, 1043618065},
      {VEKRA_ENGINE_RAND0, 2147483647, rand0_1, 0},
      {VEKRA_ENGINE_RAND0, 4294967295u, rand0_1, 0},
      {VEKRA_ENGINE_RAND0, 12345, {207482415, 1790989824, 2035175616, 77048696}, 0},
      {VEKRA_ENGINE_RAND, 1, rand_1, 399268537},
      {VEKRA_ENGINE_RAND, 0, rand_1, 399268537},
      {VEKRA_ENGINE_RAND, 2147483647, rand_1, 0},
      {VEKRA_ENGINE_RAND, 4294967295u, rand_1, 0},
      {VEKRA_ENGINE_RAND, 12345, {595905495, 1558181227, 1498755989, 2021244883}, 0},
      {VEKRA_ENGINE_MCG31M1, 0, mcg31m1_1, 0},
      {VEKRA_ENGINE_MCG31M1, 1, mcg31m1_1, 378057968},
      {VEKRA_ENGINE_MCG31M1, 2147483647, mcg31m1_1, 0},
      {VEKRA_ENGINE_MCG31M1, 4294967295u, mcg31m1_1, 0},
      {VEKRA_ENGINE_MCG31M1, 12345, {12345, 467545230, 910408393, 2002913910}, 0},
      {VEKRA_ENGINE_MCG59, 1, mcg59_1, 113423907277009813ull},
      {VEKRA_ENGINE_MCG59, 0, mcg59_1, 113423907277009813ull},
      {VEKRA_ENGINE_MCG59, uint64_t(1) << 59, mcg59_1, 0},
      {VEKRA_ENGINE_MCG59, 12345, {12345, 280228677060822357ull, 464677873425001985ull, 276283624327101437ull}, 0},
      // The top five bits are dropped: 2^64 - 1 is 2^59 - 1.
      {VEKRA_ENGINE_MCG59, ~0ull, {Kind::kMask59, Kind::kMask59 * 302875106592253ull & Kind::kMask59}, 0},
  };
  int checked = 0;
  for (const Case& c : cases) {
    if (c.kind != k.kind) continue;
    ++checked;
    void* e = x.make(c.seed);
    ASSERT_NE(e, nullptr) << "seed " << c.seed;
    auto got = x.draw_n(e, static_cast<int>(c.first.size()));
    EXPECT_EQ(got, c.first) << "seed " << c.seed;
    if (c.v10000) {
      void* f = x.make(c.seed);
      EXPECT_EQ(x.draw_n(f, 10000).back(), c.v10000) << "seed " << c.seed;
    }
  }
  EXPECT_GT(checked, 0);
  EXPECT_EQ(api->get_status(), 0);
}

// The standard library's engine with the same multiplier and modulus, from
// the same seed, delivers the same stream. Its first output is one step past
// its seed: rand0 and rand start there too, mcg31m1 and mcg59 start at the
// seed itself.
TEST_P(Congruential, EqualsStandardEngineWhateverTheSplit) {
  using Lcg31m1 = std::linear_congruential_engine<uint64_t, 1132489760, 0, 2147483647>;
  using Lcg59 = std::linear_congruential_engine<uint64_t, 302875106592253ull, 0, uint64_t(1) << 59>;
  std::mt19937_64 seeds(1234 + k.kind);
  std::mt19937 pick(api->lanes);
  for (int round = 0; round < 12; ++round) {
    uint64_t seed = seeds();
    if (round == 0) seed = 0;
    if (!k.m59) seed = static_cast<uint32_t>(seed);
    void* e = x.make(seed);
    ASSERT_NE(e, nullptr);
    const auto got = draw_split(e, 3000, pick);
    std::vector<uint64_t> peer;
    if (k.kind == VEKRA_ENGINE_RAND0) {
      std::minstd_rand0 g(static_cast<uint32_t>(seed));
      for (size_t i = 0; i < got.size(); ++i) peer.push_back(g());
    } else if (k.kind == VEKRA_ENGINE_RAND) {
      std::minstd_rand g(static_cast<uint32_t>(seed));
      for (size_t i = 0; i < got.size(); ++i) peer.push_back(g());
    } else if (k.kind == VEKRA_ENGINE_MCG31M1) {
      Lcg31m1 g(static_cast<uint32_t>(seed));
      peer.push_back(k.start(seed));  // the seed, which the peer never outputs
      for (size_t i = 1; i < got.size(); ++i) peer.push_back(g());
    } else {
      Lcg59 g(seed & Kind::kMask59);
      peer.push_back(k.start(seed));
      for (size_t i = 1; i < got.size(); ++i) peer.push_back(g());
    }
    EXPECT_EQ(got, peer) << "seed " << seed;
  }
  EXPECT_EQ(api->get_status(), 0);
}

TEST_P(Congruential, EveryWidthEqualsSingleDraws) {
  for (int width : kWidths) {
    void* wide = x.make(777);
    void* single = x.make(777);
    for (int rep = 0; rep < 3; ++rep) {
      std::vector<uint64_t> one;
      for (int i = 0; i < (width ? width : 1); ++i) one.push_back(x.draw(single, 0)[0]);
      EXPECT_EQ(x.draw(wide, width), one) << "width " << width;
    }
  }
}

// L seeds: lane i is the reduced seed i, not multiplied, and the stream
// interleaves y_(L*t + i) = lane_i * a^(L*t).
TEST_P(Congruential, MultiSeedLanes) {
  const int L = api->lanes;
  std::vector<uint64_t> seeds = {5, 7, 11, 13, 17, 19, 23, 29, 0, 0};
  seeds[L - 1] = k.m59 ? ~0ull : 4294967295u;  // reduced: 2^59 - 1, or 1
  void* e = x.make_ex(L + 2, seeds);            // seeds past the first L are not read
  ASSERT_NE(e, nullptr);
  std::vector<uint64_t> expect;
  for (int t = 0; t < 96 / L; ++t)
    for (int i = 0; i < L; ++i) expect.push_back(k.mulmod(k.reduce(seeds[i]), k.pow(k.a, uint64_t(L) * t)));
  std::mt19937 pick(9);
  auto got = draw_split(e, expect.size(), pick);
  got.resize(expect.size());
  EXPECT_EQ(got, expect);
  if (L == 2 && k.kind == VEKRA_ENGINE_RAND0) {
    // Two seeds that are the first two values of seed 1 continue as seed 1.
    void* f = x.make_ex(2, {16807, 282475249});
    EXPECT_EQ(x.draw_n(f, 64), k.model(k.start(1), 64));
  }
  if (L == 2 && k.kind == VEKRA_ENGINE_MCG31M1) {  // the two-seed example: 5, 7, 5a^2, 7a^2
    const uint64_t a2 = 826537482;                 // a^2 mod m
    EXPECT_EQ(x.draw(x.make_ex(2, {5, 7}), 4),
              (std::vector<uint64_t>{5, 7, 5 * a2 % Kind::kM31, 7 * a2 % Kind::kM31}));
  }
  // Counts 0 and 1 take the single-seed rule; count 0 reads no seed.
  EXPECT_EQ(x.draw(x.make_ex(0, {99}), 8), k.model(k.start(1), 8));
  EXPECT_EQ(x.draw(x.make_ex(1, {99}), 8), k.model(k.start(99), 8));
  EXPECT_EQ(api->get_status(), 0);
}

TEST_P(Congruential, ConstructionFailures) {
  const int L = api->lanes;
  const std::vector<uint64_t> seeds = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    int32_t n;
    bool null;
    int32_t status;
  };
  std::vector<Case> cases = {{-1, false, VEKRA_STATUS_BAD_SEED_COUNT},
                             {INT32_MIN, false, VEKRA_STATUS_BAD_SEED_COUNT},
                             {-1, true, VEKRA_STATUS_BAD_SEED_COUNT},
                             {0, true, VEKRA_STATUS_BAD_ARGUMENT},
                             {1, true, VEKRA_STATUS_BAD_ARGUMENT},
                             {L, true, VEKRA_STATUS_BAD_ARGUMENT}};
  for (int n = 2; n < L; ++n) cases.push_back({n, false, VEKRA_STATUS_BAD_SEED_COUNT});
  for (const Case& c : cases) {
    api->set_status(0);
    void* e = c.null ? x.keep(api->new_engine_ex(k.kind, c.n, nullptr)) : x.make_ex(c.n, seeds);
    EXPECT_EQ(e, nullptr) << "n " << c.n;
    EXPECT_EQ(api->get_status(), c.status) << "n " << c.n;
  }
  // A lane seed that reduces to zero fails, in whichever lane.
  const std::vector<uint64_t> zeros =
      k.m59 ? std::vector<uint64_t>{0, uint64_t(1) << 59, uint64_t(1) << 63, uint64_t(31) << 59}
            : std::vector<uint64_t>{0, 2147483647};
  for (int lane = 0; lane < L; ++lane) {
    for (uint64_t zero : zeros) {
      std::vector<uint64_t> s = seeds;
      s[lane] = zero;
      api->set_status(0);
      EXPECT_EQ(x.make_ex(L, s), nullptr) << "lane " << lane << " seed " << zero;
      EXPECT_EQ(api->get_status(), VEKRA_STATUS_BAD_ARGUMENT);
    }
  }
}

TEST_P(Congruential, SkipAhead) {
  const int64_t counts[] = {0, 1, 2, 7, 31, 1000, 123456789, int64_t(1) << 40, (int64_t(1) << 62) + 12345,
                            INT64_MAX};
  for (int64_t n : counts) {
    void* e = x.make(4242);
    x.draw(e, 4);  // skip-ahead counts from the current first value
    EXPECT_EQ(api->skipahead_engine(e, n), e);
    EXPECT_EQ(x.draw_n(e, 40), k.model(at(4242, 4 + static_cast<uint64_t>(n)), 40)) << "skip " << n;
  }
  // The (n+1)-th value of an unskipped copy.
  void* base = x.make(99);
  void* skipped = x.copy(base);
  api->skipahead_engine(skipped, 37);
  EXPECT_EQ(x.draw(skipped, 0)[0], x.draw_n(base, 38).back());
  // Several seeds: skip 0 rebuilds lanes 1 .. L-1 from lane 0.
  void* m = x.make_ex(api->lanes, {3, 1000, 2000, 3000, 4000, 5000, 6000, 7000});
  api->skipahead_engine(m, 0);
  EXPECT_EQ(x.draw_n(m, 20), k.model(3, 20));
  // A negative count fails and leaves the engine as it was.
  EXPECT_EQ(api->get_status(), 0);
  void* f = x.make(9);
  EXPECT_EQ(api->skipahead_engine(f, -1), nullptr);
  EXPECT_EQ(api->get_status(), VEKRA_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(x.draw_n(f, 8), k.model(k.start(9), 8));
}

TEST_P(Congruential, Leapfrog) {
  struct Case {
    int32_t k, nstreams;
  };
  const Case cases[] = {{0, 1}, {2, 3}, {0, 2}, {1, 2},  {5, 3},
                        {1, 7}, {100, 1000}, {6, 6}, {3, 33}, {0, INT32_MAX}};
  for (const Case& c : cases) {
    void* e = x.make(31337);
    x.draw(e, 2);
    EXPECT_EQ(api->leapfrog_engine(e, c.k, c.nstreams), e);
    EXPECT_EQ(x.draw_n(e, 100), k.model(at(31337, 2 + c.k), 100, k.pow(k.a, c.nstreams)))
        << "k " << c.k << " of " << c.nstreams;
  }
  // Stream 2 of 3 deals the 3rd, 6th, 9th, ... values of the base stream.
  void* base = x.make(8);
  void* leap = x.make(8);
  api->leapfrog_engine(leap, 2, 3);
  auto all = x.draw_n(base, 96);
  auto mine = x.draw_n(leap, 32);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(mine[i], all[3 * i + 2]) << i;
  // Skip-ahead after leapfrog rebuilds the lanes with the base multiplier
  // but keeps the leapfrog powers: y_(L*t+i) = x * a^i * (a^3)^(L*t), with x
  // the base value after the next leap value (base value 98).
  api->skipahead_engine(leap, 1);
  const int L = api->lanes;
  const uint64_t at99 = at(8, 99);
  std::vector<uint64_t> expect;
  for (int t = 0; t < 2; ++t)
    for (int i = 0; i < L; ++i) expect.push_back(k.mulmod(k.mulmod(at99, k.pow(k.a, i)), k.pow(k.a, 3ull * L * t)));
  EXPECT_EQ(x.draw_n(leap, 2 * L), expect);
  struct Bad {
    int32_t k, nstreams, status;
  };
  const Bad bad[] = {{-1, 3, VEKRA_STATUS_BAD_ARGUMENT},
                     {-1, 0, VEKRA_STATUS_BAD_ARGUMENT},
                     {0, 0, VEKRA_STATUS_BAD_STREAM_COUNT},
                     {1, INT32_MIN, VEKRA_STATUS_BAD_STREAM_COUNT}};
  for (const Bad& b : bad) {
    void* e = x.make(77);
    api->set_status(0);
    EXPECT_EQ(api->leapfrog_engine(e, b.k, b.nstreams), nullptr);
    EXPECT_EQ(api->get_status(), b.status);
    EXPECT_EQ(x.draw_n(e, 40), k.model(k.start(77), 40));
  }
}

TEST_P(Congruential, CopyContinuesIndependently) {
  void* e = x.make(2024);
  x.draw(e, 8);
  x.draw(e, 1);
  void* c = x.copy(e);
  ASSERT_NE(c, nullptr);
  auto from_copy = x.draw_n(c, 50);
  EXPECT_EQ(x.draw_n(e, 50), from_copy);
  EXPECT_EQ(from_copy, k.model(at(2024, 9), 50));
  api->leapfrog_engine(e, 1, 5);  // a copy keeps the leapfrog powers
  void* d = x.copy(e);
  EXPECT_EQ(x.draw_n(d, 64), x.draw_n(e, 64));
}

// The other element type fails with -14, returns zeros and leaves the
// stream where it was.
TEST_P(Congruential, OtherElementTypeIsNotSupported) {
  void* e = x.make(55);
  for (int width : kWidths) {
    api->set_status(0);
    if (k.m59) {
      uint32_t out[32];
      std::fill(out, out + 32, ~0u);
      api->generate_uint(e, width, out);
      for (int i = 0; i < result_elements(width, 4); ++i) EXPECT_EQ(out[i], 0u) << "width " << width;
    } else {
      uint64_t out[32];
      std::fill(out, out + 32, ~0ull);
      api->generate_ulong(e, width, out);
      for (int i = 0; i < result_elements(width, 8); ++i) EXPECT_EQ(out[i], 0u) << "width " << width;
    }
    EXPECT_EQ(api->get_status(), VEKRA_STATUS_NOT_SUPPORTED) << "width " << width;
  }
  EXPECT_EQ(x.draw(e, 0)[0], k.start(55));
}

// The object: kind, then the V-aligned lanes, then 32/L vectors holding
// B^(L*j) in every lane. mcg59 keeps the powers of construction modulo 2^64
// and stores them reduced modulo 2^59 after leapfrog.
TEST_P(Congruential, MultiplierTable) {
  const int L = api->lanes, V = api->alignment;
  auto table = [&](void* e) {
    std::vector<uint64_t> v(32 / L * L);
    std::memcpy(v.data(), static_cast<const char*>(e) + 2 * V, v.size() * 8);
    return v;
  };
  auto wide_pow = [&](uint64_t b, uint64_t n) {  // modulo 2^64 for mcg59
    uint64_t r = 1;
    for (uint64_t i = 0; i < n; ++i) r = k.m59 ? r * b : k.mulmod(r, b);
    return r;
  };
  void* e = x.make(3);
  ASSERT_NE(e, nullptr);
  int32_t kind;
  std::memcpy(&kind, e, sizeof kind);
  EXPECT_EQ(kind, k.kind);
  auto t = table(e);
  for (int j = 1; j <= 32 / L; ++j)
    for (int i = 0; i < L; ++i) EXPECT_EQ(t[(j - 1) * L + i], wide_pow(k.a, uint64_t(L) * j)) << j << ":" << i;
  const std::pair<int, uint64_t> checks[] = {
      {VEKRA_ENGINE_RAND0, 0x618FB492}, {VEKRA_ENGINE_RAND, 0x351312D4}, {VEKRA_ENGINE_MCG59, 0x5EFD90BEDA15FE81}};
  for (auto [kind_id, a32] : checks) {
    if (kind_id == k.kind) {
      EXPECT_EQ(t.back(), a32);
    }
  }
  if (L == 2) {
    const std::pair<int, uint64_t> a2[] = {
        {VEKRA_ENGINE_RAND0, 282475249}, {VEKRA_ENGINE_RAND, 182605794}, {VEKRA_ENGINE_MCG59, 0x3E5C69FC1A4D5C09}};
    for (auto [kind_id, v] : a2) {
      if (kind_id == k.kind) {
        EXPECT_EQ(t[0], v);
      }
    }
  }
  api->leapfrog_engine(e, 0, 3);
  t = table(e);
  const uint64_t b = k.pow(k.a, 3);
  for (int j = 1; j <= 32 / L; ++j) EXPECT_EQ(t[(j - 1) * L], k.pow(b, uint64_t(L) * j)) << j;
}

INSTANTIATE_TEST_SUITE_P(Sets, Congruential,
                         ::testing::Combine(::testing::ValuesIn(all_sets()),
                                            ::testing::ValuesIn(congruential_kinds())),
                         SetKindName());

}  // namespace
}  // namespace vekra_test
