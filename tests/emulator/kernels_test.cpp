// Kernel objects and launches: arguments, queries, work sizes, execution.
#include "device_client.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace emu_test {
namespace {

using Kernels = Device;

const char kSignature[] =
    "kernel void __attribute__((reqd_work_group_size(4, 2, 1)))\n"
    "sig(global const float* restrict in, constant int* table, local float4* scratch, float4 scale,\n"
    "    volatile global int* out) {}\n"
    "kernel void __attribute__((vec_type_hint(uint4))) other(int x) {}\n";

TEST_F(Kernels, InfoArgumentsAndWorkGroupQueries) {
  cl_kernel k = kernel(kSignature, "sig", "-cl-kernel-arg-info");
  cl_uint n = 0;
  ASSERT_EQ(clGetKernelInfo(k, CL_KERNEL_NUM_ARGS, sizeof n, &n, nullptr), CL_SUCCESS);
  EXPECT_EQ(n, 5u);
  char text[256];
  ASSERT_EQ(clGetKernelInfo(k, CL_KERNEL_ATTRIBUTES, sizeof text, text, nullptr), CL_SUCCESS);
  EXPECT_STREQ(text, "reqd_work_group_size(4,2,1)");
  size_t compiled[3] = {};
  ASSERT_EQ(clGetKernelWorkGroupInfo(k, device, CL_KERNEL_COMPILE_WORK_GROUP_SIZE, sizeof compiled, compiled,
                                     nullptr),
            CL_SUCCESS);
  EXPECT_EQ(compiled[0], 4u);
  EXPECT_EQ(compiled[1], 2u);
  size_t wg = 0, wg_max = 0;
  EXPECT_EQ(clGetKernelWorkGroupInfo(k, device, CL_KERNEL_WORK_GROUP_SIZE, sizeof wg, &wg, nullptr), CL_SUCCESS);
  EXPECT_EQ(clGetDeviceInfo(device, CL_DEVICE_MAX_WORK_GROUP_SIZE, sizeof wg_max, &wg_max, nullptr), CL_SUCCESS);
  EXPECT_EQ(wg, wg_max);

  struct Expect {
    cl_kernel_arg_address_qualifier address;
    const char* type;
    const char* name;
    cl_kernel_arg_type_qualifier qualifier;
  } expect[] = {
      {CL_KERNEL_ARG_ADDRESS_GLOBAL, "float*", "in", CL_KERNEL_ARG_TYPE_CONST | CL_KERNEL_ARG_TYPE_RESTRICT},
      {CL_KERNEL_ARG_ADDRESS_CONSTANT, "int*", "table", CL_KERNEL_ARG_TYPE_CONST},
      {CL_KERNEL_ARG_ADDRESS_LOCAL, "float4*", "scratch", CL_KERNEL_ARG_TYPE_NONE},
      {CL_KERNEL_ARG_ADDRESS_PRIVATE, "float4", "scale", CL_KERNEL_ARG_TYPE_NONE},
      {CL_KERNEL_ARG_ADDRESS_GLOBAL, "int*", "out", CL_KERNEL_ARG_TYPE_VOLATILE},
  };
  for (cl_uint i = 0; i < 5; ++i) {
    cl_kernel_arg_address_qualifier address = 0;
    cl_kernel_arg_type_qualifier qualifier = 0;
    EXPECT_EQ(clGetKernelArgInfo(k, i, CL_KERNEL_ARG_ADDRESS_QUALIFIER, sizeof address, &address, nullptr),
              CL_SUCCESS);
    EXPECT_EQ(address, expect[i].address) << i;
    EXPECT_EQ(clGetKernelArgInfo(k, i, CL_KERNEL_ARG_TYPE_NAME, sizeof text, text, nullptr), CL_SUCCESS);
    EXPECT_STREQ(text, expect[i].type);
    EXPECT_EQ(clGetKernelArgInfo(k, i, CL_KERNEL_ARG_NAME, sizeof text, text, nullptr), CL_SUCCESS);
    EXPECT_STREQ(text, expect[i].name);
    EXPECT_EQ(clGetKernelArgInfo(k, i, CL_KERNEL_ARG_TYPE_QUALIFIER, sizeof qualifier, &qualifier, nullptr),
              CL_SUCCESS);
    EXPECT_EQ(qualifier, expect[i].qualifier) << i;
  }
  EXPECT_EQ(clGetKernelArgInfo(k, 5, CL_KERNEL_ARG_NAME, sizeof text, text, nullptr), CL_INVALID_ARG_INDEX);
  cl_kernel plain = kernel(kSignature, "other");
  EXPECT_EQ(clGetKernelArgInfo(plain, 0, CL_KERNEL_ARG_NAME, sizeof text, text, nullptr),
            CL_KERNEL_ARG_INFO_NOT_AVAILABLE);
  ASSERT_EQ(clGetKernelInfo(plain, CL_KERNEL_ATTRIBUTES, sizeof text, text, nullptr), CL_SUCCESS);
  EXPECT_STREQ(text, "vec_type_hint(uint4)");

  // Every kernel of the program at once.
  cl_program p = nullptr;
  ASSERT_EQ(clGetKernelInfo(k, CL_KERNEL_PROGRAM, sizeof p, &p, nullptr), CL_SUCCESS);
  cl_uint count = 0;
  ASSERT_EQ(clCreateKernelsInProgram(p, 0, nullptr, &count), CL_SUCCESS);
  EXPECT_EQ(count, 2u);
  cl_kernel all[2] = {};
  EXPECT_EQ(clCreateKernelsInProgram(p, 1, all, nullptr), CL_INVALID_VALUE);
  ASSERT_EQ(clCreateKernelsInProgram(p, 2, all, nullptr), CL_SUCCESS);
  for (cl_kernel each : all) {
    ASSERT_EQ(clGetKernelInfo(each, CL_KERNEL_FUNCTION_NAME, sizeof text, text, nullptr), CL_SUCCESS);
    EXPECT_TRUE(std::string(text) == "sig" || std::string(text) == "other") << text;
    clReleaseKernel(each);
  }
}

TEST_F(Kernels, SetKernelArgChecksEachKind) {
  cl_kernel k = kernel(kSignature, "sig");
  cl_mem m = buffer(64);
  cl_float4 scale = {{1, 2, 3, 4}};
  cl_int err = 0;
  cl_context other = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
  cl_mem foreign = clCreateBuffer(other, 0, 64, nullptr, &err);
  struct Case {
    cl_uint index;
    size_t size;
    const void* value;
    cl_int want;
  } cases[] = {
      {0, sizeof m, &m, CL_SUCCESS},
      {0, sizeof m, nullptr, CL_SUCCESS},  // a null buffer
      {0, 4, &m, CL_INVALID_ARG_SIZE},
      {0, sizeof foreign, &foreign, CL_INVALID_MEM_OBJECT},
      {2, 256, nullptr, CL_SUCCESS},
      {2, 256, &m, CL_INVALID_ARG_VALUE},
      {2, 0, nullptr, CL_INVALID_ARG_SIZE},
      {3, sizeof scale, &scale, CL_SUCCESS},
      {3, 12, &scale, CL_INVALID_ARG_SIZE},
      {3, sizeof scale, nullptr, CL_INVALID_ARG_VALUE},
      {5, 4, &scale, CL_INVALID_ARG_INDEX},
  };
  for (const Case& c : cases)
    EXPECT_EQ(clSetKernelArg(k, c.index, c.size, c.value), c.want) << "argument " << c.index << " size " << c.size;
  EXPECT_EQ(clSetKernelArg(nullptr, 0, sizeof m, &m), CL_INVALID_KERNEL);
  // Arguments 1 and 4 are still unset.
  const size_t global[2] = {4, 2};
  EXPECT_EQ(clEnqueueNDRangeKernel(queue, k, 2, nullptr, global, nullptr, 0, nullptr, nullptr),
            CL_INVALID_KERNEL_ARGS);
  clReleaseMemObject(foreign);
  clReleaseContext(other);
}

TEST_F(Kernels, WorkSizesFollowTheRules) {
  cl_kernel k = kernel("kernel void f(global int* a) { a[get_global_id(0)] = 1; }", "f");
  cl_mem m = buffer(4096 * 4);
  arg(k, 0, m);
  struct Case {
    cl_uint dims;
    size_t global[3];
    size_t local[3];
    bool with_local;
    cl_int want;
  } cases[] = {
      {1, {4096}, {64}, true, CL_SUCCESS},
      {1, {4096}, {0}, false, CL_SUCCESS},
      {1, {1000}, {0}, false, CL_SUCCESS},  // chosen local size divides 1000
      {1, {4096}, {48}, true, CL_INVALID_WORK_GROUP_SIZE},
      {1, {4096}, {2048}, true, CL_INVALID_WORK_ITEM_SIZE},
      {2, {64, 64}, {64, 32}, true, CL_INVALID_WORK_GROUP_SIZE},
      {1, {0}, {0}, false, CL_INVALID_GLOBAL_WORK_SIZE},
      {2, {SIZE_MAX / 2, 4}, {0}, false, CL_INVALID_GLOBAL_WORK_SIZE},  // more items than a size_t counts
      {1, {4096}, {0}, true, CL_INVALID_WORK_GROUP_SIZE},
      {0, {4096}, {0}, false, CL_INVALID_WORK_DIMENSION},
      {4, {4096, 1, 1}, {0}, false, CL_INVALID_WORK_DIMENSION},
  };
  for (const Case& c : cases)
    EXPECT_EQ(clEnqueueNDRangeKernel(queue, k, c.dims, nullptr, c.global, c.with_local ? c.local : nullptr, 0,
                                     nullptr, nullptr),
              c.want)
        << c.dims << "D " << c.global[0] << " / " << c.local[0];
  const size_t offset = SIZE_MAX - 10, g = 64;
  EXPECT_EQ(clEnqueueNDRangeKernel(queue, k, 1, &offset, &g, nullptr, 0, nullptr, nullptr), CL_INVALID_GLOBAL_OFFSET);
  EXPECT_EQ(clEnqueueNDRangeKernel(queue, nullptr, 1, nullptr, &g, nullptr, 0, nullptr, nullptr), CL_INVALID_KERNEL);

  // reqd_work_group_size: the local size must match, and is chosen from it.
  cl_kernel r = kernel("kernel __attribute__((reqd_work_group_size(8, 1, 1))) void r(global int* a) {"
                       " a[get_global_id(0)] = get_local_size(0); }",
                       "r");
  arg(r, 0, m);
  const size_t l16 = 16, g64 = 64, g60 = 60;
  EXPECT_EQ(clEnqueueNDRangeKernel(queue, r, 1, nullptr, &g64, &l16, 0, nullptr, nullptr), CL_INVALID_WORK_GROUP_SIZE);
  EXPECT_EQ(clEnqueueNDRangeKernel(queue, r, 1, nullptr, &g60, nullptr, 0, nullptr, nullptr), CL_INVALID_WORK_GROUP_SIZE);
  ASSERT_EQ(run(r, 1, &g64), CL_SUCCESS);
  EXPECT_EQ(read<int>(m, 64)[63], 8);
}

// Without a local size, a launch narrow in dimension 0 makes its groups
// from dimension 1 too, and results stay those of the items.
TEST_F(Kernels, ChosenLocalSizeGrowsIntoDimensionOne) {
  cl_kernel k = kernel(R"CL(
kernel void sizes(global uint* out) {
  size_t i = (get_global_id(2) * get_global_size(1) + get_global_id(1)) * get_global_size(0) + get_global_id(0);
  out[i] = get_local_size(0) + 10000 * get_local_size(1) + 100000000 * get_local_size(2);
})CL",
                       "sizes");
  const size_t global[3] = {4, 8192, 2};
  cl_mem m = buffer(4 * 8192 * 2 * 4);
  arg(k, 0, m);
  ASSERT_EQ(run(k, 3, global), CL_SUCCESS);
  const std::vector<cl_uint> out = read<cl_uint>(m, 4 * 8192 * 2);
  const cl_uint l0 = out[0] % 10000, l1 = out[0] / 10000 % 10000, l2 = out[0] / 100000000;
  EXPECT_EQ(l0, 4u);
  EXPECT_GT(l1, 1u);
  EXPECT_EQ(8192 % l1, 0u);
  EXPECT_LE(l0 * l1 * l2, 1024u);
  for (cl_uint v : out) ASSERT_EQ(v, out[0]);
}

