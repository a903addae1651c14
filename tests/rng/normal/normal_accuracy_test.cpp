// Accuracy of the normal kernels of every set over a fixed sweep, and of the
// float kernels' scalar models over every float u, against an
// extended-precision sqrt(2) * erfinv(u), with the figures README.md and
// docs/quality.md state as the limits.
//
// The sweep: the u of chosen raw outputs (the first values of multi-seed
// mcg59 and mcg31m1 engines are their seeds) that reach every entry of the
// tables, up to a few thousand evenly spaced values per entry, for both
// signs of u; the extreme raw outputs of the 31-bit kinds and mcg59; and
// long runs of every engine kind. The u a float kernel sees is a multiple of
// 2^-24 and t = 1 - |u| a multiple of 2^-24 (2^-53 for double), so the sweep
// steps through those grids. u = +-1 lies outside the approximation (the edge
// test pins those results) and is left out.
//
// Figures per set and type: the largest absolute error, the largest
// relative error, the largest error as a share of the bound
// max(abs, rel * |z|) with (4e-7, 2e-7) for float and (1e-8, 1e-8) for
// double (apart for the entries of the published rows), and the bias: the mean signed error of |z| over the long runs,
// mapped to the uniform (1 + u) / 2 (phi(z) dz, in units of 2^-32), which a
// statistical test of the values mapped back to uniforms would see.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include <vekra.h>

#include "dist_api.h"
#include "distributions/quantile_tables.h"
#include "normal_model.h"
#include "normal_quantile.h"
#include "uniform_model.h"

