// The fixture of the engine tests: a TEST_P over the sets for one engine
// kind. It skips a set the CPU lacks, clears the status word, and deletes at
// the end every engine made or kept through it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "set_api.h"

namespace vekra_test {


template <int Kind>
class EngineFixture : public ::testing::TestWithParam<const SetApi*> {
 protected:
  void SetUp() override {
    VEKRA_REQUIRE_SET(api);
    api->set_status(0);
  }
  void TearDown() override {
    for (void* e : engines_) api->delete_engine(e);
  }
  void* keep(void* e) {
    if (e) engines_.push_back(e);
    return e;
  }
  void* make(uint32_t seed) { return keep(api->new_engine(Kind, seed)); }
  void* make_ex(int32_t n, const uint32_t* seeds) { return keep(api->new_engine_ex(Kind, n, seeds)); }
  // The next `width` values (width 0: the scalar generate_uint).
  std::vector<uint32_t> draw(void* e, int width) {
    uint32_t out[32];
    api->generate_uint(e, width, out);
    return std::vector<uint32_t>(out, out + (width == 0 ? 1 : width));
  }

  const SetApi* api = GetParam();
  std::vector<void*> engines_;
};

}  // namespace vekra_test