// Every work-item function, in three dimensions with an offset, against
// the values computed here.
TEST_F(Kernels, WorkItemFunctionsIn3DWithOffsets) {
  cl_kernel k = kernel(R"CL(
kernel void ids(global uint* out) {
  size_t x = get_global_id(0) - get_global_offset(0), y = get_global_id(1) - get_global_offset(1),
         z = get_global_id(2) - get_global_offset(2);
  size_t i = ((z * get_global_size(1) + y) * get_global_size(0) + x) * 8;
  out[i + 0] = get_global_id(0); out[i + 1] = get_global_id(1); out[i + 2] = get_global_id(2);
  out[i + 3] = get_local_id(0) + 100 * get_local_id(1) + 10000 * get_local_id(2);
  out[i + 4] = get_group_id(0) + 100 * get_group_id(1) + 10000 * get_group_id(2);
  out[i + 5] = get_num_groups(0) + 100 * get_num_groups(1) + 10000 * get_num_groups(2);
  out[i + 6] = get_local_size(0) + 100 * get_local_size(1) + 10000 * get_local_size(2);
  out[i + 7] = get_work_dim() + 10 * get_global_size(3) + 100 * get_global_id(7);
})CL",
                       "ids");
  const size_t global[3] = {12, 6, 4}, local[3] = {4, 3, 2}, offset[3] = {5, 7, 9};
  const size_t items = 12 * 6 * 4;
  cl_mem m = buffer(items * 8 * 4);
  arg(k, 0, m);
  ASSERT_EQ(run(k, 3, global, local, offset), CL_SUCCESS);
  std::vector<cl_uint> out = read<cl_uint>(m, items * 8);
  for (size_t z = 0; z < 4; ++z)
    for (size_t y = 0; y < 6; ++y)
      for (size_t x = 0; x < 12; ++x) {
        const cl_uint* v = &out[((z * 6 + y) * 12 + x) * 8];
        ASSERT_EQ(v[0], x + 5);
        ASSERT_EQ(v[1], y + 7);
        ASSERT_EQ(v[2], z + 9);
        ASSERT_EQ(v[3], x % 4 + 100 * (y % 3) + 10000 * (z % 2));
        ASSERT_EQ(v[4], x / 4 + 100 * (y / 3) + 10000 * (z / 2));
        ASSERT_EQ(v[5], 3u + 100 * 2 + 10000 * 2);
        ASSERT_EQ(v[6], 4u + 100 * 3 + 10000 * 2);
        ASSERT_EQ(v[7], 3u + 10 * 1 + 100 * 0);
      }
}

