/* SAXPY: y = a x + y over 4M floats. */
#include <math.h>

#include "host.h"

static const char* kSource =
    "kernel void saxpy(float a, global const float* x, global float* y) {\n"
    "  size_t i = get_global_id(0);\n"
    "  y[i] = a * x[i] + y[i];\n"
    "}\n";

int main(int argc, char** argv) {
  Host h;
  host_open(&h, argc, argv);
  const size_t n = (size_t)1 << 22;
  const float a = 1.5f;
  float* x = malloc(n * 4);
  float* y = malloc(n * 4);
  float* got = malloc(n * 4);
  for (size_t i = 0; i < n; ++i) {
    x[i] = (float)(i % 1000) * 0.5f;
    y[i] = (float)(i % 777) - 300.0f;
  }
  cl_mem mx = host_buffer(&h, n * 4, x), my = host_buffer(&h, n * 4, y);
  cl_program p;
  cl_kernel k = host_kernel(&h, kSource, "saxpy", &p);
  CHECK(clSetKernelArg(k, 0, sizeof a, &a));
  CHECK(clSetKernelArg(k, 1, sizeof mx, &mx));
  CHECK(clSetKernelArg(k, 2, sizeof my, &my));
  const double build_ms = host_first_result(&h, k, 1, &n, NULL, my, n * 4, got);
  /* Halves times 1.5 plus integers: exact with or without FMA. */
  long bad = 0;
  for (size_t i = 0; i < n; ++i)
    if (got[i] != a * x[i] + y[i]) ++bad;
  const double kernel_ms = host_median(&h, k, 1, &n, NULL);
  host_release(&h, k, p, 2, (cl_mem[]){mx, my});
  free(x);
  free(y);
  free(got);
  return host_report("saxpy", build_ms, kernel_ms, bad);
}
