// Kernels that share data through __local memory and barrier(): the usual
// repertoire (reduction, scan, tiled matrix product, bitonic sort, stencil
// with halo, local-atomics histogram, async copies), checked on the host.
#include "device_client.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <random>

namespace emu_test {
namespace {

class WorkGroup : public Device {};

const char kReduce[] = R"(
__kernel void reduce(__global const int* in, __global int* out, __local int* tmp) {
  size_t l = get_local_id(0), n = get_local_size(0);
  tmp[l] = in[get_global_id(0)];
  barrier(CLK_LOCAL_MEM_FENCE);
  // Works for any group size, not only powers of two.
  for (size_t have = n; have > 1;) {
    size_t up = (have + 1) / 2;
    if (l + up < have) tmp[l] += tmp[l + up];
    barrier(CLK_LOCAL_MEM_FENCE);
    have = up;
  }
  if (l == 0) out[get_group_id(0)] = tmp[0];
}
)";

// Inclusive Hillis-Steele scan of each group, in a static __local array.
const char kScan[] = R"(
__kernel void scan(__global const int* in, __global int* out) {
  __local int buf[2][1024];
  size_t l = get_local_id(0), n = get_local_size(0);
  int from = 0;
  buf[0][l] = in[get_global_id(0)];
  barrier(CLK_LOCAL_MEM_FENCE);
  for (size_t d = 1; d < n; d *= 2) {
    int v = buf[from][l];
    if (l >= d) v += buf[from][l - d];
    buf[1 - from][l] = v;
    from = 1 - from;
    barrier(CLK_LOCAL_MEM_FENCE);
  }
  out[get_global_id(0)] = buf[from][l];
}
)";

TEST_F(WorkGroup, ReductionAndScanForEveryGroupSize) {
  cl_kernel reduce = kernel(kReduce, "reduce");
  cl_kernel scan = kernel(kScan, "scan");
  ASSERT_TRUE(reduce && scan);
  size_t max = 0;
  ASSERT_EQ(clGetDeviceInfo(device, CL_DEVICE_MAX_WORK_GROUP_SIZE, sizeof max, &max, nullptr), CL_SUCCESS);
  ASSERT_GE(max, 1024u);
  const size_t n = 4096;
  std::vector<int> in(n);
  std::mt19937 rng(7);
  for (int& v : in) v = static_cast<int>(rng() % 1000) - 500;
  cl_mem src = buffer(n * sizeof(int), in.data());
  cl_mem sums = buffer(n * sizeof(int));
  cl_mem scanned = buffer(n * sizeof(int));
  for (size_t local : {size_t(1), size_t(7), size_t(64), size_t(256), size_t(1024)}) {
    SCOPED_TRACE("local size " + std::to_string(local));
    const size_t global = n / local * local;
    arg(reduce, 0, src);
    arg(reduce, 1, sums);
    ASSERT_EQ(clSetKernelArg(reduce, 2, local * sizeof(int), nullptr), CL_SUCCESS);
    ASSERT_EQ(run(reduce, 1, &global, &local), CL_SUCCESS);
    std::vector<int> got = read<int>(sums, global / local);
    for (size_t g = 0; g < global / local; ++g)
      ASSERT_EQ(got[g], std::accumulate(in.begin() + g * local, in.begin() + (g + 1) * local, 0)) << "group " << g;

    arg(scan, 0, src);
    arg(scan, 1, scanned);
    ASSERT_EQ(run(scan, 1, &global, &local), CL_SUCCESS);
    got = read<int>(scanned, global);
    for (size_t g = 0; g < global / local; ++g) {
      std::vector<int> want(local);
      std::partial_sum(in.begin() + g * local, in.begin() + (g + 1) * local, want.begin());
      ASSERT_TRUE(std::equal(want.begin(), want.end(), got.begin() + g * local)) << "group " << g;
    }
  }
  // Unoptimised code keeps every variable in memory, across the barriers.
  cl_kernel plain = kernel(kScan, "scan", "-cl-opt-disable");
  ASSERT_TRUE(plain);
  arg(plain, 0, src);
  arg(plain, 1, scanned);
  const size_t local = 128;
  ASSERT_EQ(run(plain, 1, &n, &local), CL_SUCCESS);
  std::vector<int> got = read<int>(scanned, n), want(local);
  std::partial_sum(in.begin(), in.begin() + local, want.begin());
  EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
  // Beyond the device's limit.
  const size_t too_big[2] = {64, 32};
  EXPECT_EQ(clEnqueueNDRangeKernel(queue, scan, 2, nullptr, too_big, too_big, 0, nullptr, nullptr),
            CL_INVALID_WORK_GROUP_SIZE);
}

TEST_F(WorkGroup, TiledMatrixProduct) {
  cl_kernel k = kernel(R"(
#define T 16
__kernel void matmul(__global const float* a, __global const float* b, __global float* c, int n) {
  __local float ta[T][T], tb[T][T];
  int row = get_global_id(1), col = get_global_id(0);
  int lr = get_local_id(1), lc = get_local_id(0);
  float sum = 0.0f;
  for (int t = 0; t < n; t += T) {
    ta[lr][lc] = a[row * n + t + lc];
    tb[lr][lc] = b[(t + lr) * n + col];
    barrier(CLK_LOCAL_MEM_FENCE);
    for (int i = 0; i < T; ++i) sum += ta[lr][i] * tb[i][lc];
    barrier(CLK_LOCAL_MEM_FENCE);
  }
  c[row * n + col] = sum;
}
)", "matmul");
  ASSERT_TRUE(k);
  const int n = 64;
  std::vector<float> a(n * n), b(n * n);
  for (int i = 0; i < n * n; ++i) {
    a[i] = static_cast<float>(i % 7) - 3;
    b[i] = static_cast<float>(i % 5) - 2;
  }
  cl_mem da = buffer(a.size() * 4, a.data()), db = buffer(b.size() * 4, b.data()), dc = buffer(a.size() * 4);
  arg(k, 0, da);
  arg(k, 1, db);
  arg(k, 2, dc);
  arg(k, 3, n);
  const size_t global[2] = {size_t(n), size_t(n)}, local[2] = {16, 16};
  ASSERT_EQ(run(k, 2, global, local), CL_SUCCESS);
  std::vector<float> c = read<float>(dc, n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      float want = 0;
      for (int t = 0; t < n; ++t) want += a[i * n + t] * b[t * n + j];
      ASSERT_EQ(c[i * n + j], want) << i << "," << j;
    }
  cl_ulong local_mem = 0;
  ASSERT_EQ(clGetKernelWorkGroupInfo(k, device, CL_KERNEL_LOCAL_MEM_SIZE, sizeof local_mem, &local_mem, nullptr),
            CL_SUCCESS);
  EXPECT_GE(local_mem, 2u * 16 * 16 * sizeof(float));
}

