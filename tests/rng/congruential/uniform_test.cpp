// Uniform float and double from rand0, rand and mcg59: every value is
// a + c * u with c = (b - a) * scale, u the next raw value converted as the
// kind converts it (mcg59: the nearest double, and for float that double
// rounded again), and the rounding of the set (sse2: multiply, then add;
// the wider sets: one fused multiply-add). The uniform kernels advance the
// stream exactly as raw generation does.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <tuple>

#include "dist_api.h"
#include "kinds.h"

namespace vekra_test {
namespace {

using Param = std::tuple<const SetApi*, Kind>;

class CongruentialUniform : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    VEKRA_REQUIRE_SET(api);
    api->set_status(0);
  }
  void TearDown() override {
    for (void* d : dists) dist.delete_distribution(d);
  }
  void* keep(void* d) {
    if (d) dists.push_back(d);
    return d;
  }
  bool fused() const { return std::string(api->name) != "sse2"; }
  double scale_d() const { return k.m59 ? 0x1p-59 : 0x1.00000002p-31; }
  float scale_f() const { return k.m59 ? 0x1p-59f : 0x1p-31f; }
  double expect_double(double a, double b, uint64_t x) const {
    const double c = (b - a) * scale_d(), u = static_cast<double>(x);
    return fused() ? std::fma(c, u, a) : c * u + a;
  }
  float expect_float(float a, float b, uint64_t x) const {
    const float c = (b - a) * scale_f(), u = static_cast<float>(static_cast<double>(x));
    return fused() ? std::fmaf(c, u, a) : c * u + a;
  }

  const SetApi* api = std::get<0>(GetParam());
  const Kind k = std::get<1>(GetParam());
  const DistApi& dist = dist_api(*api);
  KindEngines x{api, k};
  std::vector<void*> dists;
};

// Random widths of float, double and raw requests on one engine follow the
// model stream, each value with its formula.
TEST_P(CongruentialUniform, FollowsTheStreamWhateverTheSplit) {
  void* df = keep(dist.new_uniform_float(-1.5f, 3.0f));
  void* dd = keep(dist.new_uniform_double(-1.5, 3.0));
  std::mt19937 pick(7 + k.kind);
  for (uint64_t seed : {uint64_t(1), uint64_t(12345), uint64_t(0xDEADBEEFCAFEF00D)}) {
    void* e = x.make(seed);
    ASSERT_NE(e, nullptr);
    const auto stream = k.model(k.start(seed), 4000);
    size_t at = 0;
    while (at + 32 <= stream.size()) {
      const int n = kWidths[pick() % 7], count = n ? n : 1;
      SCOPED_TRACE(::testing::Message() << "seed " << seed << " value " << at << " width " << n);
      switch (pick() % 3) {
        case 0: {
          const auto v = draw_float(dist, e, df, n, count);
          for (int i = 0; i < count; ++i) ASSERT_EQ(v[i], expect_float(-1.5f, 3.0f, stream[at + i])) << i;
          break;
        }
        case 1: {
          const auto v = draw_double(dist, e, dd, n, count);
          for (int i = 0; i < count; ++i) ASSERT_EQ(v[i], expect_double(-1.5, 3.0, stream[at + i])) << i;
          break;
        }
        default: {
          const auto v = x.draw(e, n);
          for (int i = 0; i < count; ++i) ASSERT_EQ(v[i], stream[at + i]) << i;
        }
      }
      at += count;
    }
  }
  EXPECT_EQ(api->get_status(), 0);
}

// Chosen raw values, placed in every lane by a multi-seed engine, on [0, 1):
// c is then the scale itself and the result shows the conversion.
TEST_P(CongruentialUniform, ConvertsEdgeValues) {
  const std::vector<uint64_t> values =
      k.m59 ? std::vector<uint64_t>{
                  1,
                  0xFFFFFFFF,                                   // low half only
                  uint64_t(1) << 32,                            // high half only
                  (uint64_t(1) << 53) + 1,                      // halfway: to even, 2^53
                  (uint64_t(1) << 53) + 3,                      // halfway: to even, 2^53 + 4
                  (uint64_t(1) << 58) + 33,                     // above halfway: up
                  (uint64_t(1) << 58) + (uint64_t(1) << 34) + 1,  // double is a float tie: 2^58
                  Kind::kMask59,                                // rounds to 2^59: the bound
              }
            : std::vector<uint64_t>{1, 16777217, 2147483583, 2147483584, 2147483646};
  void* df = keep(dist.new_uniform_float(0.0f, 1.0f));
  void* dd = keep(dist.new_uniform_double(0.0, 1.0));
  const int L = api->lanes;
  for (uint64_t v : values) {
    SCOPED_TRACE(::testing::Message() << "value " << v);
    void* e = x.make_ex(L, std::vector<uint64_t>(L, v));
    ASSERT_NE(e, nullptr);
    const auto f = draw_float(dist, e, df, 0, 1);
    const auto d = draw_double(dist, e, dd, 1, 1);
    EXPECT_EQ(f[0], expect_float(0.0f, 1.0f, v));
    EXPECT_EQ(d[0], expect_double(0.0, 1.0, v));
    if (k.m59) {  // the scale is a power of two: the products are exact
      EXPECT_EQ(d[0], static_cast<double>(v) * 0x1p-59);
      EXPECT_EQ(f[0], static_cast<float>(static_cast<double>(v)) * 0x1p-59f);
    }
  }
  if (k.m59) {
    // 2^58 + 2^34 + 1 is nearer 2^58 + 2^35 as a float, but its double is a
    // tie that rounds to 2^58.
    EXPECT_EQ(static_cast<float>(static_cast<double>((uint64_t(1) << 58) + (uint64_t(1) << 34) + 1)), 0x1p58f);
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, CongruentialUniform,
                         ::testing::Combine(::testing::ValuesIn(all_sets()),
                                            ::testing::ValuesIn(congruential_kinds())),
                         SetKindName());

}  // namespace
}  // namespace vekra_test