// Global ids in dimension 0 on both sides of 2^31 and of 2^32, as 64-bit
// values and cut to int: groups whose ids fit in an int run a loop of their
// own, the others the 64-bit one.
TEST_F(Kernels, GlobalIdsAcrossThe32BitLimits) {
  cl_kernel k = kernel(R"CL(
kernel void ids(global ulong* wide, global int* narrow) {
  size_t i = get_global_id(0) - get_global_offset(0);
  wide[i] = get_global_id(0) * 1000 + get_local_id(0);
  narrow[i] = (int)get_global_id(0) ^ 0x55;
})CL",
                       "ids");
  const size_t global = 64, local = 8;
  cl_mem wide = buffer(global * 8), narrow = buffer(global * 4);
  arg(k, 0, wide);
  arg(k, 1, narrow);
  for (const size_t offset : {(size_t(1) << 31) - 20, (size_t(1) << 32) - 36, size_t(0)}) {
    ASSERT_EQ(run(k, 1, &global, &local, &offset), CL_SUCCESS);
    const std::vector<cl_ulong> w = read<cl_ulong>(wide, global);
    const std::vector<cl_int> n = read<cl_int>(narrow, global);
    for (size_t i = 0; i < global; ++i) {
      const cl_ulong id = offset + i;
      ASSERT_EQ(w[i], id * 1000 + i % local) << offset << " " << i;
      ASSERT_EQ(n[i], cl_int(cl_uint(id) ^ 0x55u)) << offset << " " << i;
    }
  }
}

