/* Matrix-vector products y = A x for a 2048x2048 float matrix, one
 * work-item per row: A stored by rows (matrix_vector), then the same
 * product with A stored by columns (matrix_vector_t). One report line each. */
#include <math.h>

#include "host.h"

static const char* kSource =
    "kernel void matrix_vector(int n, global const float* a, global const float* x, global float* y) {\n"
    "  int row = get_global_id(0);\n"
    "  float sum = 0.0f;\n"
    "  for (int k = 0; k < n; ++k) sum += a[row * n + k] * x[k];\n"
    "  y[row] = sum;\n"
    "}\n"
    "kernel void matrix_vector_t(int n, global const float* a, global const float* x, global float* y) {\n"
    "  int row = get_global_id(0);\n"
    "  float sum = 0.0f;\n"
    "  for (int k = 0; k < n; ++k) sum += a[k * n + row] * x[k];\n"
    "  y[row] = sum;\n"
    "}\n";

/* Runs kernel k (named name) on the matrix `a`, by rows or by columns, and
 * reports it; build-to-first-result counts from `start`. */
static int run(Host* h, cl_kernel k, const char* name, double start, int n, cl_mem a, cl_mem x,
               const float* host_a, const float* host_x, int by_rows) {
  cl_mem y = host_buffer(h, (size_t)n * 4, NULL);
  CHECK(clSetKernelArg(k, 0, sizeof n, &n));
  CHECK(clSetKernelArg(k, 1, sizeof a, &a));
  CHECK(clSetKernelArg(k, 2, sizeof x, &x));
  CHECK(clSetKernelArg(k, 3, sizeof y, &y));
  float* got = malloc((size_t)n * 4);
  const size_t global = (size_t)n;
  h->start_ms = start;
  const double build_ms = host_first_result(h, k, 1, &global, NULL, y, (size_t)n * 4, got);
  /* Small integers and quarters: every partial sum is exact in float. */
  long bad = 0;
  for (int row = 0; row < n; ++row) {
    float sum = 0.0f;
    for (int i = 0; i < n; ++i)
      sum += (by_rows ? host_a[(size_t)row * n + i] : host_a[(size_t)i * n + row]) * host_x[i];
    if (got[row] != sum) ++bad;
  }
  const double kernel_ms = host_median(h, k, 1, &global, NULL);
  clReleaseMemObject(y);
  free(got);
  return host_report(name, build_ms, kernel_ms, bad);
}

int main(int argc, char** argv) {
  Host h;
  host_open(&h, argc, argv);
  const int n = 2048;
  const size_t count = (size_t)n * n;
  float* a = malloc(count * 4);
  float* x = malloc((size_t)n * 4);
  for (size_t i = 0; i < count; ++i) a[i] = (float)((i * 7) % 13) - 6.0f;
  for (int i = 0; i < n; ++i) x[i] = (float)((i * 5) % 11) * 0.25f;
  cl_mem ma = host_buffer(&h, count * 4, a), mx = host_buffer(&h, (size_t)n * 4, x);
  cl_program p;
  cl_kernel k = host_kernel(&h, kSource, "matrix_vector", &p);
  int rc = run(&h, k, "matrix_vector", h.start_ms, n, ma, mx, a, x, 1);
  /* The same matrix read by columns: its transpose times x; the program
   * is built already, so this first result counts from the kernel's creation. */
  const double start = now_ms();
  cl_int err;
  cl_kernel kt = clCreateKernel(p, "matrix_vector_t", &err);
  CHECK(err);
  rc |= run(&h, kt, "matrix_vector_t", start, n, ma, mx, a, x, 0);
  clReleaseKernel(kt);
  host_release(&h, k, p, 2, (cl_mem[]){ma, mx});
  free(a);
  free(x);
  return rc;
}
