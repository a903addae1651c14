// mt19937 out of memory, through the posix_memalign of alloc_hook (which
// fails on request by returning ENOMEM, or 0 with a null pointer).
#include <gtest/gtest.h>

#include <vekra.h>

#include "alloc_hook.h"
#include "set_api.h"

namespace vekra_test {
namespace {

using alloc_hook::fail_next;
using alloc_hook::fail_with_null;
int& allocations = alloc_hook::calls;

class Mt19937Alloc : public ::testing::TestWithParam<const SetApi*> {
 protected:
  void SetUp() override { VEKRA_REQUIRE_SET(api); }
  void TearDown() override {
    fail_next = 0;
    api->set_status(0);
  }
  const SetApi* api = GetParam();
};

TEST_P(Mt19937Alloc, ConstructorsAndCopyReportOutOfMemory) {
  const uint32_t key[4] = {0x123, 0x234, 0x345, 0x456};
  for (bool null_result : {false, true}) {
    fail_with_null = null_result;
    api->set_status(0);
    fail_next = 1;
    EXPECT_EQ(api->new_engine(VEKRA_ENGINE_MT19937, 1), nullptr);
    EXPECT_EQ(api->get_status(), VEKRA_STATUS_OUT_OF_MEMORY);
    api->set_status(0);
    fail_next = 1;
    EXPECT_EQ(api->new_engine_ex(VEKRA_ENGINE_MT19937, 4, key), nullptr);
    EXPECT_EQ(api->get_status(), VEKRA_STATUS_OUT_OF_MEMORY);

    void* e = api->new_engine_ex(VEKRA_ENGINE_MT19937, 4, key);
    ASSERT_NE(e, nullptr);
    api->set_status(0);
    fail_next = 1;
    EXPECT_EQ(api->copy_engine(e), nullptr);
    EXPECT_EQ(api->get_status(), VEKRA_STATUS_OUT_OF_MEMORY);
    uint32_t out[4];
    api->generate_uint(e, 0, out);  // the source is unharmed
    EXPECT_EQ(out[0], 1067595299u);
    api->delete_engine(e);
  }
}

// The arguments are checked before anything is allocated.
TEST_P(Mt19937Alloc, BadArgumentsAllocateNothing) {
  const uint32_t key = 1;
  allocations = 0;
  EXPECT_EQ(api->new_engine_ex(VEKRA_ENGINE_MT19937, -1, nullptr), nullptr);
  EXPECT_EQ(api->new_engine_ex(VEKRA_ENGINE_MT19937, -1, &key), nullptr);
  EXPECT_EQ(api->get_status(), VEKRA_STATUS_BAD_SEED_COUNT);
  EXPECT_EQ(api->new_engine_ex(VEKRA_ENGINE_MT19937, 0, nullptr), nullptr);
  EXPECT_EQ(api->get_status(), VEKRA_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(allocations, 0);
  // Drawing allocates nothing either, across regenerations.
  void* e = api->new_engine(VEKRA_ENGINE_MT19937, 5);
  allocations = 0;
  uint32_t out[32];
  for (int k = 0; k < 100; ++k) api->generate_uint(e, 32, out);
  EXPECT_EQ(allocations, 0);
  api->delete_engine(e);
}

INSTANTIATE_TEST_SUITE_P(Sets, Mt19937Alloc, ::testing::ValuesIn(all_sets()),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
}  // namespace vekra_test