namespace vekra_test {
namespace {

constexpr uint64_t k59 = 1ull << 59;
constexpr uint64_t k31 = (1ull << 31) - 1;

// The documented limits (README.md, docs/quality.md) for sse2, lumoavx2 and
// lumoavx512: the share of the bound is given apart for the lanes that the
// published table rows serve, which the tables must store as listed (the
// lumoavx512 float bucket 32 exceeds the bound by 5 %).
struct Limits {
  double abs, rel, share, listed_share, bias;
};
const Limits kFloatLimits[3] = {
    {6.6e-7, 2.8e-7, 0.99, 0.42, 3.2}, {6.6e-7, 2.8e-7, 0.99, 0.42, 3.2}, {6.1e-7, 2.55e-7, 0.93, 1.06, 0.6}};
const Limits kDoubleLimits[3] = {
    {8.2e-9, 7.3e-9, 0.63, 0.05, 0.2}, {8.2e-9, 7.3e-9, 0.63, 0.05, 0.2}, {8.2e-9, 7.3e-9, 0.63, 0.05, 0.2}};

// Whether entry (bucket) e of the float table of set `set` is a published
// row, and whether u falls into one.
bool listed_entry(int e, int set) {
  return set == 2 ? e == 0 || e == 1 || e == 2 || e == 32 || e == 47 : e == 0 || e == 7 || e == 8 || e == 191;
}
bool listed_lane(float u, int set) { return listed_entry(set == 2 ? quintic_bucket(u) : cubic_entry(u), set); }
bool listed_lane(double u, int) {
  const int e = double_entry(u);
  return e == 0 || e == 847 || e == 848;
}

// The worst u of each set found by a scan of every float u (a multiple of
// 2^-24; z is odd, so the negative half serves): largest share of the bound,
// absolute and relative errors, in and outside the published rows' entries.
const float kFloatWorst[] = {-0.87497705221176147f, -0.49993383884429932f, -0.99939000606536865f,
                             -0.84386283159255981f, -0.95690220594406128f, -0.99593275785446167f,
                             -0.7499428391456604f};

template <typename T>
struct Type;
template <>
struct Type<float> {
  static constexpr const char* name = "float";
  static constexpr double abs_tol = 4e-7, rel_tol = 2e-7;
  static constexpr const Limits* limits = kFloatLimits;
  static constexpr int grid_bits = 24;  // t is a multiple of 2^-24
  static constexpr int per_entry = 2048;
  static void* normal(const DistApi& a) { return a.new_normal_float(0.0f, 1.0f); }
  static void* uniform(const DistApi& a) { return a.new_uniform_float(-1.0f, 1.0f); }
  static void gen(const DistApi& a, void* e, void* d, int n, float* out) { a.generate_float(e, d, n, out); }
  static float map(const UniformModel& m, uint64_t x) { return m.map_float(-1.0f, 2.0f, x); }
};
template <>
struct Type<double> {
  static constexpr const char* name = "double";
  static constexpr double abs_tol = 1e-8, rel_tol = 1e-8;
  static constexpr const Limits* limits = kDoubleLimits;
  static constexpr int grid_bits = 53;
  static constexpr int per_entry = 1024;
  static void* normal(const DistApi& a) { return a.new_normal_double(0.0, 1.0); }
  static void* uniform(const DistApi& a) { return a.new_uniform_double(-1.0, 1.0); }
  static void gen(const DistApi& a, void* e, void* d, int n, double* out) { a.generate_double(e, d, n, out); }
  static double map(const UniformModel& m, uint64_t x) { return m.map_double(-1.0, 2.0, x); }
};

// Chosen raw outputs of mcg59 for the type: t = n 2^-g for up to per_entry
// values of n per table entry (the float cubic entries split each binade of
// t in eight, the double entries in sixteen), u = t - 1 from x = t 2^58 and
// u = 1 - t from x = 2^59 - t 2^58 (n even, so that x converts exactly).
template <typename T>
std::vector<uint64_t> chosen_mcg59() {
  constexpr int g = Type<T>::grid_bits;
  constexpr int parts = sizeof(T) == 4 ? 8 : 16;
  const int shift = 58 - g;
  std::vector<uint64_t> xs;
  for (int b = 0; b < g; ++b) {  // binade [2^b, 2^(b+1)) of n
    for (int k = 0; k < parts; ++k) {
      const uint64_t lo = (uint64_t{1} << b) + ((uint64_t{1} << b) * k) / parts;
      const uint64_t hi = (uint64_t{1} << b) + ((uint64_t{1} << b) * (k + 1)) / parts;  // exclusive
      if (hi <= lo) continue;
      const uint64_t count = std::min<uint64_t>(hi - lo, Type<T>::per_entry);
      for (uint64_t i = 0; i < count; ++i) {
        const uint64_t n = count == 1 ? lo : lo + (hi - 1 - lo) * i / (count - 1);
        xs.push_back(n << shift);
        const uint64_t even = n & ~uint64_t{1};
        if (even && (sizeof(T) == 4 || i % 4 == 0)) xs.push_back(k59 - (even << shift));
      }
    }
  }
  if constexpr (sizeof(T) == 4)
    for (float u : kFloatWorst) xs.push_back(static_cast<uint64_t>(std::ldexp(1.0 + u, 24)) << shift);
  xs.push_back(uint64_t{1} << 58);  // u = 0
  for (uint64_t k = 1; k <= 70; ++k) xs.insert(xs.end(), {k, k59 - k});
  return xs;
}

std::vector<uint64_t> chosen_mcg31m1() {
  std::vector<uint64_t> xs;
  for (uint64_t k = 1; k <= 70; ++k) xs.insert(xs.end(), {k, k31 - k});
  for (int j = 0; j < 30; ++j)
    for (int i = 0; i < 16; ++i) {
      const uint64_t step = (1ull << j) + ((1ull << j) * i) / 16;
      xs.insert(xs.end(), {(1ull << 30) - step, (1ull << 30) + step});
    }
  return xs;
}

struct Stats {
  int set = 0;
  double max_abs = 0, max_rel = 0, max_share = 0, max_listed = 0;
  double u_abs = 0, u_rel = 0, u_share = 0, u_listed = 0;
  double bias_sum = 0, bias_max = 0;
  long bias_count = 0, count = 0;
};

template <typename T>
class Reference {
 public:
  long double operator()(T u) {
    const auto key = bits_of(u);
    const auto it = cache_.find(key);
    if (it != cache_.end()) return it->second;
    const long double z = std::sqrt(2.0L) * vekra_tools::erfinv(static_cast<long double>(u));
    cache_.emplace(key, z);
    return z;
  }

 private:
  std::unordered_map<decltype(bits_of(T())), long double> cache_;
};

template <typename T>
void add(Stats& s, Reference<T>& ref, T u, T z, bool run) {
  if (std::fabs(u) == 1) return;
  const long double r = ref(u);
  const double err = static_cast<double>(std::fabs(z - r));
  const double az = std::fabs(static_cast<double>(r));
  const double share = err / std::fmax(Type<T>::abs_tol, Type<T>::rel_tol * az);
  ++s.count;
  if (err > s.max_abs) s.max_abs = err, s.u_abs = u;
  if (az > 0 && err / az > s.max_rel) s.max_rel = err / az, s.u_rel = u;
  if (listed_lane(u, s.set)) {
    if (share > s.max_listed) s.max_listed = share, s.u_listed = u;
  } else if (share > s.max_share) {
    s.max_share = share, s.u_share = u;
  }
  EXPECT_TRUE(std::isfinite(z)) << "u = " << u;
  if (run) {
    // dU = phi(z) dz for the uniform U = (1 + u) / 2, with dz the excess of
    // |z| over |reference|.
    const double dz = static_cast<double>(std::fabs(static_cast<long double>(z)) - std::fabs(r));
    const double du = std::exp(-az * az / 2) / std::sqrt(2 * M_PI) * dz * 0x1p32;
    s.bias_sum += du;
    s.bias_max = std::fmax(s.bias_max, std::fabs(du));
    ++s.bias_count;
  }
}

class NormalAccuracy : public ::testing::TestWithParam<const SetApi*> {
 protected:
  void SetUp() override { VEKRA_REQUIRE_SET(api); }
  int set_index() const {
    const std::string n = api->name;
    return n == "sse2" ? 0 : n == "lumoavx2" ? 1 : 2;
  }

