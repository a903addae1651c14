// Uniform int, float and double generation: bit-exact against the scalar
// model of each set's rounding over many raw outputs and every width, and
// the value-range edges at chosen raw outputs (an mcg31m1 engine seeded
// with x delivers x first).
#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <string>

#include "dist_api.h"
#include "uniform_model.h"

namespace vekra_test {
namespace {

class Uniform : public ::testing::TestWithParam<const SetApi*> {
 protected:
  void SetUp() override {
    VEKRA_REQUIRE_SET(api);
    api->set_status(0);
  }
  UniformModel model(const KindModel& k) const {
    const std::string name = api->name;
    return UniformModel{k, name != "sse2", name == "lumoavx512"};
  }
  UniformModel mcg31m1() const { return model(kKinds[2]); }
  // The first value a fresh mcg31m1 engine seeded with x makes from d.
  template <typename T>
  T first_value(void* d, uint32_t x, int n = 1) {
    void* e = api->new_engine(VEKRA_ENGINE_MCG31M1, x);
    T out[32];
    if constexpr (std::is_same_v<T, int32_t>) dist.generate_int(e, d, n, out);
    else if constexpr (std::is_same_v<T, float>) dist.generate_float(e, d, n, out);
    else dist.generate_double(e, d, n, out);
    api->delete_engine(e);
    return out[0];
  }
  const SetApi* api = GetParam();
  const DistApi& dist = dist_api(*api);
};

struct IntRange {
  int32_t a, b;
};
struct FloatRange {
  float a, b;
};
struct DoubleRange {
  double a, b;
};
const IntRange kIntRanges[] = {{-5, 5},      {0, 1},        {INT32_MIN, INT32_MAX}, {-1000, 7},
                               {2147483646, 2147483647}, {INT32_MIN, INT32_MIN + 3}, {-3, 1000000}};
const FloatRange kFloatRanges[] = {{0.0f, 1.0f}, {-5.0f, 5.0f}, {-1e3f, 1e-3f}, {1.5f, 1.75f}, {-3.0f, -2.0f}, {0.1f, 0.7f}};
const DoubleRange kDoubleRanges[] = {{0.0, 1.0}, {-5.0, 5.0}, {-1e3, 1e-3}, {1.5, 1.75}, {-3.0, -2.0}, {0.1, 0.7}};

// Every width of every type against the model, over a stretch of the stream
// of each engine kind that exists (kinds whose constructor fails are not
// built yet and are left out).
TEST_P(Uniform, MatchesTheScalarModelOfTheSet) {
  constexpr int kCount = 2048;
  int kinds_run = 0;
  for (const KindModel& k : kKinds) {
    void* probe = api->new_engine(k.kind, 4242);
    if (!probe) {
      api->set_status(0);
      continue;
    }
    api->delete_engine(probe);
    ++kinds_run;
    const UniformModel m = model(k);
    for (int n : widths()) {
      SCOPED_TRACE(::testing::Message() << k.name << " width " << n);
      int checked = 0;
      auto run = [&](auto make, auto draw, auto expect) {
        void* e = api->new_engine(k.kind, 4242 + n);
        void* raw = api->copy_engine(e);
        void* d = make();
        ASSERT_NE(d, nullptr);
        const auto got = draw(e, d);
        std::vector<uint64_t> x(kCount);
        for (int i = 0; i < kCount; i += 32) {
          if (k.raw64) {
            api->generate_ulong(raw, 32, &x[i]);
          } else {
            uint32_t u[32];
            api->generate_uint(raw, 32, u);
            for (int j = 0; j < 32; ++j) x[i + j] = u[j];
          }
        }
        for (int i = 0; i < kCount; ++i) {
          const auto want = expect(x[i]);
          if (!same_bits(got[i], want)) {
            ADD_FAILURE() << "raw " << x[i] << ": got " << got[i] << ", model " << want;
            break;
          }
        }
        ++checked;
        dist.delete_distribution(d);
        api->delete_engine(raw);
        api->delete_engine(e);
      };
      for (const IntRange& r : kIntRanges)
        run([&] { return dist.new_uniform_int(r.a, r.b); },
            [&](void* e, void* d) { return draw_int(dist, e, d, n, kCount); },
            [&](uint64_t x) { return m.map_int(r.a, r.b, x); });
      for (const FloatRange& r : kFloatRanges)
        run([&] { return dist.new_uniform_float(r.a, r.b); },
            [&](void* e, void* d) { return draw_float(dist, e, d, n, kCount); },
            [&](uint64_t x) { return m.map_float(r.a, r.b - r.a, x); });
      for (const DoubleRange& r : kDoubleRanges)
        run([&] { return dist.new_uniform_double(r.a, r.b); },
            [&](void* e, void* d) { return draw_double(dist, e, d, n, kCount); },
            [&](uint64_t x) { return m.map_double(r.a, r.b - r.a, x); });
      EXPECT_EQ(checked, 19);
    }
  }
  EXPECT_GE(kinds_run, 3);
  EXPECT_EQ(api->get_status(), 0);
}

// Chosen raw outputs: the floor toward minus infinity, the ends of the full
// int32 range, and a one-integer range.
TEST_P(Uniform, IntResultsAtChosenRawOutputs) {
  struct Case {
    int32_t a, b;
    uint32_t x;
    int32_t want;
  };
  const Case cases[] = {
      {-5, 5, 1, -5},
      {-5, 5, 1020054732, -1},  // r = -0.25...: floor, not truncation
      {-5, 5, 1073741823, -1},  // r just below 0
      {-5, 5, 1073741824, 0},   // r just above 0
      {-5, 5, 2147483646, 4},
      {INT32_MIN, INT32_MAX, 1, -2147483646},
      {INT32_MIN, INT32_MAX, 2147483646, 2147483645},
      {INT32_MIN, INT32_MIN + 1, 2147483646, INT32_MIN + 1},  // rounds up to b
      {0, 1, 1, 0},
      {0, 1, 2147483646, 0},
      {2147483646, 2147483647, 2147483391, 2147483646},
      {2147483646, 2147483647, 2147483392, 2147483647},  // rounds up to b
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.a << ".." << c.b << " raw " << c.x);
    void* d = dist.new_uniform_int(c.a, c.b);
    for (int n : {0, 1, 2, 8, 32}) EXPECT_EQ(first_value<int32_t>(d, c.x, n), c.want) << "width " << n;
    EXPECT_EQ(mcg31m1().map_int(c.a, c.b, c.x), c.want);
    dist.delete_distribution(d);
  }
}

// [2147483646, 2147483647): the 255 largest raw outputs of a 31-bit engine
// round up to b; below them every result is a.
TEST_P(Uniform, OneIntegerRangeAtTheTopOfInt32) {
  void* d = dist.new_uniform_int(2147483646, 2147483647);
  int top = 0;
  for (uint32_t x = 2147483646 - 999; x <= 2147483646; ++x) {
    const int32_t v = first_value<int32_t>(d, x);
    ASSERT_TRUE(v == 2147483646 || v == 2147483647) << x;
    if (v == 2147483647) {
      ++top;
      EXPECT_GE(x, 2147483392u);
    }
  }
  EXPECT_EQ(top, 255);
  dist.delete_distribution(d);
}

// float: raw outputs from 2^31 - 64 up convert to 2^31, so the result is
// a + w, the upper bound itself; double stays below it.
TEST_P(Uniform, FloatReachesTheUpperBoundOnA31BitEngine) {
  void* f01 = dist.new_uniform_float(0.0f, 1.0f);
  void* f35 = dist.new_uniform_float(-3.0f, 5.0f);
  void* d01 = dist.new_uniform_double(0.0, 1.0);
  for (int n : {1, 4, 32}) {
    EXPECT_EQ(first_value<float>(f01, 2147483584u, n), 1.0f);
    EXPECT_EQ(first_value<float>(f01, 2147483646u, n), 1.0f);
    EXPECT_LT(first_value<float>(f01, 2147483583u, n), 1.0f);
    EXPECT_EQ(first_value<float>(f35, 2147483600u, n), 5.0f);
    EXPECT_LT(first_value<double>(d01, 2147483646u, n), 1.0);
  }
  EXPECT_EQ(first_value<float>(f01, 1u), 0x1p-31f);
  EXPECT_EQ(first_value<double>(d01, 1u), 0x1.00000002p-31);
  for (void* d : {f01, f35, d01}) dist.delete_distribution(d);
}

// The sets round differently: find raw outputs where two roundings and one
// fused rounding disagree, and check that each set gives its own.
TEST_P(Uniform, SetsRoundTheirOwnWay) {
  const UniformModel mine = mcg31m1();
  UniformModel other = mine;
  other.fused = !mine.fused;

  void* dd = dist.new_uniform_double(-5.0, 5.0);
  void* df = dist.new_uniform_float(0.1f, 0.7f);
  int found_d = 0, found_f = 0;
  for (uint32_t x = 1u << 30; x < 2147483000u && (found_d < 4 || found_f < 4); x += 7919) {
    const double wd = mine.map_double(-5.0, 10.0, x);
    if (found_d < 4 && !same_bits(wd, other.map_double(-5.0, 10.0, x))) {
      ++found_d;
      EXPECT_TRUE(same_bits(first_value<double>(dd, x, 4), wd)) << x;
    }
    const float wf = mine.map_float(0.1f, 0.7f - 0.1f, x);
    if (found_f < 4 && !same_bits(wf, other.map_float(0.1f, 0.7f - 0.1f, x))) {
      ++found_f;
      EXPECT_TRUE(same_bits(first_value<float>(df, x, 8), wf)) << x;
    }
  }
  EXPECT_EQ(found_d, 4);
  EXPECT_EQ(found_f, 4);

  // And, rarely, by one in an int result: r lies just below an integer
  // when fused, and rounds onto it with two roundings.
  void* di = dist.new_uniform_int(INT32_MIN, INT32_MAX);
  const int32_t want = mine.fused ? 2147482624 : 2147482625;
  EXPECT_EQ(first_value<int32_t>(di, 2147483136u, 2), want);
  for (void* d : {dd, df, di}) dist.delete_distribution(d);
}

// Results stay in [a, b] (b only by rounding), and the full int32 range hits
// only about every second integer.
TEST_P(Uniform, ResultsStayInRange) {
  void* e = api->new_engine(VEKRA_ENGINE_MCG31M1, 99);
  void* small = dist.new_uniform_int(-5, 5);
  std::vector<int> hist(10);
  for (int32_t v : draw_int(dist, e, small, 32, 32000)) {
    ASSERT_GE(v, -5);
    ASSERT_LE(v, 4);
    ++hist[v + 5];
  }
  for (int h : hist) EXPECT_NEAR(h, 3200, 400);
  void* full = dist.new_uniform_int(INT32_MIN, INT32_MAX);
  int odd = 0;
  for (int32_t v : draw_int(dist, e, full, 16, 4096)) odd += v & 1;
  EXPECT_LT(odd, 64);  // r ~ a + 2x: even results, odd only by rounding
  for (void* d : {small, full}) dist.delete_distribution(d);
  api->delete_engine(e);
}

// NaN and infinite bounds are accepted and give NaN or infinite results.
TEST_P(Uniform, NonFiniteBoundsGiveNonFiniteResults) {
  void* e = api->new_engine(VEKRA_ENGINE_MCG31M1, 5);
  void* fn = dist.new_uniform_float(std::numeric_limits<float>::quiet_NaN(), 1.0f);
  void* dn = dist.new_uniform_double(0.0, std::numeric_limits<double>::quiet_NaN());
  void* di = dist.new_uniform_double(-std::numeric_limits<double>::infinity(), 0.0);
  ASSERT_TRUE(fn && dn && di);
  for (float v : draw_float(dist, e, fn, 8, 16)) EXPECT_TRUE(std::isnan(v));
  for (double v : draw_double(dist, e, dn, 8, 16)) EXPECT_TRUE(std::isnan(v));
  for (double v : draw_double(dist, e, di, 8, 16)) EXPECT_TRUE(std::isinf(v) || std::isnan(v));
  for (void* d : {fn, dn, di}) dist.delete_distribution(d);
  api->delete_engine(e);
  EXPECT_EQ(api->get_status(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sets, Uniform, ::testing::ValuesIn(all_sets()),
                         [](const ::testing::TestParamInfo<const SetApi*>& info) { return info.param->name; });

}  // namespace
}  // namespace vekra_test