// Program-scope __constant data, structs by value and in buffers, vector
// arguments and a kernel calling another kernel.
TEST_F(Kernels, ConstantTablesStructsAndVectors) {
  cl_kernel k = kernel(R"CL(
typedef struct { int a; float b; char c; double d; } Item;
constant float weights[4] = {0.5f, 1.5f, 2.5f, 3.5f};
kernel void inner(global float* out, float v) { out[get_global_id(0)] += v; }
kernel void outer(global float* out, Item item, float3 v, global const Item* items) {
  size_t i = get_global_id(0);
  out[i] = weights[i % 4] * item.b + item.a + item.c + (float)item.d + v.z + items[i].b;
  inner(out, 1.0f);
})CL",
                       "outer");
  struct Item {
    cl_int a;
    cl_float b;
    cl_char c;
    cl_double d;
  } item = {2, 4.0f, 3, 0.25};
  std::vector<Item> items(8, Item{0, 0.0f, 0, 0});
  for (int i = 0; i < 8; ++i) items[i].b = float(i);
  cl_float3 v = {{0, 0, 10}};
  cl_mem out = buffer(8 * 4), in = buffer(items.size() * sizeof(Item), items.data());
  arg(k, 0, out);
  arg(k, 1, item);
  arg(k, 2, v);
  arg(k, 3, in);
  const size_t n = 8;
  ASSERT_EQ(run(k, 1, &n), CL_SUCCESS);
  std::vector<float> got = read<float>(out, 8);
  const float w[4] = {0.5f, 1.5f, 2.5f, 3.5f};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], w[i % 4] * 4.0f + 2 + 3 + 0.25f + 10 + i + 1) << i;
}