TEST_F(WorkGroup, BitonicSortInOneGroup) {
  cl_kernel k = kernel(R"(
__kernel void bitonic(__global uint* data, __local uint* s) {
  uint l = get_local_id(0), n = get_local_size(0);
  s[l] = data[l];
  barrier(CLK_LOCAL_MEM_FENCE);
  for (uint size = 2; size <= n; size <<= 1)
    for (uint stride = size / 2; stride > 0; stride >>= 1) {
      uint other = l ^ stride;
      if (other > l) {
        bool up = (l & size) == 0;
        uint x = s[l], y = s[other];
        if ((x > y) == up) { s[l] = y; s[other] = x; }
      }
      barrier(CLK_LOCAL_MEM_FENCE);
    }
  data[l] = s[l];
}
)", "bitonic");
  ASSERT_TRUE(k);
  const size_t n = 1024;
  std::vector<cl_uint> v(n);
  std::mt19937 rng(3);
  for (cl_uint& x : v) x = rng();
  cl_mem d = buffer(n * 4, v.data());
  arg(k, 0, d);
  ASSERT_EQ(clSetKernelArg(k, 1, n * 4, nullptr), CL_SUCCESS);
  ASSERT_EQ(run(k, 1, &n, &n), CL_SUCCESS);
  std::sort(v.begin(), v.end());
  EXPECT_EQ(read<cl_uint>(d, n), v);
}

TEST_F(WorkGroup, StencilWithLocalHalo) {
  cl_kernel k = kernel(R"(
#define B 8
__kernel void blur(__global const float* in, __global float* out, int w, int h) {
  __local float tile[B + 2][B + 2];
  int x = get_global_id(0), y = get_global_id(1);
  int lx = get_local_id(0) + 1, ly = get_local_id(1) + 1;
  #define AT(X, Y) in[clamp(Y, 0, h - 1) * w + clamp(X, 0, w - 1)]
  tile[ly][lx] = AT(x, y);
  if (lx == 1) tile[ly][0] = AT(x - 1, y);
  if (lx == B) tile[ly][B + 1] = AT(x + 1, y);
  if (ly == 1) tile[0][lx] = AT(x, y - 1);
  if (ly == B) tile[B + 1][lx] = AT(x, y + 1);
  barrier(CLK_LOCAL_MEM_FENCE);
  out[y * w + x] = (tile[ly][lx] + tile[ly][lx - 1] + tile[ly][lx + 1] + tile[ly - 1][lx] + tile[ly + 1][lx]) / 5;
}
)", "blur");
  ASSERT_TRUE(k);
  const int w = 48, h = 32;
  std::vector<float> in(w * h);
  for (int i = 0; i < w * h; ++i) in[i] = static_cast<float>((i * 37) % 101);
  cl_mem din = buffer(in.size() * 4, in.data()), dout = buffer(in.size() * 4);
  arg(k, 0, din);
  arg(k, 1, dout);
  arg(k, 2, w);
  arg(k, 3, h);
  const size_t global[2] = {size_t(w), size_t(h)}, local[2] = {8, 8};
  ASSERT_EQ(run(k, 2, global, local), CL_SUCCESS);
  std::vector<float> out = read<float>(dout, in.size());
  auto at = [&](int x, int y) { return in[std::clamp(y, 0, h - 1) * w + std::clamp(x, 0, w - 1)]; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      ASSERT_EQ(out[y * w + x], (at(x, y) + at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1)) / 5)
          << x << "," << y;
}

TEST_F(WorkGroup, HistogramWithLocalAndGlobalAtomics) {
  cl_kernel k = kernel(R"(
__kernel void histogram(__global const uchar* in, __global uint* bins, __global float* last) {
  __local uint local_bins[16];
  size_t l = get_local_id(0);
  if (l < 16) local_bins[l] = 0;
  barrier(CLK_LOCAL_MEM_FENCE);
  atomic_inc(&local_bins[in[get_global_id(0)] % 16]);
  barrier(CLK_LOCAL_MEM_FENCE);
  if (l < 16) atomic_add(&bins[l], local_bins[l]);
  if (get_global_id(0) == 0) atomic_xchg(last, 2.5f);
}
)", "histogram");
  ASSERT_TRUE(k);
  const size_t n = 1 << 16, local = 128;
  std::vector<cl_uchar> in(n);
  std::mt19937 rng(11);
  for (cl_uchar& c : in) c = static_cast<cl_uchar>(rng());
  std::vector<cl_uint> zero(16, 0);
  float last0 = 0;
  cl_mem din = buffer(n, in.data()), bins = buffer(16 * 4, zero.data()), last = buffer(4, &last0);
  arg(k, 0, din);
  arg(k, 1, bins);
  arg(k, 2, last);
  ASSERT_EQ(run(k, 1, &n, &local), CL_SUCCESS);
  std::vector<cl_uint> want(16, 0);
  for (cl_uchar c : in) ++want[c % 16];
  EXPECT_EQ(read<cl_uint>(bins, 16), want);
  EXPECT_EQ(read<float>(last, 1)[0], 2.5f);
}