  template <typename T>
  void sweep(Stats& s, Reference<T>& ref) {
    void* normal = Type<T>::normal(dist);
    void* uniform = Type<T>::uniform(dist);
    const int L = api->lanes;
    const UniformModel m59{kKinds[3], set_index() != 0, set_index() == 2};
    const UniformModel m31{kKinds[2], set_index() != 0, set_index() == 2};
    T z[32], u[32];
    for (int kind : {VEKRA_ENGINE_MCG59, VEKRA_ENGINE_MCG31M1}) {
      std::vector<uint64_t> xs = kind == VEKRA_ENGINE_MCG59 ? chosen_mcg59<T>() : chosen_mcg31m1();
      while (xs.size() % L) xs.push_back(xs.back());
      for (size_t i = 0; i < xs.size(); i += L) {
        void* e = new_engine_at(*api, kind, &xs[i]);
        ASSERT_NE(e, nullptr);
        Type<T>::gen(dist, e, normal, L, z);
        api->delete_engine(e);
        for (int k = 0; k < L; ++k) {
          // The engine's lanes deliver their seeds first, lane 0 first.
          u[k] = Type<T>::map(kind == VEKRA_ENGINE_MCG59 ? m59 : m31, xs[i + k]);
          add(s, ref, u[k], z[k], false);
        }
      }
    }
    // The u of the first batch, through the engine: the lane order holds.
    {
      std::vector<uint64_t> xs = chosen_mcg59<T>();
      void* e = api->new_engine_ex(VEKRA_ENGINE_MCG59, L, xs.data());
      Type<T>::gen(dist, e, uniform, L, u);
      for (int k = 0; k < L; ++k) EXPECT_EQ(bits_of(u[k]), bits_of(Type<T>::map(m59, xs[k]))) << "lane " << k;
      api->delete_engine(e);
    }
    for (int kind : {VEKRA_ENGINE_RAND0, VEKRA_ENGINE_RAND, VEKRA_ENGINE_MCG31M1, VEKRA_ENGINE_MCG59,
                     VEKRA_ENGINE_MT19937}) {
      void* e = api->new_engine(kind, 20261224);
      void* e2 = api->copy_engine(e);
      ASSERT_TRUE(e && e2);
      for (int i = 0; i < (1 << 17); i += 32) {
        Type<T>::gen(dist, e, normal, 32, z);
        Type<T>::gen(dist, e2, uniform, 32, u);
        for (int k = 0; k < 32; ++k) add(s, ref, u[k], z[k], true);
      }
      api->delete_engine(e);
      api->delete_engine(e2);
    }
    dist.delete_distribution(normal);
    dist.delete_distribution(uniform);
  }

  template <typename T>
  void check() {
    static Reference<T> ref;  // shared by the sets: their u are mostly the same
    Stats s;
    s.set = set_index();
    sweep<T>(s, ref);
    const Limits& lim = Type<T>::limits[set_index()];
    const double bias = s.bias_sum / s.bias_count;
    std::printf(
        "%s %s over %ld values: largest error %.3g absolute (u = %.17g), %.3g relative (u = %.17g), %.3f of the "
        "bound (u = %.17g), %.3f in the published rows' entries (u = %.17g); bias %+.2f units of 2^-32 in u "
        "(largest %.1f)\n",
        api->name, Type<T>::name, s.count, s.max_abs, double(s.u_abs), s.max_rel, double(s.u_rel), s.max_share,
        double(s.u_share), s.max_listed, double(s.u_listed), bias, s.bias_max);
    EXPECT_LE(s.max_abs, lim.abs) << "largest absolute error at u = " << s.u_abs;
    EXPECT_LE(s.max_rel, lim.rel) << "largest relative error at u = " << s.u_rel;
    EXPECT_LE(s.max_share, lim.share) << "largest share of the bound at u = " << s.u_share;
    EXPECT_LE(s.max_listed, lim.listed_share) << "largest share of the bound, published rows, at u = " << s.u_listed;
    EXPECT_LE(std::fabs(bias), lim.bias) << "mean signed error, units of 2^-32 in u";
  }

