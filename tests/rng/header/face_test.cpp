// The C face's header-only additions, run in units of each set
// (fill_check.c): fill against the stream of single calls, its failures,
// the status texts, and the version of the library actually loaded.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <vekra.h>
#include <vekra.hpp>

#include "set_api.h"

#define FACE_UNIT_(id)                                                                             \
  int32_t face_fill_##id(int type, int kind, int normal, size_t n, uint64_t* got, uint64_t* want); \
  int32_t face_fill_failure_##id(int c, size_t n, int32_t* status, int* zeros, int* unmoved);      \
  const char* face_status_name_##id(int32_t code);                                                \
  const char* face_status_text_##id(int32_t code);                                                \
  int face_loaded_version_##id(int* major, int* minor);
extern "C" {
FACE_UNIT_(0)
FACE_UNIT_(1)
FACE_UNIT_(2)
}

namespace {

struct FaceUnit {
  decltype(&face_fill_0) fill;
  decltype(&face_fill_failure_0) fill_failure;
  decltype(&face_status_name_0) status_name;
  decltype(&face_status_text_0) status_text;
  decltype(&face_loaded_version_0) loaded_version;
};
const FaceUnit kUnits[] = {
    {face_fill_0, face_fill_failure_0, face_status_name_0, face_status_text_0, face_loaded_version_0},
    {face_fill_1, face_fill_failure_1, face_status_name_1, face_status_text_1, face_loaded_version_1},
    {face_fill_2, face_fill_failure_2, face_status_name_2, face_status_text_2, face_loaded_version_2},
};

enum { kUint, kUlong, kInt, kFloat, kDouble };

class Face : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    VEKRA_REQUIRE_SET(vekra_test::all_sets()[GetParam()]);
  }
  const FaceUnit& unit = kUnits[GetParam()];
};

// Lengths around every request width, none a multiple of 32 but one, and
// past mt19937's block of 624 words.
const size_t kLengths[] = {0, 1, 2, 3, 5, 7, 15, 17, 31, 32, 33, 63, 65, 100, 1000, 1027};

TEST_P(Face, FillIsTheStreamOfSingleCalls) {
  struct Case {
    int type, kind, normal;
  };
  const Case cases[] = {
      {kUint, VEKRA_ENGINE_RAND0, 0},   {kUint, VEKRA_ENGINE_RAND, 0},      {kUint, VEKRA_ENGINE_MCG31M1, 0},
      {kUint, VEKRA_ENGINE_MT19937, 0}, {kUlong, VEKRA_ENGINE_MCG59, 0},    {kInt, VEKRA_ENGINE_MCG31M1, 0},
      {kInt, VEKRA_ENGINE_MT19937, 0},  {kFloat, VEKRA_ENGINE_MCG59, 0},    {kFloat, VEKRA_ENGINE_MT19937, 1},
      {kDouble, VEKRA_ENGINE_RAND, 0},  {kDouble, VEKRA_ENGINE_MCG31M1, 1}, {kDouble, VEKRA_ENGINE_MT19937, 1},
  };
  for (const Case& c : cases) {
    for (size_t n : kLengths) {
      std::vector<uint64_t> got(n + 1), want(n + 1);
      ASSERT_EQ(unit.fill(c.type, c.kind, c.normal, n, got.data(), want.data()), 0)
          << "type " << c.type << " kind " << c.kind << " n " << n << " (1: the status word moved)";
      EXPECT_EQ(got, want) << "type " << c.type << " kind " << c.kind << " normal " << c.normal << " n " << n;
    }
  }
}