// Vectors of every type and width, and structs holding them, by value:
// kernels read them with aligned vector loads (64 and 128 bytes for the
// widest), wherever clSetKernelArg's copy lies. A char before each value
// moves it off any natural alignment in a packed argument list.
TEST_F(Kernels, VectorsAndStructsByValueAtEveryWidth) {
  struct Type {
    const char* name;
    size_t size;
  };
  const Type types[] = {{"char", 1}, {"uchar", 1}, {"short", 2}, {"ushort", 2}, {"int", 4},
                        {"uint", 4}, {"long", 8},  {"ulong", 8}, {"float", 4},  {"double", 8}};
  const int widths[] = {1, 2, 3, 4, 8, 16};
  std::string text = R"CL(
typedef struct { char c; long16 l; } WithLong16;
typedef struct { float3 f; double16 d; uchar2 u; } WithDouble16;
typedef struct { short s; int8 i; float16 f; char c; } WithInt8;
kernel void s_long16(global WithLong16* out, char pad, WithLong16 s) { *out = s; }
kernel void s_double16(global WithDouble16* out, char pad, WithDouble16 s) { *out = s; }
kernel void s_int8(global WithInt8* out, char pad, WithInt8 s, char pad2, WithInt8 t) { out[0] = s; out[1] = t; }
kernel void b_long16(global long16* out, char pad, long16 a, char pad2, long16 b) {
  local long16 t[2];
  t[0] = a;
  t[1] = b;
  barrier(CLK_LOCAL_MEM_FENCE);
  out[0] = t[0];
  out[1] = t[1];
}
)CL";
  for (const Type& t : types)
    for (int w : widths) {
      const std::string v = t.name + (w > 1 ? std::to_string(w) : "");
      text += "kernel void v_" + v + "(global " + v + "* out, char pad, " + v + " a, char pad2, " + v +
              " b) { out[0] = a; out[1] = b; }\n";
    }
  struct WithLong16 {
    cl_char c;
    cl_long16 l;
  };
  struct WithDouble16 {
    cl_float3 f;
    cl_double16 d;
    cl_uchar2 u;
  };
  struct WithInt8 {
    cl_short s;
    cl_int8 i;
    cl_float16 f;
    cl_char c;
  };
  // The bytes of each member, for the struct kernels (padding is not compared).
  using Members = std::vector<std::pair<size_t, size_t>>;
  struct Case {
    std::string kernel;
    size_t size;
    Members members;
    int values;
  };
  std::vector<Case> cases = {
      {"s_long16", sizeof(WithLong16), {{offsetof(WithLong16, c), 1}, {offsetof(WithLong16, l), 128}}, 1},
      {"s_double16",
       sizeof(WithDouble16),
       {{offsetof(WithDouble16, f), 12}, {offsetof(WithDouble16, d), 128}, {offsetof(WithDouble16, u), 2}},
       1},
      {"s_int8",
       sizeof(WithInt8),
       {{offsetof(WithInt8, s), 2}, {offsetof(WithInt8, i), 32}, {offsetof(WithInt8, f), 64},
        {offsetof(WithInt8, c), 1}},
       2},
      {"b_long16", 128, {{0, 128}}, 2},  // through a barrier
  };
  for (const Type& t : types)
    for (int w : widths) {
      const size_t stored = w == 3 ? 4 : w;  // a 3-vector takes the room of four elements
      cases.push_back({"v_" + std::string(t.name) + (w > 1 ? std::to_string(w) : ""), t.size * stored,
                       {{0, t.size * w}}, 2});
    }
  for (const char* arch : targets()) {
    SCOPED_TRACE(arch ? arch : "host default");
    cl_program p = build_for(arch, text);
    if (HasFailure()) return;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.kernel);
      cl_int err = CL_SUCCESS;
      cl_kernel k = clCreateKernel(p, c.kernel.c_str(), &err);
      ASSERT_EQ(err, CL_SUCCESS);
      std::vector<unsigned char> want(2 * c.size);
      for (size_t i = 0; i < want.size(); ++i) want[i] = static_cast<unsigned char>(i * 37 + c.size + 1);
      cl_mem out = buffer(want.size());
      const cl_char pad = 1;
      arg(k, 0, out);
      for (int v = 0; v < c.values; ++v) {
        ASSERT_EQ(clSetKernelArg(k, 1 + 2 * v, 1, &pad), CL_SUCCESS);
        ASSERT_EQ(clSetKernelArg(k, 2 + 2 * v, c.size, &want[v * c.size]), CL_SUCCESS);
      }
      const size_t one = 1;
      ASSERT_EQ(run(k, 1, &one), CL_SUCCESS);
      const std::vector<unsigned char> got = read<unsigned char>(out, want.size());
      for (int v = 0; v < c.values; ++v)
        for (auto [offset, length] : c.members)
          for (size_t i = offset; i < offset + length; ++i)
            ASSERT_EQ(got[v * c.size + i], want[v * c.size + i]) << "value " << v << " byte " << i;
      clReleaseKernel(k);
    }
    clReleaseProgram(p);
  }
}

