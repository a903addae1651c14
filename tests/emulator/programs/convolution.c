/* 2D convolution: a 2048x2048 image (with a two-pixel border around it)
 * filtered with 5x5 weights given as an argument. */
#include <math.h>

#include "host.h"

static const char* kSource =
    "#define R 2\n"
    "kernel void convolution(int w, global const float* in, constant float* weights, global float* out) {\n"
    "  int x = get_global_id(0), y = get_global_id(1);\n"
    "  int stride = w + 2 * R;\n"
    "  float sum = 0.0f;\n"
    "  for (int j = 0; j <= 2 * R; ++j)\n"
    "    for (int i = 0; i <= 2 * R; ++i)\n"
    "      sum += weights[j * (2 * R + 1) + i] * in[(y + j) * stride + x + i];\n"
    "  out[y * w + x] = sum;\n"
    "}\n";

int main(int argc, char** argv) {
  Host h;
  host_open(&h, argc, argv);
  const int w = 2048, ht = 2048, r = 2, side = 2 * r + 1, stride = w + 2 * r;
  const size_t in_count = (size_t)stride * (ht + 2 * r), count = (size_t)w * ht;
  float* in = malloc(in_count * 4);
  float* got = malloc(count * 4);
  float weights[25];
  for (size_t i = 0; i < in_count; ++i) in[i] = (float)((i * 31) % 97) - 48.0f;
  for (int i = 0; i < side * side; ++i) weights[i] = (float)((i * 7) % 9 - 4) * 0.25f;
  cl_mem min = host_buffer(&h, in_count * 4, in), mw = host_buffer(&h, sizeof weights, weights);
  cl_mem mout = host_buffer(&h, count * 4, NULL);
  cl_program p;
  cl_kernel k = host_kernel(&h, kSource, "convolution", &p);
  CHECK(clSetKernelArg(k, 0, sizeof w, &w));
  CHECK(clSetKernelArg(k, 1, sizeof min, &min));
  CHECK(clSetKernelArg(k, 2, sizeof mw, &mw));
  CHECK(clSetKernelArg(k, 3, sizeof mout, &mout));
  const size_t global[2] = {(size_t)w, (size_t)ht};
  const double build_ms = host_first_result(&h, k, 2, global, NULL, mout, count * 4, got);
  /* Integers times quarters: every partial sum is exact, FMA or not. */
  long bad = 0;
  for (int y = 0; y < ht; ++y)
    for (int x = 0; x < w; ++x) {
      float sum = 0.0f;
      for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) sum += weights[j * side + i] * in[(size_t)(y + j) * stride + x + i];
      if (got[(size_t)y * w + x] != sum) ++bad;
    }
  const double kernel_ms = host_median(&h, k, 2, global, NULL);
  host_release(&h, k, p, 3, (cl_mem[]){min, mw, mout});
  free(in);
  free(got);
  return host_report("convolution", build_ms, kernel_ms, bad);
}
