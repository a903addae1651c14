// Out-of-memory paths of the distribution constructors, through the
// posix_memalign of alloc_hook (which fails on request by returning ENOMEM or
// by returning 0 with a null pointer).
#include <gtest/gtest.h>

#include <vekra.h>

#include "alloc_hook.h"
#include "dist_api.h"

namespace vekra_test {
namespace {

using alloc_hook::fail_next;
using alloc_hook::fail_with_null;
using alloc_hook::last_alignment;
using alloc_hook::last_size;
int& allocations = alloc_hook::calls;

class DistAllocFailure : public ::testing::TestWithParam<const SetApi*> {
 protected:
  void SetUp() override { VEKRA_REQUIRE_SET(api); }
  void TearDown() override {
    fail_next = 0;
    api->set_status(0);
  }
  const SetApi* api = GetParam();
  const DistApi& dist = dist_api(*api);
};

using Maker = void* (*)(const DistApi&);
const Maker kMakers[] = {
    [](const DistApi& d) { return d.new_uniform_int(0, 10); },
    [](const DistApi& d) { return d.new_uniform_float(0.0f, 1.0f); },
    [](const DistApi& d) { return d.new_uniform_double(0.0, 1.0); },
    [](const DistApi& d) { return d.new_normal_float(0.0f, 1.0f); },
    [](const DistApi& d) { return d.new_normal_double(0.0, 1.0); },
};

// One block of 3V bytes aligned to V; a failed allocation gives -13 and null.
TEST_P(DistAllocFailure, ConstructorsAllocateOneBlockAndReportOutOfMemory) {
  for (Maker make : kMakers) {
    allocations = 0;
    void* d = make(dist);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(allocations, 1);
    EXPECT_EQ(last_size, 3u * api->alignment);
    EXPECT_EQ(last_alignment, static_cast<size_t>(api->alignment));
    dist.delete_distribution(d);
    for (bool null_result : {false, true}) {
      fail_with_null = null_result;
      api->set_status(0);
      fail_next = 1;
      EXPECT_EQ(make(dist), nullptr);
      EXPECT_EQ(api->get_status(), VEKRA_STATUS_OUT_OF_MEMORY);
    }
  }
}

// Parameter checks come first: a bad range or sigma never allocates.
TEST_P(DistAllocFailure, BadParametersAllocateNothing) {
  allocations = 0;
  EXPECT_EQ(dist.new_uniform_int(3, 3), nullptr);
  EXPECT_EQ(dist.new_uniform_float(2.0f, 1.0f), nullptr);
  EXPECT_EQ(dist.new_uniform_double(1.0, 1.0), nullptr);
  EXPECT_EQ(dist.new_normal_float(0.0f, -1.0f), nullptr);
  EXPECT_EQ(dist.new_normal_double(0.0, 0.0), nullptr);
  EXPECT_EQ(allocations, 0);
}

INSTANTIATE_TEST_SUITE_P(Sets, DistAllocFailure, ::testing::ValuesIn(all_sets()),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
}  // namespace vekra_test