TEST_F(WorkGroup, AsyncCopiesContiguousAndStrided) {
  cl_kernel k = kernel(R"(
__kernel void copies(__global const float4* in, __global float4* out, __global const int* column,
                     __global int* picked, __local float4* tmp, __local int* col) {
  size_t g = get_group_id(0), n = get_local_size(0);
  event_t e = async_work_group_copy(tmp, in + g * n, n, 0);
  e = async_work_group_strided_copy(col, column + g, n, 4, e);
  wait_group_events(1, &e);
  size_t l = get_local_id(0);
  tmp[l] *= 2.0f;
  col[l] += 1;
  barrier(CLK_LOCAL_MEM_FENCE);
  prefetch(in, n);
  e = async_work_group_copy(out + g * n, tmp, n, 0);
  e = async_work_group_strided_copy(picked + g, col, n, 4, e);
  wait_group_events(1, &e);
}
)", "copies");
  ASSERT_TRUE(k);
  const size_t groups = 4, local = 32, n = groups * local;
  std::vector<cl_float> in(n * 4);
  std::iota(in.begin(), in.end(), 0.0f);
  std::vector<cl_int> column(n * 4);
  std::iota(column.begin(), column.end(), 100);
  cl_mem din = buffer(in.size() * 4, in.data()), dout = buffer(in.size() * 4);
  cl_mem dcol = buffer(column.size() * 4, column.data());
  std::vector<cl_int> minus(n * 4, -1);
  cl_mem dpicked = buffer(minus.size() * 4, minus.data());
  arg(k, 0, din);
  arg(k, 1, dout);
  arg(k, 2, dcol);
  arg(k, 3, dpicked);
  ASSERT_EQ(clSetKernelArg(k, 4, local * 16, nullptr), CL_SUCCESS);
  ASSERT_EQ(clSetKernelArg(k, 5, local * 4, nullptr), CL_SUCCESS);
  ASSERT_EQ(run(k, 1, &n, &local), CL_SUCCESS);
  std::vector<cl_float> out = read<cl_float>(dout, in.size());
  for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], in[i] * 2) << i;
  std::vector<cl_int> picked = read<cl_int>(dpicked, minus.size());
  // Group g reads column[g + 4 l] and writes picked[g + 4 l].
  for (size_t g = 0; g < groups; ++g)
    for (size_t l = 0; l < local; ++l) ASSERT_EQ(picked[g + 4 * l], column[g + 4 * l] + 1) << g << "," << l;
}

// Kernels whose values live across barriers: private arrays, per-item and
// group-wide loop-carried values, loops around barriers with uniform trip
// counts and loops between barriers with per-item ones, barriers under a
// uniform condition; in one and three dimensions, with group sizes that are
// and are not multiples of a vector. Each is checked against the host.
#define EMU_ITEM                                                                             \
  "  size_t lx = get_local_size(0), ly = get_local_size(1), n = lx * ly * get_local_size(2);\n" \
  "  size_t me = (get_local_id(2) * ly + get_local_id(1)) * lx + get_local_id(0);\n"            \
  "  size_t gl = (get_global_id(2) * get_global_size(1) + get_global_id(1)) * get_global_size(0) + get_global_id(0);\n"

struct Item {
  size_t me;  // linear local id
  size_t g[3];
};
// Values of one group's work-items, in local linear order.
using Reference = std::vector<int> (*)(const std::vector<Item>& items, int m);

struct AcrossCase {
  const char* name;
  const char* source;
  int m;
  Reference want;
};

