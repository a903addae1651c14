// mt19937 in every set: the published check values, a scalar model of the
// published generator over several blocks and key lengths, draws across
// block boundaries, copy, the unsupported operations, and the float and
// double kernels with each set's conversion and rounding (through the
// uniform distributions).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <vector>

#include <vekra.h>

#include "dist_api.h"
#include "engine_fixture.h"

namespace vekra_test {
namespace {

// The published MT19937, one word at a time: initialisation by array, then
// blocks of 624 words with every index taken modulo 624.
struct MtModel {
  static constexpr int n = 624, m = 397;
  uint32_t mt[n];
  int i = n;

  explicit MtModel(const std::vector<uint32_t>& seeds) {
    const std::vector<uint32_t> key = seeds.empty() ? std::vector<uint32_t>{1} : seeds;
    const uint32_t len = static_cast<uint32_t>(key.size());
    mt[0] = 19650218u;
    for (int k = 1; k < n; ++k) mt[k] = 1812433253u * (mt[k - 1] ^ (mt[k - 1] >> 30)) + k;
    uint32_t a = 1, b = 0;
    for (uint32_t k = len > n ? len : n; k; --k) {
      mt[a] = (mt[a] ^ ((mt[a - 1] ^ (mt[a - 1] >> 30)) * 1664525u)) + key[b] + b;
      ++a, ++b;
      if (a >= n) mt[0] = mt[n - 1], a = 1;
      if (b >= len) b = 0;
    }
    for (int k = n - 1; k; --k) {
      mt[a] = (mt[a] ^ ((mt[a - 1] ^ (mt[a - 1] >> 30)) * 1566083941u)) - a;
      if (++a >= n) mt[0] = mt[n - 1], a = 1;
    }
    mt[0] = 0x80000000u;
  }
  uint32_t next() {
    if (i == n) {
      for (int k = 0; k < n; ++k) {
        const uint32_t y = (mt[k] & 0x80000000u) | (mt[(k + 1) % n] & 0x7FFFFFFFu);
        mt[k] = mt[(k + m) % n] ^ (y >> 1) ^ (y & 1 ? 0x9908B0DFu : 0);
      }
      i = 0;
    }
    return temper(mt[i++]);
  }
  std::vector<uint32_t> take(int count) {
    std::vector<uint32_t> v(count);
    for (auto& x : v) x = next();
    return v;
  }
  static uint32_t temper(uint32_t y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    return y ^ (y >> 18);
  }
  // The word that tempers to u (each step of the tempering is invertible).
  static uint32_t untemper(uint32_t u) {
    u ^= u >> 18;
    u ^= (u << 15) & 0xEFC60000u;
    uint32_t y = u;
    for (int k = 0; k < 4; ++k) y = u ^ ((y << 7) & 0x9D2C5680u);
    uint32_t x = y;
    for (int k = 0; k < 2; ++k) x = y ^ (x >> 11);
    return x;
  }
};

const std::vector<uint32_t> kKey = {0x123, 0x234, 0x345, 0x456};

std::vector<uint32_t> random_key(size_t len, uint32_t seed) {
  std::mt19937 g(seed);
  std::vector<uint32_t> key(len);
  for (auto& k : key) k = static_cast<uint32_t>(g());
  return key;
}

class Mt19937 : public EngineFixture<VEKRA_ENGINE_MT19937> {
 protected:
  using EngineFixture::make_ex;
  void* make_ex(const std::vector<uint32_t>& key) { return make_ex(static_cast<int32_t>(key.size()), key.data()); }
  std::vector<uint32_t> singles(void* e, int count) {
    std::vector<uint32_t> v;
    for (int k = 0; k < count; ++k) v.push_back(draw(e, 0)[0]);
    return v;
  }
  // At least count values in widths picked by g.
  std::vector<uint32_t> mixed(void* e, size_t count, std::mt19937& g) {
    std::vector<uint32_t> v;
    while (v.size() < count) {
      auto more = draw(e, kWidths[g() % 7]);
      v.insert(v.end(), more.begin(), more.end());
    }
    return v;
  }
};

TEST_P(Mt19937, PublishedCheckValues) {
  const std::vector<uint32_t> key4 = {1067595299u, 955945823u, 477289528u, 4107218783u, 4228976476u};
  EXPECT_EQ(draw(make_ex(kKey), 4), std::vector<uint32_t>(key4.begin(), key4.begin() + 4));
  EXPECT_EQ(singles(make_ex(kKey), 5), key4);
  EXPECT_EQ(MtModel(kKey).take(5), key4);

  // One seed is a one-word key; no seeds is the key {1}, the array unread.
  const std::vector<uint32_t> seed1 = {577090037u, 2444712010u, 3639700191u};
  const uint32_t one = 1, unread = 0xDEADBEEF;
  void* engines[] = {make(1), make_ex(1, &one), make_ex(0, &unread)};
  std::vector<uint32_t> first;
  for (void* e : engines) {
    ASSERT_NE(e, nullptr);
    auto v = draw(e, 32);
    EXPECT_EQ(std::vector<uint32_t>(v.begin(), v.begin() + 3), seed1);
    auto rest = singles(e, 1300);
    v.insert(v.end(), rest.begin(), rest.end());
    if (first.empty()) first = v;
    EXPECT_EQ(v, first);
  }
  EXPECT_EQ(MtModel({1}).take(3), seed1);
  EXPECT_EQ(api->get_status(), 0);
}

// The model's blocks equal those of the standard library's twister when it
// is given the model's seeded words (its state text: 624 words, then the
// position, here "block used up").
TEST(Mt19937Model, BlocksMatchStandardTwister) {
  MtModel model(random_key(7, 3));
  std::ostringstream text;
  for (uint32_t w : model.mt) text << w << ' ';
  text << 624;
  std::mt19937 std_mt;
  std::istringstream in(text.str());
  in >> std_mt;
  ASSERT_TRUE(in);
  for (int k = 0; k < 5 * 624; ++k) ASSERT_EQ(model.next(), std_mt()) << "output " << k;
  for (uint32_t u : {0u, 1u, 0x80000000u, 0xFFFFFFFFu, 0x9D2C5680u, 0x12345678u})
    EXPECT_EQ(MtModel::temper(MtModel::untemper(u)), u);
}

TEST_P(Mt19937, MatchesModelForKeyLengths) {
  std::mt19937 g(11);
  for (size_t len : {0u, 1u, 2u, 4u, 623u, 624u, 625u, 1000u}) {
    const std::vector<uint32_t> key = random_key(len, static_cast<uint32_t>(len) + 100);
    const uint32_t dummy = 5;
    void* e = len ? make_ex(key) : make_ex(0, &dummy);
    ASSERT_NE(e, nullptr) << "length " << len;
    const auto got = mixed(e, 4 * 624, g);
    EXPECT_EQ(got, MtModel(key).take(static_cast<int>(got.size()))) << "length " << len;
  }
  // Every key word counts, the 625th and the 1000th included.
  for (size_t len : {625u, 1000u}) {
    std::vector<uint32_t> key = random_key(len, 9);
    const auto base = draw(make_ex(key), 8);
    key.back() ^= 1;
    EXPECT_NE(draw(make_ex(key), 8), base) << "length " << len;
  }
  EXPECT_EQ(api->get_status(), 0);
}

TEST_P(Mt19937, DrawsAcrossTheBlockBoundary) {
  const auto expect = MtModel(kKey).take(3 * 624);
  // 622 singles, then 4: words 622, 623 of the first block, 0, 1 of the next.
  void* e = make_ex(kKey);
  singles(e, 622);
  EXPECT_EQ(draw(e, 4), std::vector<uint32_t>(expect.begin() + 622, expect.begin() + 626));
  EXPECT_EQ(draw(e, 0)[0], expect[626]);  // the index went on from 2
  // 19 draws of 32 leave 16 words; the 20th takes 16 old and 16 new.
  void* f = make_ex(kKey);
  std::vector<uint32_t> got;
  for (int k = 0; k < 20; ++k) {
    auto v = draw(f, 32);
    got.insert(got.end(), v.begin(), v.end());
  }
  EXPECT_EQ(got, std::vector<uint32_t>(expect.begin(), expect.begin() + 640));
  EXPECT_EQ(draw(f, 16), std::vector<uint32_t>(expect.begin() + 640, expect.begin() + 656));
  // Every width from every offset near the end of a block.
  for (int width : kWidths) {
    for (int before = 624 - 33; before <= 624; ++before) {
      void* h = make_ex(kKey);
      singles(h, before);
      const int w = width ? width : 1;
      EXPECT_EQ(draw(h, width), std::vector<uint32_t>(expect.begin() + before, expect.begin() + before + w))
          << "width " << width << " after " << before;
      EXPECT_EQ(draw(h, 0)[0], expect[before + w]) << "width " << width << " after " << before;
      api->delete_engine(h);
      engines_.pop_back();
    }
  }
}

TEST_P(Mt19937, RandomWidthMixesEqualSingleDraws) {
  std::mt19937 g(GetParam()->lanes);
  for (int round = 0; round < 10; ++round) {
    const uint32_t seed = static_cast<uint32_t>(g());
    const auto got = mixed(make(seed), 3000, g);
    EXPECT_EQ(got, singles(make(seed), static_cast<int>(got.size()))) << "seed " << seed;
  }
}

TEST_P(Mt19937, CopyMidBlockContinuesIndependently) {
  void* e = make(2024);
  singles(e, 300);
  draw(e, 8);
  void* c = keep(api->copy_engine(e));
  ASSERT_NE(c, nullptr);
  const auto from_copy = draw(c, 32);
  auto more = singles(c, 2000);  // through the next two regenerations
  const auto expect = MtModel({2024}).take(308 + 32 + 2000);
  EXPECT_EQ(from_copy, std::vector<uint32_t>(expect.begin() + 308, expect.begin() + 340));
  EXPECT_EQ(more, std::vector<uint32_t>(expect.begin() + 340, expect.end()));
  // The source did not move while the copy drew.
  EXPECT_EQ(draw(e, 32), from_copy);
  EXPECT_EQ(api->get_status(), 0);
}

TEST_P(Mt19937, UnsupportedOperationsLeaveTheEngine) {
  void* e = make_ex(kKey);
  draw(e, 2);
  const auto expect = MtModel(kKey).take(3);
  for (int width : kWidths) {
    api->set_status(0);
    uint64_t out[32];
    std::fill(out, out + 32, ~0ull);
    api->generate_ulong(e, width, out);
    EXPECT_EQ(api->get_status(), VEKRA_STATUS_NOT_SUPPORTED) << "width " << width;
    for (int k = 0; k < result_elements(width, 8); ++k) EXPECT_EQ(out[k], 0u) << "width " << width;
  }
  api->set_status(0);
  EXPECT_EQ(api->skipahead_engine(e, 5), nullptr);
  EXPECT_EQ(api->get_status(), VEKRA_STATUS_NOT_SUPPORTED);
  api->set_status(0);
  EXPECT_EQ(api->leapfrog_engine(e, 0, 1), nullptr);
  EXPECT_EQ(api->get_status(), VEKRA_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(draw(e, 0)[0], expect[2]);
}

TEST_P(Mt19937, ConstructionFailures) {
  const uint32_t seeds[4] = {1, 2, 3, 4};
  struct Case {
    int32_t n;
    const uint32_t* seeds;
    int32_t status;
  };
  const Case cases[] = {
      {-1, seeds, VEKRA_STATUS_BAD_SEED_COUNT},
      {-1, nullptr, VEKRA_STATUS_BAD_SEED_COUNT},  // the count is checked first
      {INT32_MIN, seeds, VEKRA_STATUS_BAD_SEED_COUNT},
      {0, nullptr, VEKRA_STATUS_BAD_ARGUMENT},
      {4, nullptr, VEKRA_STATUS_BAD_ARGUMENT},
  };
  for (const Case& c : cases) {
    api->set_status(0);
    EXPECT_EQ(make_ex(c.n, c.seeds), nullptr) << "n " << c.n;
    EXPECT_EQ(api->get_status(), c.status) << "n " << c.n;
  }
  // Any count of 2 or more is taken whole, whatever the set's lane count.
  api->set_status(0);
  for (int32_t n = 2; n <= 9; ++n) {
    const auto key = random_key(n, n);
    EXPECT_EQ(draw(make_ex(key), 16), MtModel(key).take(16)) << "n " << n;
  }
  EXPECT_EQ(api->get_status(), 0);
}

// ---- uniform kernels, through the uniform distributions ---------------------

class Mt19937Uniform : public Mt19937 {
 protected:
  const DistApi& dist = dist_api(*api);
  const std::string set = api->name;

  // The set's a + c*f(u), c = (b - a) * 2^-32, for one output u.
  float model_float(uint32_t u, float a, float b) const {
    const float c = (b - a) * 0x1p-32f;
    float f;
    if (set == "lumoavx512") {
      f = static_cast<float>(u);
    } else {
      f = static_cast<float>(static_cast<int32_t>(u));
      if (u >> 31) f = f + 4294967296.0f;
    }
    if (set == "sse2") {
      const float p = c * f;
      return p + a;
    }
    return std::fma(c, f, a);
  }
  double model_double(uint32_t u, double a, double b) const {
    const double c = (b - a) * 0x1p-32, d = u;
    if (set == "sse2") {
      const double p = c * d;
      return p + a;
    }
    return std::fma(c, d, a);
  }
  // Makes the next outputs of e the values us: the word array starts 2V
  // bytes into the object and the next-word index follows it.
  void plant(void* e, const std::vector<uint32_t>& us) {
    char* base = static_cast<char*>(e) + 2 * api->alignment;
    for (size_t j = 0; j < us.size(); ++j) {
      const uint32_t w = MtModel::untemper(us[j]);
      std::memcpy(base + 4 * j, &w, 4);
    }
    const int32_t index = 0;
    std::memcpy(base + 4 * 624, &index, 4);
  }
  void* uniform_float(float a, float b) { return keep_d(dist.new_uniform_float(a, b)); }
  void* uniform_double(double a, double b) { return keep_d(dist.new_uniform_double(a, b)); }
  void* keep_d(void* d) {
    if (d) dists_.push_back(d);
    return d;
  }
  void TearDown() override {
    for (void* d : dists_) dist.delete_distribution(d);
    Mt19937::TearDown();
  }
  std::vector<void*> dists_;
};

TEST_P(Mt19937Uniform, FollowTheSetsConversionAndRounding) {
  struct Range {
    double a, b;
  };
  const Range ranges[] = {{0, 1}, {0.1, 0.8}, {-3.25, 3.25}, {-1e6, 2e6}};
  std::mt19937 g(GetParam()->lanes);
  for (const Range& r : ranges) {
    const float fa = static_cast<float>(r.a), fb = static_cast<float>(r.b);
    void* df = uniform_float(fa, fb);
    void* dd = uniform_double(r.a, r.b);
    void* ef = make(99);
    void* ed = make(99);
    MtModel model({99});
    // Through two block boundaries in random widths.
    for (int drawn = 0; drawn < 1400;) {
      const int n = kWidths[g() % 7];
      float f[32];
      double d[32];
      dist.generate_float(ef, df, n, f);
      dist.generate_double(ed, dd, n, d);
      for (int j = 0; j < (n ? n : 1); ++j, ++drawn) {
        const uint32_t u = model.next();
        ASSERT_EQ(f[j], model_float(u, fa, fb)) << "u " << u << " output " << drawn;
        ASSERT_EQ(d[j], model_double(u, r.a, r.b)) << "u " << u << " output " << drawn;
      }
    }
  }
  // The two-step conversion of sse2 and lumoavx2 rounds 2^31 + 129 to 2^31;
  // the direct conversion of lumoavx512 rounds it up to 2^31 + 256.
  void* e = make(7);
  plant(e, {0x80000081u});
  float f[4];
  dist.generate_float(e, uniform_float(0.0f, 4294967296.0f), 1, f);
  EXPECT_EQ(f[0], set == "lumoavx512" ? 2147483904.0f : 2147483648.0f);
  EXPECT_EQ(api->get_status(), 0);
}

// On [0, 1) the float results reach 1.0 for the outputs from 0xFFFFFF80 up,
// which round to 2^32; the double results stay below 1.
TEST_P(Mt19937Uniform, FloatReachesOneAtTheTopDoubleNever) {
  const std::vector<uint32_t> us = {0xFFFFFF7Fu, 0xFFFFFF80u, 0xFFFFFF81u, 0xFFFFFFC0u, 0xFFFFFFFEu, 0xFFFFFFFFu,
                                    0x80000081u, 0x80000000u, 0x7FFFFFFFu, 0x00000000u, 0x00000001u, 0xFFFFFF00u,
                                    0xFFFFFF7Fu, 0xFFFFFF80u, 0x01000001u, 0x8000007Fu};
  void* df = uniform_float(0.0f, 1.0f);
  void* dd = uniform_double(0.0, 1.0);
  for (int n : kWidths) {
    void* e = make(7);
    for (int rep = 0; rep < 2; ++rep) {
      std::vector<uint32_t> planted;
      for (int j = 0; j < 32; ++j) planted.push_back(us[(j + rep) % us.size()]);
      plant(e, planted);
      const auto f = draw_float(dist, e, df, n, 32);
      plant(e, planted);
      const auto d = draw_double(dist, e, dd, n, 32);
      for (int j = 0; j < 32; ++j) {
        const uint32_t u = planted[j];
        EXPECT_EQ(f[j] == 1.0f, u >= 0xFFFFFF80u) << std::hex << "u " << u << " width " << std::dec << n;
        EXPECT_LE(f[j], 1.0f);
        EXPECT_EQ(f[j], model_float(u, 0.0f, 1.0f)) << std::hex << "u " << u;
        EXPECT_LT(d[j], 1.0) << std::hex << "u " << u;
        EXPECT_EQ(d[j], u * 0x1p-32) << std::hex << "u " << u;  // exact
      }
    }
  }
  // The stream reaches the top by itself: seed 1022 delivers such an output
  // (0xFFFFFFC4) as its value 2796.
  constexpr int kAt = 2796, kCount = 2816;
  void* ef = make(1022);
  void* ed = keep(api->copy_engine(ef));
  void* raw = keep(api->copy_engine(ef));
  const auto vf = draw_float(dist, ef, df, 32, kCount);
  const auto vd = draw_double(dist, ed, dd, 16, kCount);
  std::vector<uint32_t> x(kCount);
  for (int i = 0; i < kCount; i += 32) api->generate_uint(raw, 32, &x[i]);
  ASSERT_GE(x[kAt], 0xFFFFFF80u);
  EXPECT_EQ(vf[kAt], 1.0f);
  EXPECT_LT(vd[kAt], 1.0);
  for (int i = 0; i < kCount; ++i) {
    ASSERT_LE(vf[i], 1.0f) << i;
    ASSERT_EQ(vd[i], std::ldexp(static_cast<double>(x[i]), -32)) << i;
  }
  EXPECT_EQ(api->get_status(), 0);
}

// The cost of the two-step conversion in quality (docs/quality.md): in
// sse2 and lumoavx2 a word at or above 2^31 is rounded to float twice, and
// the ties of the second rounding go to even, so in [0.5, 0.75) a float
// with an even last mantissa bit comes three times as often as its odd
// neighbour; lumoavx512 rounds once and deals them out evenly. Measured on
// 2^22 values of the engine's own stream.
TEST_P(Mt19937Uniform, EvenAndOddFloatsInTheUpperHalf) {
  void* d = uniform_float(0.0f, 1.0f);
  void* e = make(20270103);
  const auto f = draw_float(dist, e, d, 32, 1 << 22);
  long even = 0, odd = 0;
  for (float x : f) {
    if (x < 0.5f || x >= 0.75f) continue;
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    ++(bits & 1 ? odd : even);
  }
  const double ratio = static_cast<double>(even) / static_cast<double>(odd);
  std::printf("%s: uniform float [0, 1) from mt19937, [0.5, 0.75): %ld even, %ld odd last bits, ratio %.3f\n",
              set.c_str(), even, odd, ratio);
  if (set == "lumoavx512") {
    EXPECT_NEAR(ratio, 1.0, 0.02);
  } else {
    EXPECT_NEAR(ratio, 3.0, 0.06);
  }
}

const auto kSetName = [](const auto& info) { return std::string(info.param->name); };
INSTANTIATE_TEST_SUITE_P(Sets, Mt19937, ::testing::ValuesIn(all_sets()), kSetName);
INSTANTIATE_TEST_SUITE_P(Sets, Mt19937Uniform, ::testing::ValuesIn(all_sets()), kSetName);

}  // namespace
}  // namespace vekra_test
