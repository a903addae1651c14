// Reference counts and builds from several threads at once.
#include "emu_client.h"

#include <thread>

namespace emu_test {
namespace {

using Lifetime = Client;

cl_uint refs(cl_program p) {
  cl_uint n = 0;
  EXPECT_EQ(clGetProgramInfo(p, CL_PROGRAM_REFERENCE_COUNT, sizeof n, &n, nullptr), CL_SUCCESS);
  return n;
}

TEST_F(Lifetime, ProgramsAndKernelsCountReferences) {
  cl_program p = source("kernel void k() {}");
  EXPECT_EQ(refs(p), 1u);
  EXPECT_EQ(clRetainProgram(p), CL_SUCCESS);
  EXPECT_EQ(refs(p), 2u);
  ASSERT_EQ(build(p, nullptr), CL_SUCCESS);
  cl_kernel k = clCreateKernel(p, "k", nullptr);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(refs(p), 3u);  // a kernel holds its program
  EXPECT_EQ(clReleaseProgram(p), CL_SUCCESS);
  EXPECT_EQ(clReleaseProgram(p), CL_SUCCESS);
  char name[8] = {};
  EXPECT_EQ(clGetKernelInfo(k, CL_KERNEL_FUNCTION_NAME, sizeof name, name, nullptr), CL_SUCCESS);
  EXPECT_STREQ(name, "k");
  EXPECT_EQ(clReleaseKernel(k), CL_SUCCESS);  // releases the program too
  EXPECT_EQ(clReleaseProgram(nullptr), CL_INVALID_PROGRAM);
  EXPECT_EQ(clBuildProgram(nullptr, 1, &device, nullptr, nullptr, nullptr), CL_INVALID_PROGRAM);
}

TEST_F(Lifetime, ConcurrentBuildsOfDifferentPrograms) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 5;
  int failures[kThreads] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        const std::string text = "kernel void k" + std::to_string(t) + "(global int* a) { a[0] = " +
                                 std::to_string(r) + "; }\n" + (r % 2 ? "int bad( {" : "");
        const char* s = text.c_str();
        cl_int err = CL_SUCCESS;
        cl_program p = clCreateProgramWithSource(context, 1, &s, nullptr, &err);
        const cl_int want = r % 2 ? CL_BUILD_PROGRAM_FAILURE : CL_SUCCESS;
        if (err != CL_SUCCESS || clBuildProgram(p, 1, &device, nullptr, nullptr, nullptr) != want)
          ++failures[t];
        if (want == CL_SUCCESS && kernel_names(p) != "k" + std::to_string(t)) ++failures[t];
        clReleaseProgram(p);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace emu_test