const AcrossCase kAcross[] = {
    {"priv",
     "__kernel void priv(__global int* out, __local int* t, int m) {\n" EMU_ITEM
     "  int p[8];\n"
     "  for (int i = 0; i < 8; ++i) p[i] = (int)me * i + m;\n"
     "  barrier(CLK_LOCAL_MEM_FENCE);\n"
     "  int s = 0;\n"
     "  for (int i = 0; i < 8; ++i) s += p[(i + me) % 8];\n"
     "  barrier(CLK_LOCAL_MEM_FENCE);\n"
     "  out[gl] = s + p[me % 8];\n"
     "}\n",
     3,
     [](const std::vector<Item>& items, int m) {
       std::vector<int> v;
       for (const Item& i : items) v.push_back(int(i.me) * 28 + 8 * m + int(i.me) * int(i.me % 8) + m);
       return v;
     }},
    {"rounds",
     "__kernel void rounds(__global int* out, __local int* t, int m) {\n" EMU_ITEM
     "  int acc = (int)me;\n"
     "  for (int r = 0; r < m; ++r) {\n"
     "    t[me] = acc;\n"
     "    barrier(CLK_LOCAL_MEM_FENCE);\n"
     "    acc += t[(me + 1) % n] ^ r;\n"
     "    barrier(CLK_LOCAL_MEM_FENCE);\n"
     "  }\n"
     "  out[gl] = acc;\n"
     "}\n",
     5,
     [](const std::vector<Item>& items, int m) {
       const size_t n = items.size();
       std::vector<int> acc(n);
       for (size_t i = 0; i < n; ++i) acc[i] = int(i);
       for (int r = 0; r < m; ++r) {
         std::vector<int> next(n);
         for (size_t i = 0; i < n; ++i) next[i] = acc[i] + (acc[(i + 1) % n] ^ r);
         acc = next;
       }
       return acc;
     }},
    {"tree",
     "__kernel void tree(__global int* out, __local int* t, int m) {\n" EMU_ITEM
     "  int w = 0;\n"
     "  for (size_t i = 0; i < me % 5; ++i) w += (int)i + m;\n"
     "  t[me] = w;\n"
     "  barrier(CLK_LOCAL_MEM_FENCE);\n"
     "  for (size_t s = 1; s < n; s *= 2) {\n"
     "    int v = me >= s ? t[me - s] : 0;\n"
     "    barrier(CLK_LOCAL_MEM_FENCE);\n"
     "    t[me] += v;\n"
     "    barrier(CLK_LOCAL_MEM_FENCE);\n"
     "  }\n"
     "  out[gl] = t[me] * 3 + w;\n"
     "}\n",
     2,
     [](const std::vector<Item>& items, int m) {
       std::vector<int> v;
       int sum = 0;
       for (const Item& i : items) {
         int w = 0;
         for (size_t k = 0; k < i.me % 5; ++k) w += int(k) + m;
         sum += w;
         v.push_back(sum * 3 + w);
       }
       return v;
     }},
    {"carried",
     "__kernel void carried(__global int* out, __local int* t, int m) {\n" EMU_ITEM
     "  int prev = 0, cur = 0;\n"
     "  do {\n"
     "    prev = cur;\n"
     "    t[me] = cur + (int)me;\n"
     "    barrier(CLK_LOCAL_MEM_FENCE);\n"
     "    cur = t[(me + 1) % n] - (int)((me + 1) % n) + 1;\n"
     "    barrier(CLK_LOCAL_MEM_FENCE);\n"
     "  } while (cur < m);\n"
     "  out[gl] = prev * 1000 + cur * 10 + (int)me;\n"
     "}\n",
     3,
     [](const std::vector<Item>& items, int m) {
       std::vector<int> v;
       const int cur = std::max(m, 1);
       for (const Item& i : items) v.push_back((cur - 1) * 1000 + cur * 10 + int(i.me));
       return v;
     }},
    // More barriers than the uniform passes take: generic passes only.
    {"many",
     "#define ROUND(r) t[me] = v; barrier(CLK_LOCAL_MEM_FENCE); v ^= (uint)t[(me + 1) % n] + (r); "
     "barrier(CLK_LOCAL_MEM_FENCE);\n"
     "#define TEN(r) ROUND(r) ROUND(r + 1) ROUND(r + 2) ROUND(r + 3) ROUND(r + 4) ROUND(r + 5) ROUND(r + 6) "
     "ROUND(r + 7) ROUND(r + 8) ROUND(r + 9)\n"
     "__kernel void many(__global int* out, __local int* t, int m) {\n" EMU_ITEM
     "  uint v = (uint)me + m;\n"
     "  TEN(0) TEN(10) TEN(20) TEN(30) TEN(40) TEN(50) TEN(60) TEN(70) TEN(80) TEN(90)\n"
     "  out[gl] = v;\n"
     "}\n",
     0,
     [](const std::vector<Item>& items, int m) {
       const size_t n = items.size();
       std::vector<int> v(n);
       for (size_t i = 0; i < n; ++i) v[i] = int(unsigned(i) + unsigned(m));
       for (int r = 0; r < 100; ++r) {
         std::vector<int> next(n);
         // Wrapping, as the device's addition does.
         for (size_t i = 0; i < n; ++i) next[i] = int(unsigned(v[i]) ^ (unsigned(v[(i + 1) % n]) + unsigned(r)));
         v = next;
       }
       return v;
     }},
    // Values the whole group shares, carried across barriers: a stride from
    // the group size, trip counts from an argument, nested loops, a value
    // updated twice between barriers, one computed before several barriers.
    {"halve",
     "__kernel void halve(__global int* out, __local int* t, int m) {\n" EMU_ITEM
     "  t[me] = (int)me * 3 + m;\n"
     "  barrier(CLK_LOCAL_MEM_FENCE);\n"
     "  for (size_t s = n / 2; s > 0; s /= 2) {\n"
     "    if (me < s) t[me] += t[me + s];\n"
     "    barrier(CLK_LOCAL_MEM_FENCE);\n"
     "  }\n"
     "  out[gl] = t[me];\n"
     "}\n",
     1,
     [](const std::vector<Item>& items, int m) {
       const size_t n = items.size();
       std::vector<int> v(n);
       for (size_t i = 0; i < n; ++i) v[i] = int(i) * 3 + m;
       for (size_t s = n / 2; s > 0; s /= 2)
         for (size_t i = 0; i < s; ++i) v[i] += v[i + s];
       return v;
     }},
    {"nested",
     "__kernel void nested(__global int* out, __local int* t, int m) {\n" EMU_ITEM
     "  uint acc = (uint)me;\n"
     "  for (int i = 0; i < m; ++i)\n"
     "    for (int j = 0; j <= i; ++j) {\n"
     "      t[me] = (int)(acc + (uint)(i * j));\n"
     "      barrier(CLK_LOCAL_MEM_FENCE);\n"
     "      acc += (uint)t[(me + (size_t)j + 1) % n];\n"
     "      barrier(CLK_LOCAL_MEM_FENCE);\n"
     "    }\n"
     "  out[gl] = (int)acc;\n"
     "}\n",
     2,
     [](const std::vector<Item>& items, int m) {
       const size_t n = items.size();
       std::vector<cl_uint> acc(n), t(n);
       for (size_t x = 0; x < n; ++x) acc[x] = cl_uint(x);
       for (int i = 0; i < m; ++i)
         for (int j = 0; j <= i; ++j) {
           for (size_t x = 0; x < n; ++x) t[x] = acc[x] + cl_uint(i * j);
           for (size_t x = 0; x < n; ++x) acc[x] += t[(x + size_t(j) + 1) % n];
         }
       return std::vector<int>(acc.begin(), acc.end());
     }},
    {"twice",
     "__kernel void twice(__global int* out, __local int* t, int m) {\n" EMU_ITEM
     "  uint u = (uint)m, acc = 0;\n"
     "  for (int r = 0; r < 3 + m; ++r) {\n"
     "    u = u * 3 + 1;\n"
     "    t[me] = (int)(u + (uint)me);\n"
     "    u ^= (uint)r;\n"
     "    barrier(CLK_LOCAL_MEM_FENCE);\n"
     "    acc = acc * 7 + (uint)t[(me + u) % n];\n"
     "    barrier(CLK_LOCAL_MEM_FENCE);\n"
     "  }\n"
     "  out[gl] = (int)acc;\n"
     "}\n",
     0,
     [](const std::vector<Item>& items, int m) {
       const size_t n = items.size();
       std::vector<cl_uint> acc(n, 0), t(n);
       cl_uint u = cl_uint(m);
       for (int r = 0; r < 3 + m; ++r) {
         u = u * 3 + 1;
         for (size_t x = 0; x < n; ++x) t[x] = u + cl_uint(x);
         u ^= cl_uint(r);
         for (size_t x = 0; x < n; ++x) acc[x] = acc[x] * 7 + t[(x + u) % n];
       }
       return std::vector<int>(acc.begin(), acc.end());
     }},
    {"longlived",
     "__kernel void longlived(__global int* out, __local int* t, int m) {\n" EMU_ITEM
     "  uint u = 1;\n"
     "  for (int i = 0; i < m; ++i) u = u * 5 + (uint)i;\n"
     "  t[me] = (int)me;\n"
     "  barrier(CLK_LOCAL_MEM_FENCE);\n"
     "  int a = t[(me + u) % n];\n"
     "  barrier(CLK_LOCAL_MEM_FENCE);\n"
     "  t[me] = a * 2;\n"
     "  barrier(CLK_LOCAL_MEM_FENCE);\n"
     "  out[gl] = t[(me + u * 3) % n] + (int)u;\n"
     "}\n",
     3,
     [](const std::vector<Item>& items, int m) {
       const size_t n = items.size();
       cl_uint u = 1;
       for (int i = 0; i < m; ++i) u = u * 5 + cl_uint(i);
       std::vector<int> v(n);
       for (size_t x = 0; x < n; ++x) v[x] = 2 * int(((x + cl_uint(u * 3)) % n + u) % n) + int(u);
       return v;
     }},
    // Values that look shared but are not: decided by a branch on the
    // work-item's id, carried from its id, counted by a loop whose trip
    // count differs between work-items.
    {"lookalike",
     "__kernel void lookalike(__global int* out, __local int* t, int m) {\n" EMU_ITEM
     "  uint k = 1, s = (uint)me, j, acc = 0;\n"
     "  for (int r = 0; r < m + 1; ++r) {\n"
     "    if (me < n / 2) k = k * 2; else k = k + 3;\n"
     "    t[me] = (int)(k + s);\n"
     "    if (me % 3 == 0) { out[gl] = r; j = (uint)r * 2 + 1; } else { j = (uint)(m + r); }\n"
     "    barrier(CLK_LOCAL_MEM_FENCE);\n"
     "    s = s / 2 + (uint)t[(me + k) % n];\n"
     "    acc = acc * 5 + j;\n"
     "    barrier(CLK_LOCAL_MEM_FENCE);\n"
     "  }\n"
     "  uint c = 0;\n"
     "  while (c * c < (uint)(me % 7)) c++;\n"
     "  barrier(CLK_LOCAL_MEM_FENCE);\n"
     "  out[gl] = (int)(s * 3 + k * 5 + c + acc * 7);\n"
     "}\n",
     0,
     [](const std::vector<Item>& items, int m) {
       const size_t n = items.size();
       std::vector<cl_uint> k(n, 1), s(n), t(n), acc(n, 0);
       for (size_t x = 0; x < n; ++x) s[x] = cl_uint(x);
       for (int r = 0; r < m + 1; ++r) {
         for (size_t x = 0; x < n; ++x) {
           k[x] = x < n / 2 ? k[x] * 2 : k[x] + 3;
           t[x] = k[x] + s[x];
           acc[x] = acc[x] * 5 + (x % 3 == 0 ? cl_uint(r) * 2 + 1 : cl_uint(m + r));
         }
         for (size_t x = 0; x < n; ++x) s[x] = s[x] / 2 + t[(x + k[x]) % n];
       }
       std::vector<int> v(n);
       for (size_t x = 0; x < n; ++x) {
         cl_uint c = 0;
         while (c * c < cl_uint(x % 7)) c++;
         v[x] = int(s[x] * 3 + k[x] * 5 + c + acc[x] * 7);
       }
       return v;
     }},
    {"cond",
     "__kernel void cond(__global int* out, __local int* t, int m) {\n" EMU_ITEM
     "  int k = m * 3 + (int)get_local_size(0);\n"
     "  int mine = (int)(get_global_id(0) + 2 * get_global_id(1) + 5 * get_global_id(2));\n"
     "  if (m > 2) {\n"
     "    t[me] = mine;\n"
     "    barrier(CLK_LOCAL_MEM_FENCE);\n"
     "    mine += t[n - 1 - me];\n"
     "  }\n"
     "  barrier(CLK_LOCAL_MEM_FENCE);\n"
     "  out[gl] = mine + k;\n"
     "}\n",
     1, nullptr},
};