// Division by zero and INT_MIN / -1 give some value; the host process lives.
TEST_F(Kernels, IntegerDivisionByZeroDoesNotTrap) {
  cl_kernel k = kernel(R"CL(
kernel void d(global int* a, global int* b, global long* c, global uint4* v) {
  size_t i = get_global_id(0);
  a[i] = a[i] / b[i] + a[i] % b[i];
  c[i] = c[i] / (long)b[i];
  v[i] = v[i] / (uint4)((uint)b[i]) + v[i] % (uint4)(0u);
})CL",
                       "d");
  int a[4] = {7, INT_MIN, 9, 10}, b[4] = {0, -1, 0, 3};
  long long c[4] = {1, 2, 3, 4};
  cl_uint v[16] = {};
  cl_mem ma = buffer(sizeof a, a), mb = buffer(sizeof b, b), mc = buffer(sizeof c, c), mv = buffer(sizeof v, v);
  arg(k, 0, ma);
  arg(k, 1, mb);
  arg(k, 2, mc);
  arg(k, 3, mv);
  const size_t n = 4;
  ASSERT_EQ(run(k, 1, &n), CL_SUCCESS);
  EXPECT_EQ(read<int>(ma, 4)[3], 10 / 3 + 10 % 3);
}

TEST_F(Kernels, BarriersAndLocalVariablesRun) {
  const char* text =
      "kernel void b(global int* a) { a[get_local_id(0)] = 1; barrier(CLK_GLOBAL_MEM_FENCE);"
      " if (get_local_id(0) == 0) a[4] = a[0] + a[1] + a[2] + a[3]; }\n"
      "kernel void l(global int* a) { local int t[4]; t[get_local_id(0)] = get_local_id(0) + 1;"
      " barrier(CLK_LOCAL_MEM_FENCE); a[get_local_id(0)] = t[3 - get_local_id(0)]; }\n";
  const size_t n = 4;
  cl_kernel b = kernel(text, "b");
  cl_kernel l = kernel(text, "l");
  ASSERT_TRUE(b && l);
  cl_mem m = buffer(64);
  arg(b, 0, m);
  ASSERT_EQ(run(b, 1, &n, &n), CL_SUCCESS);
  EXPECT_EQ(read<int>(m, 5)[4], 4);
  arg(l, 0, m);
  ASSERT_EQ(run(l, 1, &n, &n), CL_SUCCESS);
  EXPECT_EQ(read<int>(m, 4), (std::vector<int>{4, 3, 2, 1}));
}

// __local arguments: one allocation per work-group in flight.
TEST_F(Kernels, LocalArgumentsAndAtomics) {
  cl_kernel k = kernel(R"CL(
kernel void h(global const uchar* in, global int* bins, local int* scratch) {
  scratch[get_local_id(0)] = in[get_global_id(0)];
  atomic_add(&bins[scratch[get_local_id(0)] & 15], 1);
  atomic_inc(&bins[16]);
})CL",
                       "h");
  std::vector<unsigned char> in(1 << 16);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<unsigned char>(i * 13 + i / 7);
  std::vector<int> want(17, 0);
  for (unsigned char c : in) ++want[c & 15];
  want[16] = int(in.size());
  cl_mem mi = buffer(in.size(), in.data()), mb = buffer(17 * 4, std::vector<int>(17, 0).data());
  arg(k, 0, mi);
  arg(k, 1, mb);
  ASSERT_EQ(clSetKernelArg(k, 2, 64 * sizeof(int), nullptr), CL_SUCCESS);
  const size_t n = in.size(), l = 64;
  ASSERT_EQ(run(k, 1, &n, &l), CL_SUCCESS);
  EXPECT_EQ(read<int>(mb, 17), want);
  cl_ulong local = 0;
  EXPECT_EQ(clGetKernelWorkGroupInfo(k, device, CL_KERNEL_LOCAL_MEM_SIZE, sizeof local, &local, nullptr), CL_SUCCESS);
  EXPECT_EQ(local, 256u);
  cl_ulong limit = 0;
  clGetDeviceInfo(device, CL_DEVICE_LOCAL_MEM_SIZE, sizeof limit, &limit, nullptr);
  EXPECT_EQ(clSetKernelArg(k, 2, size_t(limit) + 1, nullptr), CL_INVALID_ARG_SIZE);
}