TEST_P(Face, FillFailsAsItsFirstRequestDoes) {
  struct Case {
    const char* what;
    int32_t code;
  };
  // In the order of the cases in fill_check.c.
  const Case cases[] = {
      {"null engine", VEKRA_STATUS_NULL_ENGINE},
      {"uint from mcg59", VEKRA_STATUS_NOT_SUPPORTED},
      {"ulong from rand0", VEKRA_STATUS_NOT_SUPPORTED},
      {"int from a normal distribution", VEKRA_STATUS_NOT_SUPPORTED},
      {"null engine and distribution", VEKRA_STATUS_NULL_DISTRIBUTION},
      {"null distribution", VEKRA_STATUS_NULL_DISTRIBUTION},
      {"n = 0 with a null engine", VEKRA_STATUS_OK},
  };
  for (int c = 0; c < static_cast<int>(std::size(cases)); ++c) {
    for (size_t n : {1, 3, 37, 1000}) {
      int32_t status = 99;
      int zeros = 0, unmoved = 0;
      EXPECT_EQ(unit.fill_failure(c, n, &status, &zeros, &unmoved), cases[c].code) << cases[c].what << ", n " << n;
      EXPECT_EQ(status, cases[c].code) << cases[c].what << ", n " << n;
      EXPECT_TRUE(zeros) << cases[c].what << ", n " << n;
      EXPECT_TRUE(unmoved) << cases[c].what << ", n " << n;
    }
  }
}

TEST_P(Face, StatusTextForEveryStatus) {
  struct Case {
    int32_t code;
    const char* name;
  };
  const Case cases[] = {
      {VEKRA_STATUS_OK, "VEKRA_STATUS_OK"},
      {VEKRA_STATUS_BAD_SEED_COUNT, "VEKRA_STATUS_BAD_SEED_COUNT"},
      {VEKRA_STATUS_BAD_ARGUMENT, "VEKRA_STATUS_BAD_ARGUMENT"},
      {VEKRA_STATUS_BAD_STREAM_COUNT, "VEKRA_STATUS_BAD_STREAM_COUNT"},
      {VEKRA_STATUS_BAD_RANGE, "VEKRA_STATUS_BAD_RANGE"},
      {VEKRA_STATUS_NULL_ENGINE, "VEKRA_STATUS_NULL_ENGINE"},
      {VEKRA_STATUS_NULL_DISTRIBUTION, "VEKRA_STATUS_NULL_DISTRIBUTION"},
      {VEKRA_STATUS_OUT_OF_MEMORY, "VEKRA_STATUS_OUT_OF_MEMORY"},
      {VEKRA_STATUS_NOT_SUPPORTED, "VEKRA_STATUS_NOT_SUPPORTED"},
      {1, "VEKRA_STATUS_UNKNOWN"},
      {-4, "VEKRA_STATUS_UNKNOWN"},
      {-15, "VEKRA_STATUS_UNKNOWN"},
      {INT32_MIN, "VEKRA_STATUS_UNKNOWN"},
  };
  std::vector<std::string> texts;
  for (const Case& c : cases) {
    EXPECT_STREQ(unit.status_name(c.code), c.name) << c.code;
    // The C++ face says the same.
    EXPECT_STREQ(unit.status_name(c.code), vekra::status_name(c.code)) << c.code;
    EXPECT_STREQ(unit.status_text(c.code), vekra::status_description(c.code)) << c.code;
    texts.push_back(unit.status_text(c.code));
  }
  // Every known code has a text of its own.
  std::vector<std::string> known(texts.begin(), texts.begin() + 9);
  std::sort(known.begin(), known.end());
  EXPECT_EQ(std::unique(known.begin(), known.end()), known.end());
  EXPECT_STREQ(unit.status_text(-4), "unknown status");
}

TEST_P(Face, LoadedVersionIsTheLibrarys) {
  int major = 0, minor = 0;
  ASSERT_EQ(unit.loaded_version(&major, &minor), 1);
  EXPECT_EQ(major, VEKRA_VERSION_MAJOR);
  EXPECT_EQ(minor, VEKRA_VERSION_MINOR);
  EXPECT_EQ(unit.loaded_version(nullptr, nullptr), 1);
}

INSTANTIATE_TEST_SUITE_P(Sets, Face, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return std::string(vekra_test::all_sets()[p.param]->name);
                         });

}  // namespace