  const SetApi* api = GetParam();
  const DistApi& dist = dist_api(*api);
};

TEST_P(NormalAccuracy, Float) { check<float>(); }

// Every float u the kernels can meet (multiples of 2^-24; z is odd, so the
// negative half serves), through the scalar model of each set, which
// normal_model_test holds bit for bit to the kernels: the documented figures
// are the worst of these.
//
// The same scan counts, per table entry, the results above the exact value:
// within every fitted entry with enough inputs to weigh (1024 or more) they
// are half of the entry's results to within half a point, except in the
// cubic entries whose own error comes close to the bound, which stay within
// the figures tools/gen_quantile_tables -v names for them.
struct Balanced {
  int entry;
  double points;  // the most the share above may be off one half
};
const Balanced kCubicOffBalance[] = {{22, 1.5}, {23, 5.7}, {37, 2.7}, {45, 0.8}, {63, 1.6}, {65, 1.5}, {66, 1.3}};

double balance_limit(int set, int entry) {
  if (set < 2)
    for (const Balanced& b : kCubicOffBalance)
      if (b.entry == entry) return b.points / 100;
  return 0.005;
}

TEST(NormalAccuracyScan, EveryFloatU) {
  using namespace vekra::tables;
  const QuantileTables tables{kNormalCubicF32, kNormalQuinticF32, kNormalCubicF64};
  Stats s[3];
  for (int set = 0; set < 3; ++set) s[set].set = set;
  // Per set and entry (cubic for sse2 and lumoavx2, quintic for lumoavx512):
  // results above the exact |z|, and results.
  std::vector<long> above[3], count[3];
  for (int set = 0; set < 3; ++set) {
    above[set].assign(kNormalCubicF32Entries, 0);
    count[set].assign(kNormalCubicF32Entries, 0);
  }
  for (uint32_t k = 1; k < (1u << 24); ++k) {
    const float u = -std::ldexp(static_cast<float>(k), -24);
    const long double r = std::sqrt(2.0L) * vekra_tools::erfinv(static_cast<long double>(u));
    const double az = std::fabs(static_cast<double>(r));
    for (int set = 0; set < 3; ++set) {
      const float z = NormalModel{set, tables}.value(u, 0.0f, 1.0f);
      const double err = static_cast<double>(std::fabs(z - r));
      const double share = err / std::fmax(4e-7, 2e-7 * az);
      const int entry = set == 2 ? quintic_bucket(u) : cubic_entry(u);
      ++count[set][entry];
      above[set][entry] += static_cast<long double>(z) < r;  // u < 0: |z| above the exact |z|
      Stats& st = s[set];
      ++st.count;
      if (err > st.max_abs) st.max_abs = err, st.u_abs = u;
      if (err / az > st.max_rel) st.max_rel = err / az, st.u_rel = u;
      if (listed_lane(u, set)) {
        if (share > st.max_listed) st.max_listed = share, st.u_listed = u;
      } else if (share > st.max_share) {
        st.max_share = share, st.u_share = u;
      }
    }
  }
  const char* names[3] = {"sse2", "lumoavx2", "lumoavx512"};
  for (int set = 0; set < 3; ++set) {
    const Stats& st = s[set];
    const Limits& lim = kFloatLimits[set];
    std::printf("%s float, every u: largest error %.3g absolute (u = %.17g), %.3g relative (u = %.17g), %.4f of the "
                "bound (u = %.17g), %.4f in the published rows' entries (u = %.17g)\n",
                names[set], st.max_abs, st.u_abs, st.max_rel, st.u_rel, st.max_share, st.u_share, st.max_listed,
                st.u_listed);
    EXPECT_LE(st.max_abs, lim.abs) << names[set] << " at u = " << st.u_abs;
    EXPECT_LE(st.max_rel, lim.rel) << names[set] << " at u = " << st.u_rel;
    EXPECT_LE(st.max_share, lim.share) << names[set] << " at u = " << st.u_share;
    EXPECT_LE(st.max_listed, lim.listed_share) << names[set] << " at u = " << st.u_listed;
    double worst = 0;
    int worst_entry = 0;
    for (int entry = 0; entry < static_cast<int>(count[set].size()); ++entry) {
      if (count[set][entry] < 1024 || listed_entry(entry, set)) continue;
      const double off = std::fabs(static_cast<double>(above[set][entry]) / count[set][entry] - 0.5);
      EXPECT_LE(off, balance_limit(set, entry)) << names[set] << " entry " << entry << ": " << above[set][entry]
                                                << " of " << count[set][entry] << " above the exact value";
      if (off > worst && balance_limit(set, entry) == 0.005) worst = off, worst_entry = entry;
    }
    std::printf("%s float, every u: results above the exact value, worst balanced entry %d off one half by %.2f "
                "points\n",
                names[set], worst_entry, 100 * worst);
  }
}
TEST_P(NormalAccuracy, Double) { check<double>(); }

INSTANTIATE_TEST_SUITE_P(Sets, NormalAccuracy, ::testing::ValuesIn(all_sets()),
                         [](const ::testing::TestParamInfo<const SetApi*>& info) { return info.param->name; });

}  // namespace
}  // namespace vekra_test
