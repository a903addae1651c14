/* A 2D five-point stencil on 2048x2048 floats whose 16x16 groups load their
 * tile and its one-element halo into __local memory first; edges clamp. */
#include <math.h>

#include "host.h"

static const char* kSource =
    "#define B 16\n"
    "kernel void local_stencil(int w, int h, global const float* in, global float* out) {\n"
    "  local float tile[B + 2][B + 2];\n"
    "  int x = get_global_id(0), y = get_global_id(1);\n"
    "  int lx = get_local_id(0) + 1, ly = get_local_id(1) + 1;\n"
    "#define AT(X, Y) in[clamp(Y, 0, h - 1) * w + clamp(X, 0, w - 1)]\n"
    "  tile[ly][lx] = AT(x, y);\n"
    "  if (lx == 1) tile[ly][0] = AT(x - 1, y);\n"
    "  if (lx == B) tile[ly][B + 1] = AT(x + 1, y);\n"
    "  if (ly == 1) tile[0][lx] = AT(x, y - 1);\n"
    "  if (ly == B) tile[B + 1][lx] = AT(x, y + 1);\n"
    "  barrier(CLK_LOCAL_MEM_FENCE);\n"
    "  out[y * w + x] = 0.2f * (tile[ly][lx] + tile[ly][lx - 1] + tile[ly][lx + 1] + tile[ly - 1][lx] +\n"
    "                           tile[ly + 1][lx]);\n"
    "}\n";

static int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

int main(int argc, char** argv) {
  Host h;
  host_open(&h, argc, argv);
  const int w = 2048, ht = 2048;
  const size_t count = (size_t)w * ht;
  float* in = malloc(count * 4);
  float* got = malloc(count * 4);
  for (size_t i = 0; i < count; ++i) in[i] = (float)((i * 31) % 97) * 0.125f;
  cl_mem min = host_buffer(&h, count * 4, in), mout = host_buffer(&h, count * 4, NULL);
  cl_program p;
  cl_kernel k = host_kernel(&h, kSource, "local_stencil", &p);
  CHECK(clSetKernelArg(k, 0, sizeof w, &w));
  CHECK(clSetKernelArg(k, 1, sizeof ht, &ht));
  CHECK(clSetKernelArg(k, 2, sizeof(cl_mem), &min));
  CHECK(clSetKernelArg(k, 3, sizeof(cl_mem), &mout));
  const size_t global[2] = {(size_t)w, (size_t)ht}, local[2] = {16, 16};
  const double build_ms = host_first_result(&h, k, 2, global, local, mout, count * 4, got);
  long bad = 0;
#define AT(X, Y) in[(size_t)clampi(Y, 0, ht - 1) * w + clampi(X, 0, w - 1)]
  for (int y = 0; y < ht; ++y)
    for (int x = 0; x < w; ++x) {
      const float want = 0.2f * (AT(x, y) + AT(x - 1, y) + AT(x + 1, y) + AT(x, y - 1) + AT(x, y + 1));
      if (fabsf(got[(size_t)y * w + x] - want) > 1e-5f * (fabsf(want) + 1.0f)) ++bad;
    }
  const double kernel_ms = host_median(&h, k, 2, global, local);
  host_release(&h, k, p, 2, (cl_mem[]){min, mout});
  free(in);
  free(got);
  return host_report("local_stencil", build_ms, kernel_ms, bad);
}