int cond_value(const Item& i) { return int(i.g[0] + 2 * i.g[1] + 5 * i.g[2]); }

TEST_F(WorkGroup, ValuesLiveAcrossBarriers) {
  struct Shape {
    cl_uint dims;
    size_t global[3], local[3];
  };
  const Shape shapes[] = {{1, {96, 1, 1}, {1, 1, 1}},      {1, {70, 1, 1}, {7, 1, 1}},
                          {1, {512, 1, 1}, {256, 1, 1}},   {1, {2048, 1, 1}, {1024, 1, 1}},
                          {3, {8, 6, 4}, {4, 3, 2}},       {3, {16, 8, 4}, {8, 4, 2}}};
  for (const AcrossCase& c : kAcross) {
    cl_kernel k = kernel(c.source, c.name);
    ASSERT_TRUE(k) << c.name;
    for (int m : {c.m, c.m + 4})
      for (const Shape& s : shapes) {
        SCOPED_TRACE(std::string(c.name) + " m=" + std::to_string(m) + " local " + std::to_string(s.local[0]) +
                     "x" + std::to_string(s.local[1]) + "x" + std::to_string(s.local[2]));
        const size_t total = s.global[0] * s.global[1] * s.global[2];
        const size_t per_group = s.local[0] * s.local[1] * s.local[2];
        cl_mem out = buffer(total * sizeof(int));
        arg(k, 0, out);
        ASSERT_EQ(clSetKernelArg(k, 1, per_group * sizeof(int), nullptr), CL_SUCCESS);
        arg(k, 2, m);
        ASSERT_EQ(run(k, s.dims, s.global, s.local), CL_SUCCESS);
        const std::vector<int> got = read<int>(out, total);
        size_t groups[3];
        for (int d = 0; d < 3; ++d) groups[d] = s.global[d] / s.local[d];
        for (size_t gz = 0; gz < groups[2]; ++gz)
          for (size_t gy = 0; gy < groups[1]; ++gy)
            for (size_t gx = 0; gx < groups[0]; ++gx) {
              std::vector<Item> items;
              for (size_t z = 0; z < s.local[2]; ++z)
                for (size_t y = 0; y < s.local[1]; ++y)
                  for (size_t x = 0; x < s.local[0]; ++x)
                    items.push_back({items.size(), {gx * s.local[0] + x, gy * s.local[1] + y, gz * s.local[2] + z}});
              std::vector<int> want;
              if (c.want) {
                want = c.want(items, m);
              } else {
                for (const Item& i : items)
                  want.push_back(cond_value(i) + (m > 2 ? cond_value(items[items.size() - 1 - i.me]) : 0) + m * 3 +
                                 int(s.local[0]));
              }
              for (const Item& i : items) {
                const size_t at = (i.g[2] * s.global[1] + i.g[1]) * s.global[0] + i.g[0];
                ASSERT_EQ(got[at], want[i.me]) << "work-item " << i.me << " of group " << gx << "," << gy << "," << gz;
              }
            }
      }
  }
}

// Barrier-free kernels with loops, some of which the device runs one
// iteration for every work-item at a time (those of a trip count the whole
// group shares), others as they stand: loops from arguments (0 and 1
// iterations too), nested, with a uniform or a work-item's break, counted
// by the local id, under a work-item's branch, writing global memory each
// iteration, and one with a private array too large for the frames.
struct LoopCase {
  const char* name;
  const char* body;
  // The same body compiled on the host: the work-item at gl (local id lx in
  // dimension 0) of `total`, writing out[gl] and the three planes after it.
  void (*model)(size_t gl, size_t lx, int m, const cl_uint* in, cl_uint* out, size_t total);
};

