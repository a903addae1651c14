// vekra.h's CPU check against the C++ face's and against what the compiler
// runtime reports for each set's needs. Both checks are also called from
// units compiled with each set's flags; under qemu as older processors those
// copies must still run.
#include <gtest/gtest.h>

#include <vekra.h>
#include <vekra.hpp>

#include "set_api.h"

extern "C" {
unsigned header_supported_sets_0(void);
unsigned header_supported_sets_1(void);
unsigned header_supported_sets_2(void);
int header_cpu_supports_0(int set);
int header_cpu_supports_1(int set);
int header_cpu_supports_2(int set);
int header_cpp_supports_0(int set);
int header_cpp_supports_1(int set);
int header_cpp_supports_2(int set);
}

namespace {

TEST(HeaderCpuCheck, AgreesWithTheCppFaceAndTheProcessor) {
  unsigned (*const sets[])(void) = {header_supported_sets_0, header_supported_sets_1, header_supported_sets_2};
  int (*const supports[])(int) = {header_cpu_supports_0, header_cpu_supports_1, header_cpu_supports_2};
  int (*const cpp_supports[])(int) = {header_cpp_supports_0, header_cpp_supports_1, header_cpp_supports_2};
  const unsigned expected = vekra::supported_sets();
  for (int unit = 0; unit < 3; ++unit) {
    SCOPED_TRACE(testing::Message() << "unit compiled for " << vekra_test::all_sets()[unit]->name);
    EXPECT_EQ(sets[unit](), expected);
    for (const vekra_test::SetApi* api : vekra_test::all_sets()) {
      const int id = api == vekra_test::all_sets()[0] ? VEKRA_SET_SSE2
                     : api == vekra_test::all_sets()[1] ? VEKRA_SET_LUMOAVX2 : VEKRA_SET_LUMOAVX512;
      const std::string lacks = vekra_test::missing_features(*api);
      EXPECT_EQ(supports[unit](id), lacks.empty() ? 1 : 0) << api->name << ": " << lacks;
      EXPECT_EQ(supports[unit](id), vekra::cpu_supports(static_cast<vekra::set_id>(id)) ? 1 : 0) << api->name;
      EXPECT_EQ(cpp_supports[unit](id), supports[unit](id)) << api->name;
    }
    for (int bad : {-1, 3, 31, 32, 1 << 30}) EXPECT_EQ(supports[unit](bad), 0) << "set " << bad;
  }
  std::printf("sets this CPU runs: %s%s%s\n", expected & 1 ? "sse2 " : "", expected & 2 ? "lumoavx2 " : "",
              expected & 4 ? "lumoavx512" : "");
}

}  // namespace
