/* Kernels in the shape of tuned BLAS libraries: explicit float4 vectors,
 * __local tiles, barriers and unrolled loops.
 *   blocked_gemm: C = A B for 512x512 floats; a group of 16x16 work-items
 *     computes a 64x64 block of C, each work-item a 4x4 block kept in four
 *     float4 accumulators across the barriers of the loop over K, which
 *     goes through 64x16 tiles of A and 16x64 tiles of B in __local memory;
 *     the loop over a tile's depth is unrolled twice, not whole, so that it
 *     carries the accumulators between the barriers.
 *   blocked_gemv: y = A x for a 2048x2048 matrix stored by rows; a group of
 *     64 work-items, one row each, takes x in chunks of 256 floats through
 *     __local memory and multiplies as float4.
 * Small integers everywhere, so that every sum is exact in float whatever
 * the order of the additions. One report line each. */
#include "host.h"

static const char* kSource =
    "#define TS 64\n"
    "#define KT 16\n"
    "#define WPT 4\n"
    "kernel __attribute__((reqd_work_group_size(16, 16, 1)))\n"
    "void blocked_gemm(int n, global const float4* a, global const float4* b, global float4* c) {\n"
    "  local float ta[TS][KT];\n"
    "  local float4 tb[KT][TS / 4];\n"
    "  const int lx = get_local_id(0), ly = get_local_id(1), id = ly * 16 + lx, n4 = n / 4;\n"
    "  const int gr = get_group_id(1) * TS, gc4 = get_group_id(0) * (TS / 4);\n"
    "  float4 acc[WPT];\n"
    "  for (int r = 0; r < WPT; ++r) acc[r] = (float4)(0.0f);\n"
    "  for (int t = 0; t < n; t += KT) {\n"
    "    vstore4(a[(gr + id / 4) * n4 + t / 4 + id % 4], 0, &ta[id / 4][id % 4 * 4]);\n"
    "    tb[id / 16][id % 16] = b[(t + id / 16) * n4 + gc4 + id % 16];\n"
    "    barrier(CLK_LOCAL_MEM_FENCE);\n"
    "#pragma unroll 2\n"
    "    for (int k = 0; k < KT; ++k) {\n"
    "      const float4 bv = tb[k][lx];\n"
    "#pragma unroll\n"
    "      for (int r = 0; r < WPT; ++r) acc[r] += ta[ly * WPT + r][k] * bv;\n"
    "    }\n"
    "    barrier(CLK_LOCAL_MEM_FENCE);\n"
    "  }\n"
    "  for (int r = 0; r < WPT; ++r) c[(gr + ly * WPT + r) * n4 + gc4 + lx] = acc[r];\n"
    "}\n"
    "#define WGS 64\n"
    "kernel __attribute__((reqd_work_group_size(WGS, 1, 1)))\n"
    "void blocked_gemv(int n, global const float4* a, global const float4* x, global float* y) {\n"
    "  local float4 xl[WGS];\n"
    "  const int row = get_global_id(0), l = get_local_id(0), n4 = n / 4;\n"
    "  float4 acc = (float4)(0.0f);\n"
    "  for (int t = 0; t < n4; t += WGS) {\n"
    "    xl[l] = x[t + l];\n"
    "    barrier(CLK_LOCAL_MEM_FENCE);\n"
    "#pragma unroll 8\n"
    "    for (int k = 0; k < WGS; ++k) acc += a[row * n4 + t + k] * xl[k];\n"
    "    barrier(CLK_LOCAL_MEM_FENCE);\n"
    "  }\n"
    "  y[row] = (acc.x + acc.y) + (acc.z + acc.w);\n"
    "}\n";

