// Tests of vekra.hpp. The wrapper runs in the per-set units (cpp_set.cpp);
// this baseline code compares what they hand back.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "cpp_api.h"
#include "set_api.h"

// Outside the sanitizers, this executable brings its own posix_memalign and
// free (libvekra's calls bind to them) to count the library's live objects.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define VEKRA_COUNT_OBJECTS 1
extern "C" void __libc_free(void*);
namespace {
constexpr std::size_t kSlots = 4096;
void* live_blocks[kSlots];
std::size_t live_count = 0;
bool counting = false;
}  // namespace

extern "C" int posix_memalign(void** p, size_t alignment, size_t size) {
  using Fn = int (*)(void**, size_t, size_t);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "posix_memalign"));
  const int r = real(p, alignment, size);
  if (r == 0 && *p && counting && live_count < kSlots) live_blocks[live_count++] = *p;
  return r;
}

// A block freed twice reaches the C library's free the second time, which
// aborts the test.
extern "C" void free(void* p) {
  if (p && counting) {
    for (std::size_t i = 0; i < live_count; ++i) {
      if (live_blocks[i] == p) {
        live_blocks[i] = live_blocks[--live_count];
        break;
      }
    }
  }
  __libc_free(p);
}
#endif

namespace vekra_cpp_test {
namespace {

using vekra::kind;

const kind kKinds[] = {kind::rand0, kind::rand, kind::mcg31m1, kind::mcg59, kind::mt19937};
const std::size_t kLengths[] = {0, 1, 2, 3, 5, 7, 15, 17, 31, 33, 63, 64, 65, 97, 127, 1000};

std::string describe(const Outcome& o) {
  return o.code == 0 ? std::string("no exception") : std::string(o.what);
}

class Cpp : public ::testing::TestWithParam<const CppApi*> {
 protected:
  void SetUp() override {
    if (!vekra::cpu_supports(api->id)) GTEST_SKIP() << api->name << " skipped: this CPU cannot run it";
  }
  const CppApi* api = GetParam();
};

TEST_P(Cpp, EngineFillAndGenerateEqualTheStream) {
  for (kind k : kKinds) {
    for (uint64_t seed : {1ull, 987654321ull}) {
      for (std::size_t n : kLengths) {
        std::vector<uint64_t> stream(n + 1), got(n + 1);
        ASSERT_EQ(api->draw_engine(k, seed, kScalar, n, stream.data()).code, 0);
        for (int m = kFillPointer; m < kMethodCount; ++m) {
          std::fill(got.begin(), got.end(), ~0ull);
          const Outcome o = api->draw_engine(k, seed, static_cast<Method>(m), n, got.data());
          ASSERT_EQ(o.code, 0) << describe(o);
          EXPECT_EQ(got, stream) << vekra::kind_name(k) << " seed " << seed << " n " << n << " method " << m;
        }
      }
    }
  }
}

struct DistCase {
  Family family;
  Type type;
  double p1, p2;
};

TEST_P(Cpp, DistributionFillAndGenerateEqualTheStream) {
  const DistCase cases[] = {{kUniform, kInt, -5, 5},   {kUniform, kInt, -2147483648.0, 2147483647.0},
                            {kUniform, kFloat, 0, 1}, {kUniform, kDouble, -1, 2},
                            {kNormal, kFloat, 1, 2},  {kNormal, kDouble, -3, 0.5}};
  for (kind k : {kind::mcg31m1, kind::mcg59, kind::mt19937}) {
    for (const DistCase& c : cases) {
      for (std::size_t n : kLengths) {
        std::vector<uint64_t> stream(n + 1), got(n + 1);
        const Outcome s = api->draw_distribution(c.family, c.type, c.p1, c.p2, k, 42, kScalar, n, stream.data());
        ASSERT_EQ(s.code, 0) << describe(s);
        for (int m = kFillPointer; m < kBuffered; ++m) {
          std::fill(got.begin(), got.end(), ~0ull);
          const Outcome o =
              api->draw_distribution(c.family, c.type, c.p1, c.p2, k, 42, static_cast<Method>(m), n, got.data());
          ASSERT_EQ(o.code, 0) << describe(o);
          EXPECT_EQ(got, stream) << vekra::kind_name(k) << " family " << c.family << " type " << c.type << " n "
                                 << n << " method " << m;
        }
      }
    }
  }
  // Uniform int values stay in [a, b).
  std::vector<uint64_t> v(1001);
  ASSERT_EQ(api->draw_distribution(kUniform, kInt, -5, 5, kind::mcg31m1, 7, kFillPointer, 1000, v.data()).code, 0);
  for (uint64_t x : v) {
    const auto i = static_cast<int64_t>(x);
    EXPECT_TRUE(i >= -5 && i < 5) << i;
  }
}

TEST_P(Cpp, LifetimesMovesAndClones) {
#ifdef VEKRA_COUNT_OBJECTS
  live_count = 0;
  counting = true;
#endif
  LifetimeReport r;
  const Outcome o = api->lifetime(&r);
#ifdef VEKRA_COUNT_OBJECTS
  counting = false;
  EXPECT_EQ(live_count, 0u) << "objects left alive after every owner is gone";
#endif
  ASSERT_EQ(o.code, 0) << describe(o);
  EXPECT_TRUE(r.moved_from_empty);
  EXPECT_TRUE(r.clone_continues_stream);
  EXPECT_TRUE(r.clone_independent);
  EXPECT_TRUE(r.any_kind_after_move);
  EXPECT_TRUE(r.assigned_over_live);
  EXPECT_TRUE(r.swap_exchanges);
  EXPECT_TRUE(r.release_hands_over);
  EXPECT_TRUE(r.distribution_moves);
}

struct ErrorExpectation {
  ErrorCase c;
  int32_t code;
  const char* operation;  // a part of error::operation()
};

TEST_P(Cpp, FailuresThrowErrorWithTheirCode) {
  const ErrorExpectation table[] = {
      {kShortSeedList, VEKRA_STATUS_BAD_SEED_COUNT, "_new_mcg31m1_engine_ex"},
      {kHugeSeedCount, VEKRA_STATUS_BAD_SEED_COUNT, "_new_mt19937_engine_ex"},
      {kNullSeeds, VEKRA_STATUS_BAD_ARGUMENT, "_new_rand_engine_ex"},
      {kZeroLaneSeed, VEKRA_STATUS_BAD_ARGUMENT, "_new_rand0_engine_ex"},
      {kNegativeSkip, VEKRA_STATUS_BAD_ARGUMENT, "_skipahead_engine"},
      {kNegativeLeapfrogOffset, VEKRA_STATUS_BAD_ARGUMENT, "_leapfrog_engine"},
      {kZeroStreams, VEKRA_STATUS_BAD_STREAM_COUNT, "_leapfrog_engine"},
      {kUlongFromRand0, VEKRA_STATUS_NOT_SUPPORTED, "_generate_ulong"},
      {kUintFromMcg59, VEKRA_STATUS_NOT_SUPPORTED, "_generate_uint"},
      {kSkipMt19937, VEKRA_STATUS_NOT_SUPPORTED, "_skipahead_engine"},
      {kMovedFromEngine, VEKRA_STATUS_NULL_ENGINE, "vekra::engine"},
      {kEmptyEngineClone, VEKRA_STATUS_NULL_ENGINE, "vekra::engine"},
      {kBadIntRange, VEKRA_STATUS_BAD_RANGE, "_new_uniform_distribution_int"},
      {kBadFloatRange, VEKRA_STATUS_BAD_RANGE, "_new_uniform_distribution_float"},
      {kBadSigma, VEKRA_STATUS_BAD_ARGUMENT, "_new_normal_distribution_double"},
      {kBadUpdate, VEKRA_STATUS_BAD_RANGE, "_update_uniform_distribution_int"},
      {kEmptyDistribution, VEKRA_STATUS_NULL_DISTRIBUTION, "vekra::distribution"},
      {kDistributionEmptyEngine, VEKRA_STATUS_NULL_ENGINE, "vekra::distribution"},
  };
  static_assert(sizeof table / sizeof table[0] == kErrorCaseCount, "one row per scenario");
  for (const ErrorExpectation& x : table) {
    double extra[2] = {0, 0};
    const Outcome o = api->error_case(x.c, extra);
    if (o.code == kNotApplicable) continue;
    SCOPED_TRACE(testing::Message() << "case " << x.c << ": " << describe(o));
    EXPECT_EQ(o.code, x.code);
    EXPECT_STREQ(o.name, vekra::status_name(x.code));
    EXPECT_NE(std::strstr(o.operation, x.operation), nullptr) << o.operation;
    EXPECT_NE(std::strstr(o.what, o.name), nullptr);
    if (x.c == kBadUpdate) {
      EXPECT_EQ(extra[0], 0.0);
      EXPECT_EQ(extra[1], 10.0);
    }
  }
}

TEST_P(Cpp, TypedEnginesAreUniformRandomBitGenerators) {
  struct Expect {
    kind k;
    uint64_t min, max;
    int bytes;
  };
  const Expect table[] = {{kind::rand0, 1, 2147483646, 4},
                          {kind::rand, 1, 2147483646, 4},
                          {kind::mcg31m1, 1, 2147483646, 4},
                          {kind::mcg59, 1, (uint64_t{1} << 59) - 1, 8},
                          {kind::mt19937, 0, 0xFFFFFFFFu, 4}};
  for (const Expect& x : table) {
    SCOPED_TRACE(vekra::kind_name(x.k));
    const UrbgInfo i = api->urbg(x.k);
    EXPECT_TRUE(i.meets_requirements);
    EXPECT_TRUE(i.unsigned_result);
    EXPECT_EQ(i.min, x.min);
    EXPECT_EQ(i.max, x.max);
    EXPECT_EQ(i.result_bytes, x.bytes);
    EXPECT_TRUE(i.draws_in_range);
  }
}

TEST_P(Cpp, SeedFormsAgree) {
  EXPECT_TRUE(api->seed_forms_agree());
}

TEST_P(Cpp, WorksWithStdDistributionsAndShuffle) {
  constexpr std::size_t n = 600, m = 100;
  std::vector<int> dice(n);
  std::vector<uint32_t> perm(m);
  const Outcome o = api->with_std_random(2024, dice.data(), n, perm.data(), m);
  ASSERT_EQ(o.code, 0) << describe(o);
  int faces[7] = {};
  for (int d : dice) {
    ASSERT_TRUE(d >= 1 && d <= 6) << d;
    ++faces[d];
  }
  for (int f = 1; f <= 6; ++f) EXPECT_GT(faces[f], 50) << "face " << f;
  std::vector<uint32_t> sorted = perm;
  std::sort(sorted.begin(), sorted.end());
  std::vector<uint32_t> identity(m);
  std::iota(identity.begin(), identity.end(), 0u);
  EXPECT_EQ(sorted, identity);
  EXPECT_NE(perm, identity);
  // Every set delivers the same integer stream, so <random> gives the same
  // dice and the same permutation in each.
  std::vector<int> dice0(n);
  std::vector<uint32_t> perm0(m);
  ASSERT_EQ(cpp_sets()[0]->with_std_random(2024, dice0.data(), n, perm0.data(), m).code, 0);
  EXPECT_EQ(dice, dice0);
  EXPECT_EQ(perm, perm0);
}

INSTANTIATE_TEST_SUITE_P(Sets, Cpp, ::testing::ValuesIn(cpp_sets()),
                         [](const ::testing::TestParamInfo<const CppApi*>& p) { return std::string(p.param->name); });

// The CPU query agrees with the compiler runtime's, and dispatch calls the
// chosen set's unit or refuses a set the CPU lacks.
TEST(CppDispatch, CpuQueryAndDispatch) {
  const auto& sets = vekra_test::all_sets();
  unsigned expected = 0;
  for (std::size_t i = 0; i < sets.size(); ++i) {
    const std::string why = vekra_test::missing_features(*sets[i]);
    const auto id = static_cast<vekra::set_id>(i);
    EXPECT_EQ(vekra::cpu_supports(id), why.empty()) << sets[i]->name << ": " << why;
    if (why.empty()) expected |= 1u << i;
  }
  EXPECT_EQ(vekra::supported_sets(), expected);
  const vekra::set_id best = vekra::best_set();
  if (expected) {
    EXPECT_EQ(1u << static_cast<int>(best), expected & ~((1u << static_cast<int>(best)) - 1));
  }
  const auto probe = [](auto set) { return probe_set<set()>(); };
  if (vekra::cpu_supports(best)) {
    EXPECT_EQ(vekra::dispatch(probe), static_cast<int>(best));
  }
  for (vekra::set_id s : {vekra::set_id::sse2, vekra::set_id::lumoavx2, vekra::set_id::lumoavx512}) {
    if (vekra::cpu_supports(s)) {
      EXPECT_EQ(vekra::dispatch(s, probe), static_cast<int>(s));
    } else {
      try {
        vekra::dispatch(s, probe);
        ADD_FAILURE() << "dispatch ran " << vekra::set_name(s) << " on a CPU without it";
      } catch (const vekra::error& e) {
        EXPECT_EQ(e.code(), VEKRA_STATUS_NOT_SUPPORTED);
        EXPECT_NE(std::strstr(e.what(), vekra::set_name(s)), nullptr) << e.what();
      }
    }
  }
}

}  // namespace
}  // namespace vekra_cpp_test