// Executables loaded from a binary, programs made from SPIR-V and programs
// built without optimisation run too.
// -orvel-emu-check turns the checking mode on for one program: the step that
// makes the executable decides (a build, a link, the build of a binary).
TEST_F(Kernels, CheckingModeThroughABuildOption) {
  if (const char* v = std::getenv("ORVEL_EMU_CHECK"); v && std::string(v) == "1") {
    GTEST_SKIP() << "ORVEL_EMU_CHECK=1 checks every program";
  }
  const char* text = "kernel void divide(global int* a) { size_t i = get_global_id(0); a[i] = 1000 / a[i]; }";
  enum How { build_source, link_objects, build_binary };
  struct Case {
    How how;
    const char* options;  // of the step that makes the executable
    bool checked;
  };
  const Case cases[] = {{build_source, "", false},          {build_source, "-orvel-emu-check", true},
                        {link_objects, "", false},          {link_objects, "-orvel-emu-check", true},
                        {build_binary, "", false},          {build_binary, "-orvel-emu-check -w", true}};
  cl_program plain = source(text);
  ASSERT_EQ(build(plain, ""), CL_SUCCESS);
  const Bytes executable = bytes(plain);
  clReleaseProgram(plain);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.how) + " '" + c.options + "'");
    cl_program p = nullptr;
    cl_int err = CL_SUCCESS;
    if (c.how == build_source) {
      p = source(text);
      ASSERT_EQ(build(p, c.options), CL_SUCCESS) << log(p);
    } else if (c.how == link_objects) {
      // The compile takes the option too; only the link's counts.
      cl_program object = source(text);
      ASSERT_EQ(compile(object, "-orvel-emu-check"), CL_SUCCESS) << log(object);
      p = link({object}, c.options, &err);
      clReleaseProgram(object);
      ASSERT_EQ(err, CL_SUCCESS);
    } else {
      p = load(executable);
      ASSERT_EQ(build(p, c.options), CL_SUCCESS) << log(p);
    }
    cl_kernel k = clCreateKernel(p, "divide", &err);
    ASSERT_EQ(err, CL_SUCCESS) << log(p);
    int a[8] = {1, 2, 0, 4, 5, 6, 7, 8};
    cl_mem m = buffer(sizeof a, a);
    arg(k, 0, m);
    const size_t n = 8;
    cl_event e = nullptr;
    ASSERT_EQ(clEnqueueNDRangeKernel(queue, k, 1, nullptr, &n, nullptr, 0, nullptr, &e), CL_SUCCESS);
    clFinish(queue);
    cl_int status = CL_COMPLETE;
    ASSERT_EQ(clGetEventInfo(e, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof status, &status, nullptr), CL_SUCCESS);
    EXPECT_EQ(status, c.checked ? CL_OUT_OF_RESOURCES : CL_COMPLETE);
    clReleaseEvent(e);
    clReleaseKernel(k);
    clReleaseProgram(p);
  }
}

