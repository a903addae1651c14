/* A 2D five-point Jacobi stencil on 2048x2048 floats, ten sweeps between two
 * buffers; the border stays fixed. */
#include <math.h>

#include "host.h"

static const char* kSource =
    "kernel void stencil(int w, int h, global const float* in, global float* out) {\n"
    "  int x = get_global_id(0), y = get_global_id(1);\n"
    "  int i = y * w + x;\n"
    "  if (x == 0 || y == 0 || x == w - 1 || y == h - 1) { out[i] = in[i]; return; }\n"
    "  out[i] = 0.2f * (in[i] + in[i - 1] + in[i + 1] + in[i - w] + in[i + w]);\n"
    "}\n";

int main(int argc, char** argv) {
  Host h;
  host_open(&h, argc, argv);
  const int w = 2048, ht = 2048, sweeps = 10;
  const size_t count = (size_t)w * ht;
  float* grid = malloc(count * 4);
  float* next = malloc(count * 4);
  float* got = malloc(count * 4);
  for (size_t i = 0; i < count; ++i) grid[i] = (float)((i * 31) % 97) * 0.125f;
  cl_mem buf[2] = {host_buffer(&h, count * 4, grid), host_buffer(&h, count * 4, NULL)};
  cl_program p;
  cl_kernel k = host_kernel(&h, kSource, "stencil", &p);
  CHECK(clSetKernelArg(k, 0, sizeof w, &w));
  CHECK(clSetKernelArg(k, 1, sizeof ht, &ht));
  const size_t global[2] = {(size_t)w, (size_t)ht};
  for (int s = 0; s < sweeps; ++s) {
    CHECK(clSetKernelArg(k, 2, sizeof(cl_mem), &buf[s % 2]));
    CHECK(clSetKernelArg(k, 3, sizeof(cl_mem), &buf[(s + 1) % 2]));
    CHECK(clEnqueueNDRangeKernel(h.queue, k, 2, NULL, global, NULL, 0, NULL, NULL));
  }
  CHECK(clEnqueueReadBuffer(h.queue, buf[sweeps % 2], CL_TRUE, 0, count * 4, got, 0, NULL, NULL));
  const double build_ms = now_ms() - h.start_ms;
  for (int s = 0; s < sweeps; ++s) {
    for (int y = 0; y < ht; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t i = (size_t)y * w + x;
        next[i] = (x == 0 || y == 0 || x == w - 1 || y == ht - 1)
                      ? grid[i]
                      : 0.2f * (grid[i] + grid[i - 1] + grid[i + 1] + grid[i - w] + grid[i + w]);
      }
    float* t = grid;
    grid = next;
    next = t;
  }
  /* The same operations in the same order, but a device may contract to FMA. */
  long bad = 0;
  for (size_t i = 0; i < count; ++i)
    if (fabsf(got[i] - grid[i]) > 1e-5f * (fabsf(grid[i]) + 1.0f)) ++bad;
  const double kernel_ms = host_median(&h, k, 2, global, NULL);
  host_release(&h, k, p, 2, (cl_mem[]){buf[0], buf[1]});
  free(grid);
  free(next);
  free(got);
  return host_report("stencil", build_ms, kernel_ms, bad);
}
