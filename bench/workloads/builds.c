/* Program builds: clBuildProgram of a program of 30 small kernels (the
 * shape of generated element-wise kernels) and of one of 3 large kernels
 * (a tiled matrix multiply with __local tiles and barriers, an unrolled
 * 7x7 convolution, a long vector math chain), the time from source to the
 * first result of one of their kernels, and the build followed by
 * CL_PROGRAM_BINARIES (what an ahead-of-time compiler asks for). Run with
 * the platforms' compile caches off. One run, one platform:
 *   builds -p <platform name part>
 * prints one line per case:
 *   <case>: <ms> ms
 * (the median of a few builds, each of a source text of its own, after one
 * build that pays the platform's start-up costs). Exit status 0 when every
 * result checked is right, 1 when one is wrong, 2 on an OpenCL error. */
#include "host_basics.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static cl_context context;
static cl_device_id device;
static cl_command_queue queue;

static int cmp_double(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

enum { kReps = 3, kSmall = 30, kN = 1 << 16, kTile = 16, kDim = 256 };

/* Source texts are made unique by a leading comment, so that no platform
 * can reuse anything of an earlier build. */
static char* small_source(int tag) {
  size_t cap = 64 * 1024, len = 0;
  char* s = malloc(cap);
  len += snprintf(s + len, cap - len, "/* %d */\n", tag);
  for (int i = 0; i < kSmall; ++i)
    len += snprintf(s + len, cap - len,
                    "__kernel void k%d(__global float* out, __global const float* a, __global const float* b,\n"
                    "                  float s) {\n"
                    "  size_t g = get_global_id(0);\n"
                    "  float x = a[g], y = b[g];\n"
                    "  out[g] = %s + s * (float)%d;\n"
                    "}\n",
                    i, i % 3 == 0 ? "x * y" : i % 3 == 1 ? "fma(x, s, y)" : "sqrt(fabs(x)) - y", i);
  return s;
}

static const char kLarge[] =
    "#define TILE 16\n"
    "__kernel void gemm(__global const float* a, __global const float* b, __global float* c, int n) {\n"
    "  __local float ta[TILE][TILE], tb[TILE][TILE];\n"
    "  int lx = get_local_id(0), ly = get_local_id(1);\n"
    "  int x = get_global_id(0), y = get_global_id(1);\n"
    "  float acc = 0.0f;\n"
    "  for (int t = 0; t < n; t += TILE) {\n"
    "    ta[ly][lx] = a[y * n + t + lx];\n"
    "    tb[ly][lx] = b[(t + ly) * n + x];\n"
    "    barrier(CLK_LOCAL_MEM_FENCE);\n"
    "#pragma unroll\n"
    "    for (int k = 0; k < TILE; ++k) acc += ta[ly][k] * tb[k][lx];\n"
    "    barrier(CLK_LOCAL_MEM_FENCE);\n"
    "  }\n"
    "  c[y * n + x] = acc;\n"
    "}\n"
    "__kernel void conv7(__global const float* in, __global float* out, __constant float* w, int width,\n"
    "                    int height) {\n"
    "  int x = get_global_id(0), y = get_global_id(1);\n"
    "  float4 acc = (float4)(0.0f);\n"
    "#pragma unroll\n"
    "  for (int dy = -3; dy <= 3; ++dy)\n"
    "#pragma unroll\n"
    "    for (int dx = -3; dx <= 3; ++dx) {\n"
    "      int sx = clamp(x + dx, 0, width - 1), sy = clamp(y + dy, 0, height - 1);\n"
    "      float v = in[sy * width + sx], k = w[(dy + 3) * 7 + dx + 3];\n"
    "      acc += (float4)(v * k, v * v * k, fabs(v) * k, sqrt(fabs(v)) * k);\n"
    "    }\n"
    "  out[y * width + x] = acc.x + acc.y * 0.5f + acc.z * 0.25f + acc.w * 0.125f;\n"
    "}\n"
    "__kernel void chain(__global const float4* in, __global float4* out, float s) {\n"
    "  size_t g = get_global_id(0);\n"
    "  float4 v = in[g], r = (float4)(0.0f);\n"
    "#define STEP(i) v = sin(v * s + (float)(i)) * cos(v - s) + exp(-fabs(v)) + pow(fabs(v) + 1.0f, (float4)(0.5f)); \\\n"
    "                r += log1p(fabs(v)) * tanh(v) + atan2(v, r + 1.0f);\n"
    "  STEP(1) STEP(2) STEP(3) STEP(4) STEP(5) STEP(6) STEP(7) STEP(8)\n"
    "  STEP(9) STEP(10) STEP(11) STEP(12) STEP(13) STEP(14) STEP(15) STEP(16)\n"
    "  out[g] = r + v;\n"
    "}\n";

static char* large_source(int tag) {
  char* s = malloc(sizeof kLarge + 32);
  sprintf(s, "/* %d */\n%s", tag, kLarge);
  return s;
}

static cl_program build(const char* source) { return build_source(context, device, source); }

static cl_mem buffer(size_t size, const void* data) {
  cl_int err;
  cl_mem m = clCreateBuffer(context, CL_MEM_READ_WRITE | (data ? CL_MEM_COPY_HOST_PTR : 0), size, (void*)data, &err);
  CHECK(err);
  return m;
}

static float* inputs;  /* kN floats, 0.5 + i / kN */
static float* results; /* kN floats */

/* k0 of the small program: out = a * b + 0 * s; checked. */
static int run_small(cl_program p) {
  cl_int err;
  cl_kernel k = clCreateKernel(p, "k0", &err);
  CHECK(err);
  cl_mem a = buffer(kN * sizeof(float), inputs), b = buffer(kN * sizeof(float), inputs),
         out = buffer(kN * sizeof(float), NULL);
  const float s = 2.0f;
  CHECK(clSetKernelArg(k, 0, sizeof out, &out));
  CHECK(clSetKernelArg(k, 1, sizeof a, &a));
  CHECK(clSetKernelArg(k, 2, sizeof b, &b));
  CHECK(clSetKernelArg(k, 3, sizeof s, &s));
  const size_t global = kN;
  CHECK(clEnqueueNDRangeKernel(queue, k, 1, NULL, &global, NULL, 0, NULL, NULL));
  CHECK(clEnqueueReadBuffer(queue, out, CL_TRUE, 0, kN * sizeof(float), results, 0, NULL, NULL));
  int bad = 0;
  for (int i = 0; i < kN; ++i)
    if (fabsf(results[i] - inputs[i] * inputs[i]) > 1e-5f) bad = 1;
  clReleaseMemObject(a);
  clReleaseMemObject(b);
  clReleaseMemObject(out);
  clReleaseKernel(k);
  return bad;
}

/* gemm of the large program on kDim x kDim matrices of ones: every element
 * of the product is kDim; checked. */
static int run_large(cl_program p) {
  cl_int err;
  cl_kernel k = clCreateKernel(p, "gemm", &err);
  CHECK(err);
  const size_t bytes = (size_t)kDim * kDim * sizeof(float);
  float* ones = malloc(bytes);
  for (int i = 0; i < kDim * kDim; ++i) ones[i] = 1.0f;
  cl_mem a = buffer(bytes, ones), b = buffer(bytes, ones), c = buffer(bytes, NULL);
  const cl_int n = kDim;
  CHECK(clSetKernelArg(k, 0, sizeof a, &a));
  CHECK(clSetKernelArg(k, 1, sizeof b, &b));
  CHECK(clSetKernelArg(k, 2, sizeof c, &c));
  CHECK(clSetKernelArg(k, 3, sizeof n, &n));
  const size_t global[2] = {kDim, kDim}, local[2] = {kTile, kTile};
  CHECK(clEnqueueNDRangeKernel(queue, k, 2, NULL, global, local, 0, NULL, NULL));
  CHECK(clEnqueueReadBuffer(queue, c, CL_TRUE, 0, bytes, ones, 0, NULL, NULL));
  int bad = 0;
  for (int i = 0; i < kDim * kDim; ++i)
    if (ones[i] != (float)kDim) bad = 1;
  free(ones);
  clReleaseMemObject(a);
  clReleaseMemObject(b);
  clReleaseMemObject(c);
  clReleaseKernel(k);
  return bad;
}

/* The binaries of the built program, as an ahead-of-time compiler reads
 * them. */
static void read_binary(cl_program p) {
  size_t size = 0;
  CHECK(clGetProgramInfo(p, CL_PROGRAM_BINARY_SIZES, sizeof size, &size, NULL));
  unsigned char* bytes = malloc(size ? size : 1);
  unsigned char* list[1] = {bytes};
  CHECK(clGetProgramInfo(p, CL_PROGRAM_BINARIES, sizeof list, list, NULL));
  free(bytes);
}

enum Step { kBuild, kFirstResult, kBinary };

/* Median time of kReps builds of `make`'s sources up to `step`. */
static double measure(char* (*make)(int), int (*first)(cl_program), enum Step step, int* tag, int* bad) {
  double times[kReps];
  for (int r = 0; r < kReps; ++r) {
    char* source = make((*tag)++);
    const double t0 = now_ms();
    cl_program p = build(source);
    if (step == kFirstResult && first(p)) *bad = 1;
    if (step == kBinary) read_binary(p);
    times[r] = now_ms() - t0;
    clReleaseProgram(p);
    free(source);
  }
  qsort(times, kReps, sizeof times[0], cmp_double);
  return times[kReps / 2];
}

int main(int argc, char** argv) {
  const char* want = NULL;
  for (int i = 1; i + 1 < argc; i += 2)
    if (!strcmp(argv[i], "-p")) want = argv[i + 1];
  cl_platform_id platform;
  open_device(want, 0, &platform, &device, &context, &queue);
  inputs = malloc(kN * sizeof(float));
  results = malloc(kN * sizeof(float));
  for (int i = 0; i < kN; ++i) inputs[i] = 0.5f + (float)i / kN;

  int bad = 0, tag = 0;
  /* Start-up: the compiler's first use, the first launch. */
  {
    char* source = small_source(tag++);
    cl_program p = build(source);
    bad |= run_small(p);
    clReleaseProgram(p);
    free(source);
  }
  printf("build 30 small: %.3f ms\n", measure(small_source, run_small, kBuild, &tag, &bad));
  printf("first result 30 small: %.3f ms\n", measure(small_source, run_small, kFirstResult, &tag, &bad));
  printf("binary 30 small: %.3f ms\n", measure(small_source, run_small, kBinary, &tag, &bad));
  printf("build 3 large: %.3f ms\n", measure(large_source, run_large, kBuild, &tag, &bad));
  printf("first result 3 large: %.3f ms\n", measure(large_source, run_large, kFirstResult, &tag, &bad));
  printf("binary 3 large: %.3f ms\n", measure(large_source, run_large, kBinary, &tag, &bad));
  if (bad) fprintf(stderr, "a kernel gave a wrong result\n");
  free(inputs);
  free(results);
  clReleaseCommandQueue(queue);
  clReleaseContext(context);
  return bad;
}
