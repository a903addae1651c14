// Out-of-memory paths. This executable defines posix_memalign, so the
// library's calls bind here; it fails while fail_allocations > 0 (counting
// down), either by returning ENOMEM or, the other failure the library must
// catch, by returning 0 with a null pointer.
#include <dlfcn.h>
#include <errno.h>
#include <gtest/gtest.h>

#include <vekra.h>

#include "set_api.h"

namespace {
int fail_allocations = 0;
bool fail_with_null = false;
}  // namespace

extern "C" int posix_memalign(void** p, size_t alignment, size_t size) {
  using Fn = int (*)(void**, size_t, size_t);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "posix_memalign"));
  if (fail_allocations > 0) {
    --fail_allocations;
    if (fail_with_null) {
      *p = nullptr;
      return 0;
    }
    return ENOMEM;
  }
  return real(p, alignment, size);
}

namespace vekra_test {
namespace {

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
    fail_allocations = 1;
    EXPECT_EQ(api->new_engine(VEKRA_ENGINE_MCG31M1, 1), nullptr);
    EXPECT_EQ(api->get_status(), VEKRA_STATUS_OUT_OF_MEMORY);
    api->set_status(0);
    fail_allocations = 1;
    EXPECT_EQ(api->new_engine_ex(VEKRA_ENGINE_MCG31M1, api->lanes, seeds), nullptr);
    EXPECT_EQ(api->get_status(), VEKRA_STATUS_OUT_OF_MEMORY);

    void* e = api->new_engine(VEKRA_ENGINE_MCG31M1, 1);
    ASSERT_NE(e, nullptr);
    api->set_status(0);
    fail_allocations = 1;
    EXPECT_EQ(api->copy_engine(e), nullptr);
    EXPECT_EQ(api->get_status(), VEKRA_STATUS_OUT_OF_MEMORY);
    uint32_t out[4];
    api->generate_uint(e, 0, out);  // the source is unharmed
    EXPECT_EQ(out[0], 1u);
    api->delete_engine(e);
  }
  fail_allocations = 0;
  api->set_status(0);
}

// Argument checks come before the allocation: a bad count never allocates.
TEST_P(AllocFailure, BadArgumentsAllocateNothing) {
  fail_allocations = 1;
  api->set_status(0);
  EXPECT_EQ(api->new_engine_ex(VEKRA_ENGINE_MCG31M1, -3, nullptr), nullptr);
  EXPECT_EQ(api->get_status(), VEKRA_STATUS_BAD_SEED_COUNT);
  EXPECT_EQ(fail_allocations, 1);
  fail_allocations = 0;
  api->set_status(0);
}

INSTANTIATE_TEST_SUITE_P(Sets, AllocFailure, ::testing::ValuesIn(all_sets()),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
}  // namespace vekra_test
