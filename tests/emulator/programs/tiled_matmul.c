/* Tiled matrix multiply: C = A B for 512x512 floats, 16x16 tiles of A and B
 * in __local memory, two barriers per tile. */
#include <math.h>

#include "host.h"

static const char* kSource =
    "#define T 16\n"
    "kernel void tiled_matmul(int n, global const float* a, global const float* b, global float* c) {\n"
    "  local float ta[T][T], tb[T][T];\n"
    "  int col = get_global_id(0), row = get_global_id(1);\n"
    "  int lc = get_local_id(0), lr = get_local_id(1);\n"
    "  float sum = 0.0f;\n"
    "  for (int t = 0; t < n; t += T) {\n"
    "    ta[lr][lc] = a[row * n + t + lc];\n"
    "    tb[lr][lc] = b[(t + lr) * n + col];\n"
    "    barrier(CLK_LOCAL_MEM_FENCE);\n"
    "    for (int k = 0; k < T; ++k) sum += ta[lr][k] * tb[k][lc];\n"
    "    barrier(CLK_LOCAL_MEM_FENCE);\n"
    "  }\n"
    "  c[row * n + col] = sum;\n"
    "}\n";

int main(int argc, char** argv) {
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
  cl_kernel k = host_kernel(&h, kSource, "tiled_matmul", &p);
  CHECK(clSetKernelArg(k, 0, sizeof n, &n));
  CHECK(clSetKernelArg(k, 1, sizeof(cl_mem), &ma));
  CHECK(clSetKernelArg(k, 2, sizeof(cl_mem), &mb));
  CHECK(clSetKernelArg(k, 3, sizeof(cl_mem), &mc));
  const size_t global[2] = {(size_t)n, (size_t)n}, local[2] = {16, 16};
  const double build_ms = host_first_result(&h, k, 2, global, local, mc, count * 4, c);
  /* Small integers and quarters: every sum is exact in float. */
  long bad = 0;
  for (int i = 0; i < n; i += 7)
    for (int j = 0; j < n; ++j) {
      float want = 0;
      for (int t = 0; t < n; ++t) want += a[(size_t)i * n + t] * b[(size_t)t * n + j];
      if (c[(size_t)i * n + j] != want) ++bad;
    }
  const double kernel_ms = host_median(&h, k, 2, global, local);
  host_release(&h, k, p, 3, (cl_mem[]){ma, mb, mc});
  free(a);
  free(b);
  free(c);
  return host_report("tiled_matmul", build_ms, kernel_ms, bad);
}