// Each body is written once: as the kernel's text, and as the model, which
// is the same code read as C++ (uint, global and IN as below).
#define EMU_LOOP_CASE(name, ...)                                                         \
  {                                                                                      \
    name, #__VA_ARGS__,                                                                  \
        [](size_t gl, size_t lx, int m, const cl_uint* in, cl_uint* out, size_t total) { \
          using uint = cl_uint;                                                          \
          (void)lx;                                                                      \
          __VA_ARGS__                                                                    \
        }                                                                                \
  }
#define IN(k) in[(size_t)((k) % 16) * total + gl]
#define global

const LoopCase kLoops[] = {
    EMU_LOOP_CASE("sum", uint s = (uint)gl; for (int k = 0; k < m; ++k) s = s * 3u + IN(k); out[gl] = s;),
    EMU_LOOP_CASE("nested", uint s = 1; for (int i = 0; i < m; ++i) for (int j = 0; j <= i; ++j) s =
                                  s * 5u + IN(i + j) + (uint)j;
                  out[gl] = s;),
    EMU_LOOP_CASE("dowhile", uint s = (uint)lx; int k = 0; do { s = s * 7u + IN(k); } while (++k < m);
                  out[gl] = s;),
    EMU_LOOP_CASE("inner_branch", uint s = 0; for (int k = 0; k < m; ++k) {
      uint v = IN(k);
      if ((v + (uint)k) & 1u) s += v;
      else s ^= v << 3;
    } out[gl] = s;),
    EMU_LOOP_CASE("uniform_break", uint s = 2; for (int k = 0; k < m + 5; ++k) {
      if (k * k > 3 * m) break;
      s = s * 3u + IN(k);
    } out[gl] = s;),
    EMU_LOOP_CASE("item_break", uint s = 0; for (int k = 0; k < m; ++k) {
      uint v = IN(k);
      if (v % 5u == (uint)(gl % 5)) break;
      s = s * 3u + v;
    } out[gl] = s;),
    EMU_LOOP_CASE("by_id", uint s = 1; for (size_t k = 0; k < lx + (size_t)m; ++k) s = s * 3u + IN(k);
                  out[gl] = s;),
    EMU_LOOP_CASE("guarded", uint s = 5; if (gl % 3 != 0) for (int k = 0; k < m; ++k) s = s * 3u + IN(k);
                  out[gl] = s;),
    EMU_LOOP_CASE("writes", uint s = (uint)gl; for (int k = 0; k < m; ++k) {
      s = s * 3u + IN(k);
      global uint* p = out + (size_t)(1 + k % 3) * total + gl;
      *p = *p * 5u + s;
    } out[gl] = s;),
    EMU_LOOP_CASE("bigframe", uint p[17000]; for (int i = 0; i < m + 3; ++i) p[i] = IN(i) + (uint)i; uint s = 0;
                  for (int k = 0; k < m; ++k) s = s * 3u + IN(k);
                  out[gl] = s + p[(gl + (size_t)m) % (size_t)(m + 3)];),
};

#undef global
#undef IN
#undef EMU_LOOP_CASE

TEST_F(WorkGroup, LoopsOfBarrierFreeKernels) {
  struct Shape {
    cl_uint dims;
    size_t global[3], local[3], offset[3];
  };
  const Shape shapes[] = {{1, {96, 1, 1}, {1, 1, 1}, {0, 0, 0}},      {1, {70, 1, 1}, {7, 1, 1}, {3, 0, 0}},
                          {1, {512, 1, 1}, {256, 1, 1}, {0, 0, 0}},   {2, {32, 8, 1}, {16, 4, 1}, {0, 2, 0}},
                          {3, {8, 6, 4}, {4, 3, 2}, {0, 0, 0}}};
  for (const LoopCase& c : kLoops) {
    const std::string text =
        std::string("#define IN(k) in[(size_t)((k) % 16) * total + gl]\n__kernel void ") + c.name +
        "(__global uint* out, __global const uint* in, int m) {\n"
        "  size_t total = get_global_size(0) * get_global_size(1) * get_global_size(2);\n"
        "  size_t gl = ((get_global_id(2) - get_global_offset(2)) * get_global_size(1) + get_global_id(1) -\n"
        "               get_global_offset(1)) * get_global_size(0) + get_global_id(0) - get_global_offset(0);\n"
        "  size_t lx = get_local_id(0);\n  " +
        c.body + "\n}\n";
    cl_kernel k = kernel(text, c.name);
    ASSERT_TRUE(k) << c.name;
    for (int m : {0, 1, 2, 13, 33})
      for (const Shape& s : shapes) {
        SCOPED_TRACE(std::string(c.name) + " m=" + std::to_string(m) + " local " + std::to_string(s.local[0]) +
                     "x" + std::to_string(s.local[1]) + "x" + std::to_string(s.local[2]));
        const size_t total = s.global[0] * s.global[1] * s.global[2];
        std::vector<cl_uint> in(16 * total);
        for (size_t i = 0; i < in.size(); ++i) in[i] = cl_uint(i * 2654435761u >> 7);
        cl_mem out = buffer(4 * total * sizeof(cl_uint), std::vector<cl_uint>(4 * total).data());
        cl_mem din = buffer(in.size() * sizeof(cl_uint), in.data());
        arg(k, 0, out);
        arg(k, 1, din);
        arg(k, 2, m);
        ASSERT_EQ(run(k, s.dims, s.global, s.local, s.offset), CL_SUCCESS);
        const std::vector<cl_uint> got = read<cl_uint>(out, 4 * total);
        std::vector<cl_uint> want(4 * total);
        for (size_t gl = 0; gl < total; ++gl)
          c.model(gl, gl % s.global[0] % s.local[0], m, in.data(), want.data(), total);
        for (size_t i = 0; i < want.size(); ++i)
          ASSERT_EQ(got[i], want[i]) << "work-item " << i % total << ", plane " << i / total;
      }
  }
}

#ifdef EMU_TEST_OBJDUMP
// The listing of the host code in the binary of program p.
std::string disassemble(const Bytes& b) {
  // The native section follows the bitcode.
  EXPECT_GT(b.size(), kHeaderSize);
  if (b.size() <= kHeaderSize) return "";
  std::uint64_t code = 0, native = 0;
  for (int i = 7; i >= 0; --i) {
    code = code << 8 | b.at(24 + i);
    native = native << 8 | b.at(kNativeLengthOffset + i);
  }
  EXPECT_GT(native, 0u);
  EXPECT_EQ(b.size(), kHeaderSize + code + native);
  if (native == 0 || b.size() != kHeaderSize + code + native) return "";
  char path[] = "/tmp/emu-uniform-XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  if (fd < 0) return "";
  EXPECT_EQ(write(fd, b.data() + kHeaderSize + code, native), ssize_t(native));
  close(fd);
  std::string listing;
  if (FILE* f = popen((std::string("'" EMU_TEST_OBJDUMP "' -d --no-show-raw-insn ") + path).c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, f)) listing += line;
    pclose(f);
  }
  unlink(path);
  return listing;
}