TEST_F(Kernels, BinariesSpirvModulesAndUnoptimisedProgramsRun) {
  const char* text = "float scale(float a, float x) { return a * x; }\n"
                     "kernel void saxpy(float a, global const float* x, global float* y) {\n"
                     "  size_t i = get_global_id(0); y[i] = scale(a, x[i]) + y[i]; }\n";
  cl_program built = source(text);
  ASSERT_EQ(build(built, ""), CL_SUCCESS);
  cl_program unoptimised = source(text);
  ASSERT_EQ(build(unoptimised, "-cl-opt-disable"), CL_SUCCESS);
  cl_program from_binary = load(bytes(built));
  ASSERT_EQ(build(from_binary, ""), CL_SUCCESS);
  std::ifstream in(EMU_TEST_SPIRV, std::ios::binary);
  const Bytes module{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto create = reinterpret_cast<clCreateProgramWithILKHR_fn>(
      clGetExtensionFunctionAddressForPlatform(platform, "clCreateProgramWithILKHR"));
  ASSERT_NE(create, nullptr);
  cl_int err = 0;
  cl_program from_il = create(context, module.data(), module.size(), &err);
  ASSERT_EQ(err, CL_SUCCESS);
  ASSERT_EQ(build(from_il, ""), CL_SUCCESS) << log(from_il);
  for (cl_program p : {from_binary, from_il, unoptimised}) {
    cl_kernel k = clCreateKernel(p, "saxpy", &err);
    ASSERT_EQ(err, CL_SUCCESS) << log(p);
    std::vector<float> x(256, 2.0f), y(256, 1.0f);
    cl_mem mx = buffer(1024, x.data()), my = buffer(1024, y.data());
    arg(k, 0, 3.0f);
    arg(k, 1, mx);
    arg(k, 2, my);
    const size_t n = 256;
    ASSERT_EQ(run(k, 1, &n), CL_SUCCESS);
    EXPECT_EQ(read<float>(my, 256)[255], 7.0f);
    clReleaseKernel(k);
  }
  for (cl_program p : {built, from_binary, from_il, unoptimised}) clReleaseProgram(p);
}

// CL_CONFIG_CPU_TARGET_ARCH=tavik-avx: the program is built for AVX and its
// kernels run.
TEST_F(Kernels, AvxProgramsRun) {
  if (!__builtin_cpu_supports("avx")) GTEST_SKIP() << "this processor lacks AVX";
  ScopedEnv env("CL_CONFIG_CPU_TARGET_ARCH", "tavik-avx");
  ScopedEnv verbose("ORVEL_EMU_VERBOSE", "1");  // the log names the target
  cl_kernel k = kernel("kernel void f(global float8* a) { size_t i = get_global_id(0);"
                       " a[i] = sqrt(a[i]) * (float8)(i); }",
                       "f");
  std::vector<float> data(8 * 64, 16.0f);
  cl_mem m = buffer(data.size() * 4, data.data());
  arg(k, 0, m);
  const size_t n = 64;
  ASSERT_EQ(run(k, 1, &n), CL_SUCCESS);
  std::vector<float> out = read<float>(m, data.size());
  EXPECT_EQ(out[8 * 63 + 7], 4.0f * 63);
  cl_program p = nullptr;
  clGetKernelInfo(k, CL_KERNEL_PROGRAM, sizeof p, &p, nullptr);
  EXPECT_NE(log(p).find("Target instruction set: avx (CL_CONFIG_CPU_TARGET_ARCH=tavik-avx)"), std::string::npos);
}

// A queue released with commands still waiting runs them later; the
// release does not wait.
TEST_F(Kernels, ReleasingAQueueDoesNotWaitForItsCommands) {
  cl_int err = 0;
  cl_command_queue q = clCreateCommandQueue(context, device, 0, &err);
  cl_event gate = clCreateUserEvent(context, &err);
  cl_mem m = buffer(4);
  const int v = 9;
  cl_event done = nullptr;
  ASSERT_EQ(clEnqueueWriteBuffer(q, m, CL_FALSE, 0, 4, &v, 1, &gate, &done), CL_SUCCESS);
  ASSERT_EQ(clReleaseCommandQueue(q), CL_SUCCESS);
  EXPECT_EQ(clSetUserEventStatus(gate, CL_COMPLETE), CL_SUCCESS);
  EXPECT_EQ(clWaitForEvents(1, &done), CL_SUCCESS);
  EXPECT_EQ(read<int>(m, 1)[0], 9);
  clReleaseEvent(done);
  clReleaseEvent(gate);
}

TEST_F(Kernels, PrintfWritesInGroupOrderAtCompletion) {
  cl_kernel k = kernel(R"CL(
kernel void p(int base) {
  int i = get_global_id(0);
  printf("item %d: %5.2f %v4hd %#x %s %c\n", i + base, i * 0.5f, (short4)(i, -i, 2, 3), 255, "ok", 'z');
})CL",
                       "p");
  arg(k, 0, 10);
  const size_t n = 4, l = 1;
  testing::internal::CaptureStdout();
  ASSERT_EQ(run(k, 1, &n, &l), CL_SUCCESS);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "item 10:  0.00 0,0,2,3 0xff ok z\n"
            "item 11:  0.50 1,-1,2,3 0xff ok z\n"
            "item 12:  1.00 2,-2,2,3 0xff ok z\n"
            "item 13:  1.50 3,-3,2,3 0xff ok z\n");
}

}  // namespace
}  // namespace emu_test
