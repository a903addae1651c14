// The status word: one per thread and per set, sticky, written only by
// failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <vekra.h>

#include "set_api.h"

namespace vekra_test {
namespace {

class Status : public ::testing::TestWithParam<const SetApi*> {
 protected:
  void SetUp() override { VEKRA_REQUIRE_SET(api); }
  const SetApi* api = GetParam();
};

TEST_P(Status, SetReturnsPreviousAndGetChangesNothing) {
  api->set_status(0);
  EXPECT_EQ(api->set_status(5), 0);
  EXPECT_EQ(api->set_status(0), 5);
  EXPECT_EQ(api->get_status(), 0);
  api->set_status(-77);
  EXPECT_EQ(api->get_status(), -77);
  EXPECT_EQ(api->get_status(), -77);
  api->set_status(0);
}

TEST_P(Status, SuccessLeavesEarlierFailure) {
  api->set_status(0);
  EXPECT_EQ(api->new_engine_ex(VEKRA_ENGINE_MCG31M1, -1, nullptr), nullptr);
  void* e = api->new_engine(VEKRA_ENGINE_MCG31M1, 3);
  ASSERT_NE(e, nullptr);
  uint32_t out[32];
  api->generate_uint(e, 32, out);
  EXPECT_EQ(api->get_status(), VEKRA_STATUS_BAD_SEED_COUNT);
  api->delete_engine(e);
  api->set_status(0);
}

TEST_P(Status, FreshThreadStartsAtZeroAndThreadsDoNotShare) {
  api->set_status(-11);
  int32_t seen = 1;
  int32_t after = 1;
  std::thread t([&] {
    seen = api->get_status();
    api->copy_engine(nullptr);  // fails in this thread only
    after = api->get_status();
  });
  t.join();
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(after, VEKRA_STATUS_NULL_ENGINE);
  EXPECT_EQ(api->set_status(0), -11);
}

// A failure in one set leaves the other sets' words alone.
TEST(StatusAcrossSets, WordsAreSeparate) {
  std::vector<const SetApi*> usable;
  for (const SetApi* s : all_sets())
    if (missing_features(*s).empty()) usable.push_back(s);
  for (const SetApi* failing : usable) {
    for (const SetApi* s : usable) s->set_status(0);
    failing->skipahead_engine(nullptr, 0);
    for (const SetApi* s : usable)
      EXPECT_EQ(s->get_status(), s == failing ? VEKRA_STATUS_NULL_ENGINE : 0)
          << "failure in " << failing->name << " seen by " << s->name;
  }
  for (const SetApi* s : usable) s->set_status(0);
}

// A null engine: -12 and zeros from every operation; delete returns null
// for a valid handle too.
TEST_P(Status, NullEngine) {
  for (int width : kWidths) {
    api->set_status(0);
    uint32_t out[32];
    std::fill(out, out + 32, ~0u);
    api->generate_uint(nullptr, width, out);
    EXPECT_EQ(api->get_status(), VEKRA_STATUS_NULL_ENGINE);
    for (int i = 0; i < result_elements(width, 4); ++i) EXPECT_EQ(out[i], 0u);
    api->set_status(0);
    uint64_t wide[32];
    std::fill(wide, wide + 32, ~uint64_t{0});
    api->generate_ulong(nullptr, width, wide);
    EXPECT_EQ(api->get_status(), VEKRA_STATUS_NULL_ENGINE);
    for (int i = 0; i < result_elements(width, 8); ++i) EXPECT_EQ(wide[i], 0u) << "ulong width " << width;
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
  void* e = api->new_engine(VEKRA_ENGINE_MCG31M1, 1);
  EXPECT_EQ(api->delete_engine(e), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Sets, Status, ::testing::ValuesIn(all_sets()),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
}  // namespace vekra_test