size_t occurrences(const std::string& text, const char* what) {
  size_t c = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++c;
  return c;
}

// A value the whole group shares (the square root of an argument), computed
// before a barrier and used after it, stays one scalar computation while the
// work-item loop around its use is vector code: for the host's best
// instruction set and for AVX (tavik-avx).
TEST_F(WorkGroup, UniformValuesStayScalarInVectorLoops) {
  if (std::getenv("ORVEL_EMU_CHECK")) GTEST_SKIP() << "checked work-item loops keep the work-items' order";
  if (const char* b = std::getenv("ORVEL_EMU_BARRIERS"))
    if (std::string(b) == "contexts") GTEST_SKIP() << "work-items run as contexts";
  const char* text = R"(
__kernel void scale(__global float* out, float a) {
  __local float t[1024];
  size_t l = get_local_id(0);
  float r = sqrt(a);
  t[l] = out[get_global_id(0)];
  barrier(CLK_LOCAL_MEM_FENCE);
  out[get_global_id(0)] = t[get_local_size(0) - 1 - l] * r;
}
)";
  for (const char* arch : targets()) {
    SCOPED_TRACE(arch ? arch : "host default");
    cl_program p = build_for(arch, text);
    if (HasFailure()) return;
    const std::string target = log(p).substr(0, log(p).find('\n'));
    const Bytes b = bytes(p);
    cl_int err = CL_SUCCESS;
    cl_kernel k = clCreateKernel(p, "scale", &err);
    ASSERT_EQ(err, CL_SUCCESS);
    const size_t n = 512, local = 256;
    std::vector<float> in(n);
    for (size_t i = 0; i < n; ++i) in[i] = float(i);
    cl_mem m = buffer(n * sizeof(float), in.data());
    arg(k, 0, m);
    arg(k, 1, 6.25f);
    ASSERT_EQ(run(k, 1, &n, &local), CL_SUCCESS);
    const std::vector<float> got = read<float>(m, n);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(got[i], in[i / local * local + local - 1 - i % local] * 2.5f) << i;
    clReleaseKernel(k);
    clReleaseProgram(p);

    const std::string listing = disassemble(b);
    ASSERT_FALSE(listing.empty());
    auto count = [&](const char* what) { return occurrences(listing, what); };
    std::printf("%s: %zu scalar square roots, %zu vector ones, %zu vector multiplies (%zu on ymm, %zu on zmm)\n",
                target.c_str(), count("sqrtss"), count("sqrtps"), count("mulps"), count("mulps\t%ymm"),
                count("mulps\t%zmm"));
    EXPECT_GE(count("sqrtss"), 1u) << listing;
    EXPECT_EQ(count("sqrtps"), 0u) << listing;
    EXPECT_GE(count("mulps"), 1u) << listing;
    if (arch) {
      EXPECT_GE(count("mulps\t%ymm"), 1u) << listing;
      EXPECT_EQ(count("zmm"), 0u) << listing;
    }
  }
}
// The stride of a tree reduction is the same for the whole group: the
// work-group function keeps one copy of it, so that tmp[l + s] is a
// contiguous vector load, not a gather.
TEST_F(WorkGroup, LoopCarriedUniformValuesStayScalar) {
  if (std::getenv("ORVEL_EMU_CHECK")) GTEST_SKIP() << "checked work-item loops keep the work-items' order";
  if (const char* b = std::getenv("ORVEL_EMU_BARRIERS"))
    if (std::string(b) == "contexts") GTEST_SKIP() << "work-items run as contexts";
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "this processor has no gather instructions (no AVX2)";
  cl_program p = source(R"(
__kernel void reduction(__global const int* in, __global int* sums, __local int* tmp) {
  size_t l = get_local_id(0);
  tmp[l] = in[get_global_id(0)];
  barrier(CLK_LOCAL_MEM_FENCE);
  for (size_t s = get_local_size(0) / 2; s > 0; s /= 2) {
    if (l < s) tmp[l] += tmp[l + s];
    barrier(CLK_LOCAL_MEM_FENCE);
  }
  if (l == 0) sums[get_group_id(0)] = tmp[0];
}
)");
  ASSERT_EQ(build(p, ""), CL_SUCCESS) << log(p);
  const std::string target = log(p).substr(0, log(p).find('\n'));
  const std::string listing = disassemble(bytes(p));
  const size_t from = listing.find("<emu.group.reduction>:");
  ASSERT_NE(from, std::string::npos) << listing;
  const std::string group = listing.substr(from, listing.find("\n\n", from) - from);
  const size_t gathers = occurrences(group, "vpgather"), adds = occurrences(group, "vpaddd");
  std::printf("%s: %zu gathers, %zu vector adds in the reduction's work-group function\n", target.c_str(), gathers,
              adds);
  EXPECT_EQ(gathers, 0u) << group;
  EXPECT_GE(adds, 1u) << group;

  cl_int err = CL_SUCCESS;
  cl_kernel k = clCreateKernel(p, "reduction", &err);
  ASSERT_EQ(err, CL_SUCCESS);
  const size_t n = 4096, local = 256;
  std::vector<int> in(n);
  for (size_t i = 0; i < n; ++i) in[i] = int(i * 7 % 13) - 6;
  cl_mem din = buffer(n * sizeof(int), in.data()), sums = buffer(n / local * sizeof(int));
  arg(k, 0, din);
  arg(k, 1, sums);
  ASSERT_EQ(clSetKernelArg(k, 2, local * sizeof(int), nullptr), CL_SUCCESS);
  ASSERT_EQ(run(k, 1, &n, &local), CL_SUCCESS);
  const std::vector<int> got = read<int>(sums, n / local);
  for (size_t g = 0; g < n / local; ++g)
    EXPECT_EQ(got[g], std::accumulate(in.begin() + g * local, in.begin() + (g + 1) * local, 0)) << g;
  clReleaseKernel(k);
  clReleaseProgram(p);
}

