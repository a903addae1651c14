// Out-of-memory paths, through the posix_memalign of alloc_hook (which fails
// by returning ENOMEM or, the other failure the library must catch, by
// returning 0 with a null pointer).
#include <gtest/gtest.h>

#include <vekra.h>

#include "alloc_hook.h"
#include "set_api.h"

namespace vekra_test {
namespace {

using alloc_hook::fail_next;
using alloc_hook::fail_with_null;

class AllocFailure : public ::testing::TestWithParam<const SetApi*> {
 protected:
  void SetUp() override { VEKRA_REQUIRE_SET(api); }
  const SetApi* api = GetParam();
};

TEST_P(AllocFailure, ConstructorsAndCopyReportOutOfMemory) {
  for (bool null_result : {false, true}) {
    fail_with_null = null_result;
    const uint32_t seeds[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    api->set_status(0);
    fail_next = 1;
    EXPECT_EQ(api->new_engine(VEKRA_ENGINE_MCG31M1, 1), nullptr);
    EXPECT_EQ(api->get_status(), VEKRA_STATUS_OUT_OF_MEMORY);
    api->set_status(0);
    fail_next = 1;
    EXPECT_EQ(api->new_engine_ex(VEKRA_ENGINE_MCG31M1, api->lanes, seeds), nullptr);
    EXPECT_EQ(api->get_status(), VEKRA_STATUS_OUT_OF_MEMORY);

    void* e = api->new_engine(VEKRA_ENGINE_MCG31M1, 1);
    ASSERT_NE(e, nullptr);
    api->set_status(0);
    fail_next = 1;
    EXPECT_EQ(api->copy_engine(e), nullptr);
    EXPECT_EQ(api->get_status(), VEKRA_STATUS_OUT_OF_MEMORY);
    uint32_t out[4];
    api->generate_uint(e, 0, out);  // the source is unharmed
    EXPECT_EQ(out[0], 1u);
    api->delete_engine(e);
  }
  fail_next = 0;
  api->set_status(0);
}

// Argument checks come before the allocation: a bad count never allocates.
TEST_P(AllocFailure, BadArgumentsAllocateNothing) {
  fail_next = 1;
  api->set_status(0);
  EXPECT_EQ(api->new_engine_ex(VEKRA_ENGINE_MCG31M1, -3, nullptr), nullptr);
  EXPECT_EQ(api->get_status(), VEKRA_STATUS_BAD_SEED_COUNT);
  EXPECT_EQ(fail_next, 1);
  fail_next = 0;
  api->set_status(0);
}

INSTANTIATE_TEST_SUITE_P(Sets, AllocFailure, ::testing::ValuesIn(all_sets()),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
}  // namespace vekra_test