static int gemm(Host* h, cl_program p, int n) {
  cl_int err;
  cl_kernel k = clCreateKernel(p, "blocked_gemm", &err);
  CHECK(err);
  const size_t count = (size_t)n * n;
  float* a = malloc(count * 4);
  float* b = malloc(count * 4);
  float* got = malloc(count * 4);
  for (size_t i = 0; i < count; ++i) {
    a[i] = (float)((i * 7 + i / n) % 7) - 3.0f;
    b[i] = (float)((i * 5 + i / n * 3) % 5) - 2.0f;
  }
  cl_mem ma = host_buffer(h, count * 4, a), mb = host_buffer(h, count * 4, b), mc = host_buffer(h, count * 4, NULL);
  CHECK(clSetKernelArg(k, 0, sizeof n, &n));
  CHECK(clSetKernelArg(k, 1, sizeof ma, &ma));
  CHECK(clSetKernelArg(k, 2, sizeof mb, &mb));
  CHECK(clSetKernelArg(k, 3, sizeof mc, &mc));
  const size_t global[2] = {(size_t)n / 4, (size_t)n / 4}, local[2] = {16, 16};
  const double build_ms = host_first_result(h, k, 2, global, local, mc, count * 4, got);
  long bad = 0;
  float* row = malloc((size_t)n * 4);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) row[j] = 0.0f;
    for (int kk = 0; kk < n; ++kk) {
      const float av = a[(size_t)i * n + kk];
      const float* bk = b + (size_t)kk * n;
      for (int j = 0; j < n; ++j) row[j] += av * bk[j];
    }
    for (int j = 0; j < n; ++j) bad += got[(size_t)i * n + j] != row[j];
  }
  const double kernel_ms = host_median(h, k, 2, global, local);
  clReleaseMemObject(ma);
  clReleaseMemObject(mb);
  clReleaseMemObject(mc);
  clReleaseKernel(k);
  free(a);
  free(b);
  free(got);
  free(row);
  return host_report("blocked_gemm", build_ms, kernel_ms, bad);
}

static int gemv(Host* h, cl_program p, int n, double start) {
  cl_int err;
  cl_kernel k = clCreateKernel(p, "blocked_gemv", &err);
  CHECK(err);
  const size_t count = (size_t)n * n;
  float* a = malloc(count * 4);
  float* x = malloc((size_t)n * 4);
  float* got = malloc((size_t)n * 4);
  for (size_t i = 0; i < count; ++i) a[i] = (float)((i * 7) % 13) - 6.0f;
  for (int i = 0; i < n; ++i) x[i] = (float)((i * 5) % 11) * 0.25f;
  cl_mem ma = host_buffer(h, count * 4, a), mx = host_buffer(h, (size_t)n * 4, x);
  cl_mem my = host_buffer(h, (size_t)n * 4, NULL);
  CHECK(clSetKernelArg(k, 0, sizeof n, &n));
  CHECK(clSetKernelArg(k, 1, sizeof ma, &ma));
  CHECK(clSetKernelArg(k, 2, sizeof mx, &mx));
  CHECK(clSetKernelArg(k, 3, sizeof my, &my));
  const size_t global = (size_t)n, local = 64;
  h->start_ms = start;
  const double build_ms = host_first_result(h, k, 1, &global, &local, my, (size_t)n * 4, got);
  long bad = 0;
  for (int r = 0; r < n; ++r) {
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) sum += a[(size_t)r * n + i] * x[i];
    bad += got[r] != sum;
  }
  const double kernel_ms = host_median(h, k, 1, &global, &local);
  clReleaseMemObject(ma);
  clReleaseMemObject(mx);
  clReleaseMemObject(my);
  clReleaseKernel(k);
  free(a);
  free(x);
  free(got);
  return host_report("blocked_gemv", build_ms, kernel_ms, bad);
}

int main(int argc, char** argv) {
  Host h;
  host_open(&h, argc, argv);
  cl_program p;
  cl_kernel first = host_kernel(&h, kSource, "blocked_gemm", &p);
  const double start = h.start_ms;
  int failed = gemm(&h, p, 512);
  failed |= gemv(&h, p, 2048, start);
  host_release(&h, first, p, 0, NULL);
  return failed;
}
