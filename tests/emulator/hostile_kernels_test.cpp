// Kernels that ask too much of the device or overrun their memory: large
// private arrays run on stacks sized for them or are refused with a reason,
// and a __local overrun of an unchecked kernel stays in local memory.
#include "device_client.h"

#include <algorithm>

namespace emu_test {
namespace {

class HostileKernels : public Notified {};

// A kernel with a private array of `n` ints that every work-item fills and
// samples at 16 places (from an offset the host gives, so that the array
// stays in memory), with or without a barrier between.
std::string private_array(size_t n, bool barrier) {
  return "kernel void k(global int* out) {\n"
         "  int a[" + std::to_string(n) + "]; int l = (int)get_local_id(0);\n"
         "  for (int i = 0; i < " + std::to_string(n) + "; ++i) a[i] = i ^ l;\n" +
         (barrier ? "  barrier(CLK_GLOBAL_MEM_FENCE);\n" : "") +
         "  int s = 0;\n"
         "  for (int j = 0; j < 16; ++j) s += a[(j * " + std::to_string(n / 16) + " + out[0]) % " +
         std::to_string(n) + "];\n"
         "  out[get_global_id(0) + 1] = s; }\n";
}

TEST_F(HostileKernels, PrivateMemoryRunsOnStacksSizedForItOrIsRefused) {
  struct Case {
    const char* what;
    size_t ints;
    bool barrier;
    size_t items;  // one work-group
    cl_int code;   // of clEnqueueNDRangeKernel
    const char* note;
  };
  const Case cases[] = {
      {"16 KiB and a barrier (in the work-item loops' frames)", 4096, true, 64, CL_SUCCESS, nullptr},
      {"256 KiB and a barrier", 65536, true, 64, CL_SUCCESS, nullptr},
      {"16 MiB without a barrier", 4u << 20, false, 4, CL_SUCCESS, nullptr},
      {"128 MiB", 32u << 20, false, 1, CL_OUT_OF_RESOURCES,
       "bytes of private memory per work-item; the device gives at most 67108864"},
  };
  for (const Case& c : cases) {
    notes.clear();
    cl_kernel k = kernel(private_array(c.ints, c.barrier), "k");
    ASSERT_TRUE(k) << c.what;
    cl_ulong priv = 0;
    ASSERT_EQ(clGetKernelWorkGroupInfo(k, device, CL_KERNEL_PRIVATE_MEM_SIZE, sizeof priv, &priv, nullptr),
              CL_SUCCESS);
    EXPECT_GE(priv, c.ints * 4) << c.what;
    EXPECT_LT(priv, c.ints * 4 + (64u << 10)) << c.what;
    std::vector<int> zero(c.items + 1, 0);
    cl_mem out = buffer(zero.size() * 4, zero.data());
    arg(k, 0, out);
    ASSERT_EQ(clEnqueueNDRangeKernel(queue, k, 1, nullptr, &c.items, &c.items, 0, nullptr, nullptr), c.code)
        << c.what;
    ASSERT_EQ(clFinish(queue), CL_SUCCESS);
    if (c.note) {
      ASSERT_EQ(notes.size(), 1u) << c.what;
      EXPECT_EQ(notes[0].rfind("clEnqueueNDRangeKernel: kernel 'k' needs ", 0), 0u) << notes[0];
      EXPECT_NE(notes[0].find(c.note), std::string::npos) << notes[0];
      continue;
    }
    EXPECT_TRUE(notes.empty()) << notes[0];
    const std::vector<int> got = read<int>(out, zero.size());
    for (size_t l = 0; l < c.items; ++l) {
      int s = 0;
      for (size_t j = 0; j < 16; ++j) s += static_cast<int>((j * (c.ints / 16)) ^ l);
      ASSERT_EQ(got[l + 1], s) << c.what << ", work-item " << l;
    }
  }
  // A kernel with small private memory reports little.
  cl_kernel small = kernel("kernel void k(global int* a) { a[get_global_id(0)] = 1; }", "k");
  cl_ulong priv = 1u << 30;
  ASSERT_EQ(clGetKernelWorkGroupInfo(small, device, CL_KERNEL_PRIVATE_MEM_SIZE, sizeof priv, &priv, nullptr),
            CL_SUCCESS);
  EXPECT_LT(priv, 1024u);
}

TEST_F(HostileKernels, GroupsWhoseStacksExceedTheDeviceMemoryAreRefused) {
  // 60 MiB for each of 1024 work-items, each with a stack of its own.
  const cl_ulong need = 1024ull * (60u << 20);
  cl_ulong memory = 0;
  cl_uint units = 0;
  ASSERT_EQ(clGetDeviceInfo(device, CL_DEVICE_GLOBAL_MEM_SIZE, sizeof memory, &memory, nullptr), CL_SUCCESS);
  ASSERT_EQ(clGetDeviceInfo(device, CL_DEVICE_MAX_COMPUTE_UNITS, sizeof units, &units, nullptr), CL_SUCCESS);
  const cl_ulong share = memory / units;
  if (share >= need) GTEST_SKIP() << "this host's memory holds such a group's stacks";
  cl_kernel k = kernel(private_array(15u << 20, true), "k");
  ASSERT_TRUE(k);
  cl_mem out = buffer(4 * 1025);
  arg(k, 0, out);
  const size_t items = 1024;
  EXPECT_EQ(clEnqueueNDRangeKernel(queue, k, 1, nullptr, &items, &items, 0, nullptr, nullptr), CL_OUT_OF_RESOURCES);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("bytes of stack for a work-group of 1024 work-items"), std::string::npos) << notes[0];
}

// Unchecked kernels that write past their __local memory: the writes land
// in local memory's own guard space, the results read back as written, and
// the process's heap is untouched (a corrupted heap ends the process at a
// later free).
TEST_F(HostileKernels, LocalOverrunsStayInLocalMemory) {
  struct Case {
    const char* what;
    const char* source;
    size_t local_arg;  // bytes of the __local argument, 0 for none
  };
  const Case cases[] = {
      {"an async copy of 72 ints into 64",
       "kernel void k(global const int* in, global int* out) {\n"
       "  local int t[64]; event_t e = async_work_group_copy(t, in, 72, 0); wait_group_events(1, &e);\n"
       "  out[get_global_id(0)] = t[get_local_id(0)] + t[64 + get_local_id(0) % 8] - 1000; }",
       0},
      {"60 KiB past a __local argument",
       "kernel void k(global const int* in, global int* out, local int* t) {\n"
       "  size_t l = get_local_id(0); t[15360 + l] = in[l]; barrier(CLK_LOCAL_MEM_FENCE);\n"
       "  out[get_global_id(0)] = t[15360 + l]; }",
       256},
      {"60 KiB before a __local argument",
       "kernel void k(global const int* in, global int* out, local int* t) {\n"
       "  size_t l = get_local_id(0); t[-15360 + (int)l] = in[l]; barrier(CLK_LOCAL_MEM_FENCE);\n"
       "  out[get_global_id(0)] = t[-15360 + (int)l]; }",
       256},
  };
  std::vector<int> in(1024);
  for (int i = 0; i < 1024; ++i) in[i] = 1000 + i;
  for (const Case& c : cases) {
    cl_kernel k = kernel(c.source, "k");
    ASSERT_TRUE(k) << c.what;
    cl_mem src = buffer(in.size() * 4, in.data());
    cl_mem out = buffer(1024 * 4);
    arg(k, 0, src);
    arg(k, 1, out);
    if (c.local_arg) {
      ASSERT_EQ(clSetKernelArg(k, 2, c.local_arg, nullptr), CL_SUCCESS);
    }
    const size_t global = 1024, local = 64;
    for (int round = 0; round < 8; ++round) {
      ASSERT_EQ(run(k, 1, &global, &local), CL_SUCCESS) << c.what;
      // Heap traffic between the launches.
      std::vector<std::vector<char>> churn;
      for (int i = 0; i < 64; ++i) churn.emplace_back(100 + 37 * i, char(i));
    }
    const std::vector<int> got = read<int>(out, 1024);
    for (size_t i = 0; i < 1024; ++i) {
      const int want = c.local_arg ? 1000 + int(i % 64) : int(i % 64) + 1064 + int(i % 8);
      ASSERT_EQ(got[i], want) << c.what << ", work-item " << i;
    }
  }
}

}  // namespace
}  // namespace emu_test
