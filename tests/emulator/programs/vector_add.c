/* Vector addition: c = a + b over 4M floats. */
#include <math.h>

#include "host.h"

static const char* kSource =
    "kernel void vector_add(global const float* a, global const float* b, global float* c) {\n"
    "  size_t i = get_global_id(0);\n"
    "  c[i] = a[i] + b[i];\n"
    "}\n";

int main(int argc, char** argv) {
  Host h;
  host_open(&h, argc, argv);
  const size_t n = (size_t)1 << 22;
  float* a = malloc(n * 4);
  float* b = malloc(n * 4);
  float* c = malloc(n * 4);
  for (size_t i = 0; i < n; ++i) {
    a[i] = (float)(i % 1000) * 0.5f;
    b[i] = (float)(i % 777) - 300.0f;
  }
  cl_mem ma = host_buffer(&h, n * 4, a), mb = host_buffer(&h, n * 4, b), mc = host_buffer(&h, n * 4, NULL);
  cl_program p;
  cl_kernel k = host_kernel(&h, kSource, "vector_add", &p);
  CHECK(clSetKernelArg(k, 0, sizeof ma, &ma));
  CHECK(clSetKernelArg(k, 1, sizeof mb, &mb));
  CHECK(clSetKernelArg(k, 2, sizeof mc, &mc));
  const double build_ms = host_first_result(&h, k, 1, &n, NULL, mc, n * 4, c);
  long bad = 0;
  for (size_t i = 0; i < n; ++i)
    if (c[i] != a[i] + b[i]) ++bad;
  const double kernel_ms = host_median(&h, k, 1, &n, NULL);
  host_release(&h, k, p, 3, (cl_mem[]){ma, mb, mc});
  free(a);
  free(b);
  free(c);
  return host_report("vector_add", build_ms, kernel_ms, bad);
}
