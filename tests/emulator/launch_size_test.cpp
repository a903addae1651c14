// The work-group size the device picks when a launch names none: large
// groups for barrier-free kernels (one long vectorised item loop each),
// smaller ones for kernels with barriers, always a divisor of the size.
#include "device_client.h"

namespace emu_test {
namespace {

using LaunchSize = Device;

TEST_F(LaunchSize, PickedWhenTheLaunchNamesNone) {
  const char* plain = "kernel void k(global uint* a) { a[get_global_id(0)] = get_local_size(0); }\n";
  const char* with_barrier =
      "kernel void k(global uint* a) { barrier(CLK_LOCAL_MEM_FENCE); a[get_global_id(0)] = get_local_size(0); }\n";
  struct Case {
    const char* text;
    size_t global;
    cl_uint expected;
  } cases[] = {{plain, 4096, 1024}, {plain, 3000, 1000}, {plain, 1031, 1},  // 1031 is prime
               {plain, 96, 96},     {with_barrier, 4096, 64}, {with_barrier, 96, 48}};
  for (const Case& c : cases) {
    cl_kernel k = kernel(c.text, "k");
    ASSERT_NE(k, nullptr);
    cl_mem m = buffer(c.global * sizeof(cl_uint));
    arg(k, 0, m);
    ASSERT_EQ(run(k, 1, &c.global), CL_SUCCESS);
    const std::vector<cl_uint> out = read<cl_uint>(m, c.global);
    EXPECT_EQ(out.front(), c.expected) << c.global;
    EXPECT_EQ(out.back(), c.expected) << c.global;
  }
}

}  // namespace
}  // namespace emu_test