// Matrix multiply's loop over k has a trip count the whole group shares:
// its iterations run as passes over the work-items, so that the work-items'
// sums are the lanes of packed FMAs rather than one chain of scalar ones
// per work-item.
TEST_F(WorkGroup, UniformLoopsRunAsVectorPasses) {
  if (std::getenv("ORVEL_EMU_CHECK")) GTEST_SKIP() << "checked work-item loops keep the work-items' order";
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma"))
    GTEST_SKIP() << "this processor has no FMA instructions (no AVX2)";
  cl_program p = source(R"(
__kernel void matrix_multiply(int n, __global const float* a, __global const float* b, __global float* c) {
  int col = get_global_id(0), row = get_global_id(1);
  float sum = 0.0f;
  for (int k = 0; k < n; ++k) sum += a[row * n + k] * b[k * n + col];
  c[row * n + col] = sum;
}
)");
  ASSERT_EQ(build(p, ""), CL_SUCCESS) << log(p);
  const std::string target = log(p).substr(0, log(p).find('\n'));
  const std::string listing = disassemble(bytes(p));
  const size_t from = listing.find("<emu.group.matrix_multiply>:");
  ASSERT_NE(from, std::string::npos) << listing;
  const std::string group = listing.substr(from, listing.find("\n\n", from) - from);
  size_t packed = 0;
  for (const char* form : {"vfmadd132ps", "vfmadd213ps", "vfmadd231ps"}) packed += occurrences(group, form);
  std::printf("%s: %zu packed FMAs in matrix multiply's work-group function\n", target.c_str(), packed);
  EXPECT_GE(packed, 1u) << group;

  // Small whole numbers: every order of the sums gives the same result.
  cl_int err = CL_SUCCESS;
  cl_kernel k = clCreateKernel(p, "matrix_multiply", &err);
  ASSERT_EQ(err, CL_SUCCESS);
  const int n = 48;
  std::vector<float> a(n * n), b(n * n);
  for (int i = 0; i < n * n; ++i) {
    a[i] = float(i % 7 - 3);
    b[i] = float(i % 5 - 2);
  }
  cl_mem da = buffer(a.size() * sizeof(float), a.data()), db = buffer(b.size() * sizeof(float), b.data());
  cl_mem dc = buffer(a.size() * sizeof(float));
  arg(k, 0, n);
  arg(k, 1, da);
  arg(k, 2, db);
  arg(k, 3, dc);
  const size_t global[2] = {size_t(n), size_t(n)}, local[2] = {16, 16};
  ASSERT_EQ(run(k, 2, global, local), CL_SUCCESS);
  const std::vector<float> got = read<float>(dc, a.size());
  for (int row = 0; row < n; ++row)
    for (int col = 0; col < n; ++col) {
      float want = 0;
      for (int i = 0; i < n; ++i) want += a[row * n + i] * b[i * n + col];
      ASSERT_EQ(got[row * n + col], want) << row << "," << col;
    }
  clReleaseKernel(k);
  clReleaseProgram(p);
}
#endif

TEST_F(WorkGroup, DivergentBarrierEndsUnchecked) {
  if (std::getenv("ORVEL_EMU_CHECK")) GTEST_SKIP() << "the checking mode reports it (check_test.cpp)";
  const char* text = R"(
__kernel void diverge(__global int* out) {
  size_t l = get_local_id(0);
  int v = 0;
  if (l < 32) barrier(CLK_LOCAL_MEM_FENCE);
  for (size_t i = 0; i < l % 3; ++i) {
    v += (int)i + 1;
    barrier(CLK_LOCAL_MEM_FENCE);
  }
  out[get_global_id(0)] = (int)l + 1000 * v;
}

// Odd and even work-items meet at this barrier in different iterations.
__kernel void meet(__global int* out) {
  size_t l = get_local_id(0), g = get_global_id(0);
  uint u = 0;
  out[g] = 0;
  for (uint i = 0; i < get_local_size(0) / 16; ++i) {
    u = u * 3 + i;
    out[g] += (int)i + 1;
    if (l % 2 == i % 2) barrier(CLK_LOCAL_MEM_FENCE);
  }
  out[g] = out[g] * 100000 + (int)l + 1000 * (int)u;
}
)";
  cl_kernel k = kernel(text, "diverge");
  ASSERT_TRUE(k);
  cl_mem out = buffer(256 * sizeof(int));
  arg(k, 0, out);
  const size_t global = 256, local = 64;
  ASSERT_EQ(run(k, 1, &global, &local), CL_SUCCESS);
  std::vector<int> got = read<int>(out, global);
  const int carried[3] = {0, 1, 3};
  for (size_t i = 0; i < global; ++i) ASSERT_EQ(got[i], int(i % 64) + 1000 * carried[i % 64 % 3]);
  cl_kernel meet = kernel(text, "meet");
  ASSERT_TRUE(meet);
  arg(meet, 0, out);
  ASSERT_EQ(run(meet, 1, &global, &local), CL_SUCCESS);
  got = read<int>(out, global);
  for (size_t i = 0; i < global; ++i) ASSERT_EQ(got[i], 1000000 + int(i % 64) + 18000) << i;
}

TEST_F(WorkGroup, LocalMemoryLimitIsEnforcedAtEnqueue) {
  cl_ulong limit = 0;
  ASSERT_EQ(clGetDeviceInfo(device, CL_DEVICE_LOCAL_MEM_SIZE, sizeof limit, &limit, nullptr), CL_SUCCESS);
  ASSERT_GE(limit, 32u << 10);
  cl_device_local_mem_type type = 0;
  ASSERT_EQ(clGetDeviceInfo(device, CL_DEVICE_LOCAL_MEM_TYPE, sizeof type, &type, nullptr), CL_SUCCESS);
  EXPECT_EQ(type, cl_device_local_mem_type(CL_GLOBAL));
  cl_kernel k = kernel(kReduce, "reduce");
  ASSERT_TRUE(k);
  cl_mem in = buffer(64 * sizeof(int)), out = buffer(64 * sizeof(int));
  arg(k, 0, in);
  arg(k, 1, out);
  const size_t n = 64;
  EXPECT_EQ(clSetKernelArg(k, 2, limit + 4, nullptr), CL_INVALID_ARG_SIZE);
  ASSERT_EQ(clSetKernelArg(k, 2, limit, nullptr), CL_SUCCESS);
  EXPECT_EQ(run(k, 1, &n, &n), CL_SUCCESS);
}

}  // namespace
}  // namespace emu_test
