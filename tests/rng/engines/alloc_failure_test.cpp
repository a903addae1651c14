// Out-of-memory paths of every engine kind, through the posix_memalign of
// alloc_hook (which fails by returning ENOMEM or, the other failure the
// library must catch, by returning 0 with a null pointer).
#include <gtest/gtest.h>

#include <vekra.h>

#include "alloc_hook.h"
#include "set_api.h"

namespace vekra_test {
namespace {

using alloc_hook::fail_next;
using alloc_hook::fail_with_null;
int& allocations = alloc_hook::calls;

// A valid seed list of each kind for new_engine_ex (n = 0 means one per
// lane), and the first raw output of the engine it makes.
struct KindCase {
  int kind;
  const char* name;
  int32_t n;
  uint64_t first;
};
const KindCase kKinds[] = {
    {VEKRA_ENGINE_RAND0, "rand0", 0, 1},
    {VEKRA_ENGINE_RAND, "rand", 0, 1},
    {VEKRA_ENGINE_MCG31M1, "mcg31m1", 0, 1},
    {VEKRA_ENGINE_MCG59, "mcg59", 0, 1},
    {VEKRA_ENGINE_MT19937, "mt19937", 4, 1067595299u},
};
const uint32_t kSeeds32[8] = {1, 2, 3, 4, 5, 6, 7, 8};
const uint64_t kSeeds64[8] = {1, 2, 3, 4, 5, 6, 7, 8};
const uint32_t kMtKey[4] = {0x123, 0x234, 0x345, 0x456};

class AllocFailure : public ::testing::TestWithParam<const SetApi*> {
 protected:
  void SetUp() override { VEKRA_REQUIRE_SET(api); }
  void TearDown() override {
    fail_next = 0;
    fail_with_null = false;
    api->set_status(0);
  }
  const void* seeds(const KindCase& k) const {
    return k.kind == VEKRA_ENGINE_MCG59 ? static_cast<const void*>(kSeeds64)
           : k.kind == VEKRA_ENGINE_MT19937 ? static_cast<const void*>(kMtKey)
                                            : static_cast<const void*>(kSeeds32);
  }
  int32_t count(const KindCase& k) const { return k.n ? k.n : api->lanes; }
  // The engine's next raw output (64-bit for mcg59, which has no 32-bit one).
  uint64_t next(const KindCase& k, void* e) const {
    if (k.kind == VEKRA_ENGINE_MCG59) {
      uint64_t out[2];
      api->generate_ulong(e, 0, out);
      return out[0];
    }
    uint32_t out[4];
    api->generate_uint(e, 0, out);
    return out[0];
  }
  const SetApi* api = GetParam();
};

TEST_P(AllocFailure, ConstructorsAndCopyReportOutOfMemory) {
  for (const KindCase& k : kKinds) {
    for (bool null_result : {false, true}) {
      SCOPED_TRACE(::testing::Message() << k.name << (null_result ? ", null result" : ", ENOMEM"));
      fail_with_null = null_result;
      api->set_status(0);
      fail_next = 1;
      EXPECT_EQ(api->new_engine(k.kind, 1), nullptr);
      EXPECT_EQ(api->get_status(), VEKRA_STATUS_OUT_OF_MEMORY);
      api->set_status(0);
      fail_next = 1;
      EXPECT_EQ(api->new_engine_ex(k.kind, count(k), seeds(k)), nullptr);
      EXPECT_EQ(api->get_status(), VEKRA_STATUS_OUT_OF_MEMORY);

      void* e = api->new_engine_ex(k.kind, count(k), seeds(k));
      ASSERT_NE(e, nullptr);
      api->set_status(0);
      fail_next = 1;
      EXPECT_EQ(api->copy_engine(e), nullptr);
      EXPECT_EQ(api->get_status(), VEKRA_STATUS_OUT_OF_MEMORY);
      EXPECT_EQ(next(k, e), k.first);  // the source is unharmed
      api->delete_engine(e);
    }
  }
}

// The arguments are checked before anything is allocated, and drawing
// allocates nothing either (mt19937: across regenerations of its block).
TEST_P(AllocFailure, BadArgumentsAndDrawsAllocateNothing) {
  for (const KindCase& k : kKinds) {
    SCOPED_TRACE(k.name);
    allocations = 0;
    api->set_status(0);
    EXPECT_EQ(api->new_engine_ex(k.kind, -3, nullptr), nullptr);
    EXPECT_EQ(api->new_engine_ex(k.kind, -1, seeds(k)), nullptr);
    EXPECT_EQ(api->get_status(), VEKRA_STATUS_BAD_SEED_COUNT);
    EXPECT_EQ(api->new_engine_ex(k.kind, 0, nullptr), nullptr);
    EXPECT_EQ(api->get_status(), VEKRA_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(allocations, 0);
    void* e = api->new_engine(k.kind, 5);
    allocations = 0;
    for (int i = 0; i < 100; ++i) {
      uint32_t u[32];
      uint64_t w[32];
      if (k.kind == VEKRA_ENGINE_MCG59) api->generate_ulong(e, 32, w);
      else api->generate_uint(e, 32, u);
    }
    EXPECT_EQ(allocations, 0);
    api->delete_engine(e);
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, AllocFailure, ::testing::ValuesIn(all_sets()),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
}  // namespace vekra_test
