// Normal float and double generation in every set: accuracy against an
// extended-precision sqrt(2) * erfinv(u) over a sweep of raw outputs that
// reaches every binade of 1 - |u| and the extreme outputs of the engines,
// the exact edge results, oddness, the parameters per request, request
// widths, and the first two moments.
//
// The u each kernel saw comes from a uniform distribution on [-1, 1) drawn
// from an engine in the same state: it hands the engine the same offset -1
// and scale 2 * scale as the normal kernels, so it returns the very same u.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include <vekra.h>

#include "dist_api.h"
#include "normal_quantile.h"

namespace {

using vekra_test::DistApi;
using vekra_test::SetApi;

constexpr uint64_t k59 = 1ull << 59;
constexpr uint64_t k31 = (1ull << 31) - 1;  // the 31-bit modulus

// Element type traits: the API entries and the accuracy bounds.
template <typename T>
struct Type;
template <>
struct Type<float> {
  static constexpr const char* name = "float";
  static constexpr double abs_tol = 4e-7, rel_tol = 2e-7;
  static void* normal(const DistApi& a, double mu, double s) { return a.new_normal_float(float(mu), float(s)); }
  static void* uniform(const DistApi& a) { return a.new_uniform_float(-1.0f, 1.0f); }
  static auto gen(const DistApi& a) { return a.generate_float; }
  static std::vector<float> draw(const DistApi& a, void* e, void* d, int n, int count) {
    return vekra_test::draw_float(a, e, d, n, count);
  }
};
template <>
struct Type<double> {
  static constexpr const char* name = "double";
  static constexpr double abs_tol = 1e-8, rel_tol = 1e-8;
  static void* normal(const DistApi& a, double mu, double s) { return a.new_normal_double(mu, s); }
  static void* uniform(const DistApi& a) { return a.new_uniform_double(-1.0, 1.0); }
  static auto gen(const DistApi& a) { return a.generate_double; }
  static std::vector<double> draw(const DistApi& a, void* e, void* d, int n, int count) {
    return vekra_test::draw_double(a, e, d, n, count);
  }
};

long double reference_z(long double u) { return std::sqrt(2.0L) * vekra_tools::erfinv(u); }

// Raw outputs whose u reach every binade of t = 1 - |u| from both ends, plus
// the smallest and largest outputs of the kind.
std::vector<uint64_t> sweep(int kind) {
  const uint64_t top = kind == VEKRA_ENGINE_MCG59 ? k59 - 1 : k31 - 1;
  const uint64_t half = (top + 1) / 2;
  const int bits = kind == VEKRA_ENGINE_MCG59 ? 58 : 30;
  std::vector<uint64_t> xs;
  for (uint64_t k = 1; k <= 70; ++k) xs.insert(xs.end(), {k, top + 1 - k});
  for (int j = 0; j < bits; ++j)
    for (int i = 0; i < 16; ++i) {
      const uint64_t step = (1ull << j) + ((1ull << j) * i) / 16;
      xs.insert(xs.end(), {half - step, half + step});
    }
  return xs;
}

class Normal : public ::testing::TestWithParam<const SetApi*> {
 protected:
  void SetUp() override {
    api = GetParam();
    VEKRA_REQUIRE_SET(api);
    dist = &vekra_test::dist_api(*api);
  }
  void TearDown() override {
    for (void* e : engines_) api->delete_engine(e);
    for (void* d : dists_) dist->delete_distribution(d);
  }
  void* engine(int kind, uint64_t seed) { return engines_.emplace_back(api->new_engine(kind, seed)); }
  void* keep(void* d) { return dists_.emplace_back(d); }
  int set_index() const { return std::string(api->name) == "sse2" ? 0 : std::string(api->name) == "lumoavx2" ? 1 : 2; }

  // The first value an engine that delivers x first gives with d, and the u
  // behind it.
  template <typename T>
  std::pair<T, T> first_value(int kind, uint64_t x, void* d, void* uniform) {
    T z[32], u[32];
    void* a = api->new_engine(kind, x);
    void* b = api->new_engine(kind, x);
    Type<T>::gen(*dist)(a, d, 0, z);
    Type<T>::gen(*dist)(b, uniform, 0, u);
    api->delete_engine(a);
    api->delete_engine(b);
    return {u[0], z[0]};
  }

