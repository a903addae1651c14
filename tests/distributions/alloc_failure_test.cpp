// Out-of-memory paths of the distribution constructors. This executable
// defines posix_memalign, so the library's calls bind here; it fails while
// fail_allocations > 0, by returning ENOMEM or by returning 0 with a null
// pointer.
#include <dlfcn.h>
#include <errno.h>
#include <gtest/gtest.h>

#include <vekra.h>

#include "dist_api.h"

namespace {
int fail_allocations = 0;
bool fail_with_null = false;
int allocations = 0;
size_t last_size = 0, last_alignment = 0;
}  // namespace

extern "C" int posix_memalign(void** p, size_t alignment, size_t size) {
  using Fn = int (*)(void**, size_t, size_t);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "posix_memalign"));
  ++allocations;
  last_size = size;
  last_alignment = alignment;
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

class DistAllocFailure : public ::testing::TestWithParam<const SetApi*> {
 protected:
  void SetUp() override { VEKRA_REQUIRE_SET(api); }
  void TearDown() override {
    fail_allocations = 0;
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
      fail_allocations = 1;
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
