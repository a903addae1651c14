/* The host side of the matrix multiply programs: C = A B for 512x512
 * floats, kernel(int n, a, b, c) over a 512x512 range in 16x16 groups,
 * checked on every row_step-th row of C. */
#include "host.h"

static int matmul_main(int argc, char** argv, const char* source, const char* name, int row_step) {
  Host h;
  host_open(&h, argc, argv);
  const int n = 512;
  const size_t count = (size_t)n * n;
  float* a = malloc(count * 4);
  float* b = malloc(count * 4);
  float* c = malloc(count * 4);
  for (size_t i = 0; i < count; ++i) {
    a[i] = (float)((i * 7) % 13) - 6.0f;
    b[i] = (float)((i * 5) % 11) * 0.25f;
  }
  cl_mem ma = host_buffer(&h, count * 4, a), mb = host_buffer(&h, count * 4, b);
  cl_mem mc = host_buffer(&h, count * 4, NULL);
  cl_program p;
  cl_kernel k = host_kernel(&h, source, name, &p);
  CHECK(clSetKernelArg(k, 0, sizeof n, &n));
  CHECK(clSetKernelArg(k, 1, sizeof ma, &ma));
  CHECK(clSetKernelArg(k, 2, sizeof mb, &mb));
  CHECK(clSetKernelArg(k, 3, sizeof mc, &mc));
  const size_t global[2] = {(size_t)n, (size_t)n}, local[2] = {16, 16};
  const double build_ms = host_first_result(&h, k, 2, global, local, mc, count * 4, c);
  /* Small integers and quarters: every partial sum is exact in float. */
  long bad = 0;
  for (int row = 0; row < n; row += row_step)
    for (int col = 0; col < n; ++col) {
      float sum = 0.0f;
      for (int i = 0; i < n; ++i) sum += a[(size_t)row * n + i] * b[(size_t)i * n + col];
      if (c[(size_t)row * n + col] != sum) ++bad;
    }
  const double kernel_ms = host_median(&h, k, 2, global, local);
  host_release(&h, k, p, 3, (cl_mem[]){ma, mb, mc});
  free(a);
  free(b);
  free(c);
  return host_report(name, build_ms, kernel_ms, bad);
}