  template <typename T>
  void check_accuracy();

  const SetApi* api = nullptr;
  const DistApi* dist = nullptr;

 private:
  std::vector<void*> engines_, dists_;
};

template <typename T>
void Normal::check_accuracy() {
  void* d = keep(Type<T>::normal(*dist, 0.0, 1.0));
  void* uni = keep(Type<T>::uniform(*dist));
  std::vector<std::pair<T, T>> uz;
  // Chosen raw outputs of the 31-bit kinds and mcg59 (whose first value is
  // the seed), covering the outputs 0 and 2^32 - 1 of mt19937 as well: u = -1
  // and u = 1 - 2^-31 (mcg59 x = 2^59 - 2^27).
  for (int kind : {VEKRA_ENGINE_MCG31M1, VEKRA_ENGINE_MCG59})
    for (uint64_t x : sweep(kind)) uz.push_back(first_value<T>(kind, x, d, uni));
  uz.push_back(first_value<T>(VEKRA_ENGINE_MCG59, k59 - (1ull << 27), d, uni));
  // Long runs of every kind through the widest request.
  for (int kind : {VEKRA_ENGINE_RAND0, VEKRA_ENGINE_RAND, VEKRA_ENGINE_MCG31M1, VEKRA_ENGINE_MCG59,
                   VEKRA_ENGINE_MT19937}) {
    void* e = engine(kind, 20261224);
    void* e2 = api->copy_engine(e);
    if (!e || !e2) continue;
    engines_.push_back(e2);
    const int n = 4096;
    const std::vector<T> z = Type<T>::draw(*dist, e, d, 32, n), u = Type<T>::draw(*dist, e2, uni, 32, n);
    for (int i = 0; i < n; ++i) uz.emplace_back(u[i], z[i]);
  }
  double max_abs = 0, max_rel = 0, worst = 0;
  int failures = 0;
  for (const auto& [u, z] : uz) {
    const long double ref = reference_z(u);
    const double err = static_cast<double>(std::fabs(z - ref));
    const double bound = std::fmax(Type<T>::abs_tol, Type<T>::rel_tol * std::fabs(double(ref)));
    const bool ok = std::isfinite(z) && err <= bound;
    // u = +-1 lies outside the approximation; the edge test pins those.
    if (std::fabs(u) == 1) continue;
    max_abs = std::fmax(max_abs, err);
    if (std::fabs(ref) >= 2) max_rel = std::fmax(max_rel, err / std::fabs(double(ref)));
    worst = std::fmax(worst, err / bound);
    if (!ok && ++failures <= 10)
      ADD_FAILURE() << Type<T>::name << " u = " << std::hexfloat << u << ": z = " << z << std::defaultfloat
                    << " (" << double(z) << "), reference " << double(ref) << ", error " << err;
  }
  std::printf("%s %s: %zu values, largest error %.3g absolute, %.3g relative where |z| >= 2, %.2f of the bound\n",
              api->name, Type<T>::name, uz.size(), max_abs, max_rel, worst);
}

TEST_P(Normal, FloatMatchesTheQuantileFunction) { check_accuracy<float>(); }
TEST_P(Normal, DoubleMatchesTheQuantileFunction) { check_accuracy<double>(); }

// Results at u = 0 and u = +-1, mu = 1, sigma = 2, for (sse2, lumoavx2,
// lumoavx512); at u = 0 exactly mu.
TEST_P(Normal, EdgeResults) {
  struct Case {
    const char* what;
    bool dbl;
    int kind;
    uint64_t x;
    double z[3];  // expected (result - mu) / sigma
    double tol;
  };
  const Case cases[] = {
      {"float u = 0 from 31-bit x = 2^30", false, VEKRA_ENGINE_MCG31M1, 1ull << 30, {0, 0, 0}, 0},
      {"float u = 0 from mcg59 x = 2^58", false, VEKRA_ENGINE_MCG59, 1ull << 58, {0, 0, 0}, 0},
      {"double u = 0 from mcg59 x = 2^58", true, VEKRA_ENGINE_MCG59, 1ull << 58, {0, 0, 0}, 0},
      {"double u = -1 from mcg59 x = 1", true, VEKRA_ENGINE_MCG59, 1, {-8.29236, -8.29236, -8.29236}, 5e-6},
      {"double u = +1 from mcg59 x = 2^59 - 1", true, VEKRA_ENGINE_MCG59, k59 - 1, {8.29236, 8.29236, 8.29236}, 5e-6},
      {"float u = -1 from 31-bit x = 1", false, VEKRA_ENGINE_MCG31M1, 1, {-1.2546, -1.2546, -5.4200}, 5e-5},
      {"float u = -1 from 31-bit x = 32", false, VEKRA_ENGINE_MCG31M1, 32, {-1.2546, -1.2546, -5.4200}, 5e-5},
      {"float u = +1 from 31-bit x = 2^31 - 64", false, VEKRA_ENGINE_MCG31M1, k31 - 63, {1.2546, 1.2546, 5.4200}, 5e-5},
      {"float u = +1 from 31-bit x = 2^31 - 2", false, VEKRA_ENGINE_MCG31M1, k31 - 1, {1.2546, 1.2546, 5.4200}, 5e-5},
      {"float u = +1 from mcg59 x = 2^59 - 1", false, VEKRA_ENGINE_MCG59, k59 - 1, {1.2546, 1.2546, 5.4200}, 5e-5},
  };
  const double mu = 1, sigma = 2;
  void* nf = keep(Type<float>::normal(*dist, mu, sigma));
  void* nd = keep(Type<double>::normal(*dist, mu, sigma));
  void* uf = keep(Type<float>::uniform(*dist));
  void* ud = keep(Type<double>::uniform(*dist));
  for (const Case& c : cases) {
    double u, r;
    if (c.dbl) {
      std::tie(u, r) = first_value<double>(c.kind, c.x, nd, ud);
    } else {
      const auto [uf1, rf] = first_value<float>(c.kind, c.x, nf, uf);
      u = uf1;
      r = rf;
    }
    const double want = c.z[set_index()];
    EXPECT_EQ(u, want == 0 ? 0.0 : want < 0 ? -1.0 : 1.0) << c.what;
    if (c.tol == 0) {
      EXPECT_EQ(r, mu) << c.what;
    } else {
      EXPECT_NEAR((r - mu) / sigma, want, c.tol) << c.what;
    }
  }
}

// Raw outputs that give u and -u give results of opposite sign and equal
// size (mu = 0): x and 2^59 - x from mcg59, with x chosen so that both
// convert exactly to the element type.
TEST_P(Normal, ResultsAreOddInU) {
  void* nf = keep(Type<float>::normal(*dist, 0.0, 1.5));
  void* nd = keep(Type<double>::normal(*dist, 0.0, 1.5));
  void* uf = keep(Type<float>::uniform(*dist));
  void* ud = keep(Type<double>::uniform(*dist));
  for (uint64_t k = 1; k < (1ull << 23); k = k * 3 + 1) {
    const uint64_t xf = k << 35, xd = ((k << 29) + 1) << 6;
    const auto [u1, z1] = first_value<float>(VEKRA_ENGINE_MCG59, xf, nf, uf);
    const auto [u2, z2] = first_value<float>(VEKRA_ENGINE_MCG59, k59 - xf, nf, uf);
    ASSERT_EQ(u1, -u2) << "float x = " << xf;
    EXPECT_EQ(z1, -z2) << "float u = " << u1;
    EXPECT_EQ(z1 < 0, u1 < 0) << "float u = " << u1;
    const auto [v1, w1] = first_value<double>(VEKRA_ENGINE_MCG59, xd, nd, ud);
    const auto [v2, w2] = first_value<double>(VEKRA_ENGINE_MCG59, k59 - xd, nd, ud);
    ASSERT_EQ(v1, -v2) << "double x = " << xd;
    EXPECT_EQ(w1, -w2) << "double u = " << v1;
    EXPECT_EQ(w1 < 0, v1 < 0) << "double u = " << v1;
  }
}

// mu and sigma are read per request: after an update the same engine state
// gives mu + sigma * (the standard result), to rounding. NaN or infinite
// parameters give NaN or infinite results.
template <typename T>
void check_parameters(const SetApi& api, const DistApi& dist) {
  void* e = api.new_engine(VEKRA_ENGINE_MCG31M1, 99);
  void* e2 = api.copy_engine(e);
  void* d = Type<T>::normal(dist, 0.0, 1.0);
  const std::vector<T> z = Type<T>::draw(dist, e, d, 32, 256);
  if constexpr (sizeof(T) == 4) dist.update_normal_float(d, -3.0f, 0.25f);
  else dist.update_normal_double(d, -3.0, 0.25);
  const std::vector<T> y = Type<T>::draw(dist, e2, d, 32, 256);
  for (int i = 0; i < 256; ++i)
    EXPECT_NEAR(y[i], -3.0 + 0.25 * z[i], 4 * Type<T>::abs_tol) << Type<T>::name << " " << i;
  struct Case {
    double mu, sigma;
    bool nan;
  };
  for (const Case& c : {Case{NAN, 1.0, true}, Case{0.0, NAN, true}, Case{INFINITY, 1.0, false},
                        Case{0.0, INFINITY, false}}) {
    void* bad = Type<T>::normal(dist, c.mu, c.sigma);
    ASSERT_NE(bad, nullptr);
    for (T v : Type<T>::draw(dist, e, bad, 32, 64)) {
      if (c.nan) EXPECT_TRUE(std::isnan(v)) << Type<T>::name << " mu " << c.mu << " sigma " << c.sigma;
      else EXPECT_FALSE(std::isfinite(v)) << Type<T>::name << " mu " << c.mu << " sigma " << c.sigma;
    }
    dist.delete_distribution(bad);
  }
  dist.delete_distribution(d);
  api.delete_engine(e);
  api.delete_engine(e2);
}

TEST_P(Normal, ParametersApplyPerRequest) {
  check_parameters<float>(*api, *dist);
  check_parameters<double>(*api, *dist);
}

// Every split of a request gives the same values as one generate32.
template <typename T>
void check_widths(const SetApi& api, const DistApi& dist) {
  void* d = Type<T>::normal(dist, 0.5, 2.0);
  void* a = api.new_engine(VEKRA_ENGINE_MCG59, 0x123456789ull);
  void* b = api.copy_engine(a);
  const std::vector<T> whole = Type<T>::draw(dist, a, d, 32, 64);
  std::vector<T> parts;
  for (int n : {1, 0, 2, 4, 8, 16, 0, 16, 8, 4, 2, 1}) {
    const std::vector<T> p = Type<T>::draw(dist, b, d, n, n == 0 ? 1 : n);
    parts.insert(parts.end(), p.begin(), p.end());
  }
  ASSERT_EQ(parts.size(), whole.size());
  for (size_t i = 0; i < whole.size(); ++i) EXPECT_EQ(parts[i], whole[i]) << Type<T>::name << " value " << i;
  api.delete_engine(a);
  api.delete_engine(b);
  dist.delete_distribution(d);
}

TEST_P(Normal, RequestWidthsAgree) {
  check_widths<float>(*api, *dist);
  check_widths<double>(*api, *dist);
}

// 10^6 standard values: mean and variance within five standard errors.
template <typename T>
void check_moments(const SetApi& api, const DistApi& dist, int kind) {
  void* e = api.new_engine(kind, 7);
  ASSERT_NE(e, nullptr);
  void* d = Type<T>::normal(dist, 0.0, 1.0);
  const int n = 1000000;
  double sum = 0, sq = 0;
  T buf[32];
  for (int i = 0; i < n; i += 32) {
    Type<T>::gen(dist)(e, d, 32, buf);
    for (T v : buf) sum += v, sq += double(v) * v;
  }
  const double count = n / 32 * 32, mean = sum / count, var = sq / count - mean * mean;
  EXPECT_NEAR(mean, 0.0, 5 / std::sqrt(count)) << Type<T>::name << " kind " << kind;
  EXPECT_NEAR(var, 1.0, 5 * std::sqrt(2 / count)) << Type<T>::name << " kind " << kind;
  dist.delete_distribution(d);
  api.delete_engine(e);
}

TEST_P(Normal, MeanAndVarianceOfAMillionValues) {
  for (int kind : {VEKRA_ENGINE_MCG31M1, VEKRA_ENGINE_MCG59}) {
    check_moments<float>(*api, *dist, kind);
    check_moments<double>(*api, *dist, kind);
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, Normal, ::testing::ValuesIn(vekra_test::all_sets()),
                         [](const ::testing::TestParamInfo<const SetApi*>& info) { return info.param->name; });

}  // namespace
