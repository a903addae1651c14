// Tests of the <random> face of vekra.hpp: seeding, discard, comparison and
// the text form of engines, and distributions fed by any generator through
// vekra::urbg_adapter. The face runs in the per-set units (random_set.cpp);
// this baseline code holds the expectations.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "random_api.h"

namespace vekra_random_test {
namespace {

using vekra::kind;

const kind kKinds[] = {kind::rand0, kind::rand, kind::mcg31m1, kind::mcg59, kind::mt19937};
const Start kStarts[] = {kSingleSeed, kOwnLaneSeeds, kLeapfrog, kLeapfrogSkipped};
const char* const kStartNames[] = {"single seed", "own lane seeds", "leapfrog", "leapfrog then skip-ahead"};

class Random : public ::testing::TestWithParam<const RandomApi*> {
 protected:
  void SetUp() override {
    if (!vekra::cpu_supports(api->id)) GTEST_SKIP() << api->name << " skipped: this CPU cannot run it";
  }
  const RandomApi* api = GetParam();
};

std::string what(kind k, Start s) { return std::string(vekra::kind_name(k)) + ", " + kStartNames[s]; }

TEST_P(Random, DiscardIsThatManySteps) {
  // Around the lane counts, the request widths and mt19937's block of 624.
  const unsigned long long counts[] = {0, 1, 2, 3, 4, 7, 8, 9, 31, 33, 100, 623, 624, 625, 1000, 1248, 1249, 5001};
  for (kind k : kKinds)
    for (Start s : kStarts)
      for (unsigned long long z : counts) EXPECT_EQ(api->discard_equals_steps(k, s, z), kSame) << what(k, s) << ", z " << z;
}

TEST_P(Random, LongDiscardsCompose) {
  const unsigned long long big[][2] = {{1000000007ull, 12345ull}, {(1ull << 40) + 3, (1ull << 33) + 1},
                                       {(1ull << 62) + 11, (1ull << 62) + 5}, {9223372036854775807ull, 2}};
  for (kind k : kKinds)
    for (Start s : kStarts)
      for (const auto& xy : big) {
        if (k == kind::mt19937 && xy[0] > 100000000ull) continue;  // no jump: a discard costs its values
        EXPECT_EQ(api->discard_composes(k, s, xy[0], xy[1]), kSame) << what(k, s) << ", " << xy[0] << " + " << xy[1];
      }
  // Beyond INT64_MAX, past the library's skip-ahead: the period tells.
  for (kind k : {kind::rand0, kind::rand, kind::mcg31m1, kind::mcg59})
    for (unsigned long long z : {(1ull << 63) + 5, ~0ull, 4294967296ull, 123456789012345ull})
      EXPECT_EQ(api->discard_period(k, z), kSame) << vekra::kind_name(k) << ", z " << z;
}

TEST_P(Random, TextRoundTripsTheWholeState) {
  for (kind k : kKinds) {
    for (Start s : kStarts) {
      char text[16384];
      EXPECT_EQ(api->round_trip(k, s, text, sizeof text), kSame) << what(k, s) << ": " << text;
      EXPECT_TRUE(api->text_shows_the_state(k, s)) << what(k, s);
    }
  }
  EXPECT_TRUE(api->stream_flags_kept());
}

// Replaces number i (counting from 0) of a text form by v, or drops the
// numbers from i on when v is empty.
std::string with_number(const std::string& text, std::size_t i, const std::string& v) {
  std::istringstream in(text);
  std::vector<std::string> n;
  for (std::string w; in >> w;) n.push_back(w);
  std::string out;
  for (std::size_t j = 0; j < n.size(); ++j) {
    if (j == i && v.empty()) break;
    out += (j ? " " : "") + (j == i ? v : n[j]);
  }
  return out;
}

TEST_P(Random, BadTextSetsFailbitAndLeavesTheEngine) {
  const int L = api->lanes;
  struct Case {
    kind k;
    std::size_t at;
    const char* value;  // empty: cut the text there
    const char* why;
  };
  const std::size_t mt_index = 2 + 624;
  const Case cases[] = {
      {kind::mcg31m1, 0, "1", "another kind"},
      {kind::mcg31m1, 0, "9", "no kind"},
      {kind::mcg31m1, 1, "3", "another lane count"},
      {kind::mcg31m1, 2, "0", "a zero lane"},
      {kind::mcg31m1, 3, "2147483647", "a lane of the modulus"},
      {kind::rand, 2 + static_cast<std::size_t>(L), "0", "a zero multiplier"},
      {kind::rand0, 2 + static_cast<std::size_t>(L), "2147483648", "a multiplier past the modulus"},
      {kind::mcg59, 2 + static_cast<std::size_t>(L), "302875106592254", "an even multiplier"},
      {kind::mcg59, 2, "576460752303423488", "a lane of 2^59"},
      {kind::mcg59, 2, "-1", "a negative lane"},
      {kind::rand, 4, "", "cut short"},
      {kind::rand, 1, "x", "not a number"},
      {kind::mt19937, 1, "623", "another word count"},
      {kind::mt19937, 5, "4294967296", "a word past 32 bits"},
      {kind::mt19937, mt_index, "625", "an index past the block"},
      {kind::mt19937, mt_index, "-1", "a negative index"},
      {kind::mt19937, 300, "", "cut short"},
  };
  for (const Case& c : cases) {
    char text[16384];
    ASSERT_EQ(api->round_trip(c.k, kSingleSeed, text, sizeof text), kSame);
    ASSERT_EQ(api->read_text(c.k, text), 1) << "the good text reads";
    EXPECT_EQ(api->read_text(c.k, with_number(text, c.at, c.value).c_str()), 0) << vekra::kind_name(c.k) << ": " << c.why;
  }
  // The all-zero state of mt19937: the generator's state is the top bit of
  // word 0 and words 1 .. 623, so the low bits of word 0 do not count.
  std::string rest;
  for (int i = 1; i < 624; ++i) rest += " 0";
  EXPECT_EQ(api->read_text(kind::mt19937, ("4 624 2147483647" + rest + " 624").c_str()), 0) << "all-zero state";
  EXPECT_EQ(api->read_text(kind::mt19937, ("4 624 2147483648" + rest + " 624").c_str()), 1) << "only the top bit";
}

TEST_P(Random, SeedingFormsAgree) {
  for (kind k : kKinds) EXPECT_TRUE(api->seeding_agrees(k)) << vekra::kind_name(k);
}

TEST_P(Random, Equality) {
  const char* const names[] = {"a clone equals its source",
                               "a clone that drew differs",
                               "empty engines are equal",
                               "an empty engine differs from a live one",
                               "mcg59 after leapfrog(0, 1) equals its source",
                               "rand0 and rand differ",
                               "skip_ahead(0) of a single-seed engine changes nothing"};
  ASSERT_EQ(api->equality_case_count, static_cast<int>(std::size(names)));
  const unsigned r = api->equality_cases();
  for (int i = 0; i < api->equality_case_count; ++i) EXPECT_TRUE((r >> i) & 1u) << names[i];
}

TEST_P(Random, AdapterGivesTheDistributionOfItsWords) {
  for (int width : {32, 64})
    for (int family : {0, 1})
      for (int type : {0, 1, 2}) {
        if (family == 1 && type == 0) continue;  // no normal int distribution
        for (std::size_t n : {0, 1, 3, 31, 33, 100, 1000})
          EXPECT_EQ(api->adapter_equals_mt19937(width, family, type, n), kSame)
              << width << "-bit generator, family " << family << ", type " << type << ", n " << n;
      }
  for (int which : {0, 1}) {
    double mean = 0;
    EXPECT_EQ(api->adapter_other_ranges(which, 2000, &mean), kSame) << (which ? "2^59 - 1" : "2^31 - 2") << " values";
    EXPECT_NEAR(mean, 0.5, 0.03) << (which ? "2^59 - 1" : "2^31 - 2") << " values";
  }
}

TEST_P(Random, RandomEngineIsCopyableAndWorksInTheStandardAdaptors) { EXPECT_TRUE(api->random_engine_works()); }

// mt19937's text form is the same in every set; the congruential kinds' form
// lists the set's L lanes, so another set's text is refused.
TEST(RandomAcrossSets, TextFormsOfOneSetInAnother) {
  for (const RandomApi* from : random_sets()) {
    if (!vekra::cpu_supports(from->id)) continue;
    for (const RandomApi* to : random_sets()) {
      if (!vekra::cpu_supports(to->id)) continue;
      for (kind k : {kind::mcg31m1, kind::mcg59, kind::mt19937}) {
        char text[16384];
        ASSERT_EQ(from->round_trip(k, kSingleSeed, text, sizeof text), kSame);
        const int want = k == kind::mt19937 || from->lanes == to->lanes ? 1 : 0;
        EXPECT_EQ(to->read_text(k, text), want) << vekra::kind_name(k) << " from " << from->name << " in " << to->name;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, Random, ::testing::ValuesIn(random_sets()),
                         [](const ::testing::TestParamInfo<const RandomApi*>& p) { return std::string(p.param->name); });

}  // namespace
}  // namespace vekra_random_test
