/* Workloads where a CPU device's per-command costs show: many short kernel
 * launches (an empty kernel's latency, an FDTD-like 2D update run step
 * after step), 24-bit integer built-ins against plain integer arithmetic
 * on int16 vectors, and 64 MiB transfers (read, write, memcpy through a
 * map). One run, one platform:
 *   workloads -p <platform name part> [-c <case>]
 * prints one line per case:
 *   <case>: <ms> ms[, <rate> <unit>]
 * Exit status 0 when every result checked is right, 1 when one is wrong,
 * 2 on an OpenCL error. */
#include "host_basics.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static cl_context context;
static cl_device_id device;
static cl_command_queue queue;

static cl_program build(const char* source) { return build_source(context, device, source); }

static cl_kernel kernel(cl_program p, const char* name) {
  cl_int err;
  cl_kernel k = clCreateKernel(p, name, &err);
  CHECK(err);
  return k;
}

static cl_mem buffer(size_t size) {
  cl_int err;
  cl_mem m = clCreateBuffer(context, CL_MEM_READ_WRITE, size, NULL, &err);
  CHECK(err);
  return m;
}

static int cmp_double(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

static double median(double* v, int n) {
  qsort(v, n, sizeof *v, cmp_double);
  return v[n / 2];
}

/* ---- Many short launches ---- */

static const char kLaunchSource[] =
    "kernel void empty(global float* p) {}\n"
    /* One FDTD step on an nx x ny grid (row-major, x fastest): the electric
     * fields from the magnetic one, then the magnetic field from them. */
    "kernel void update_ey(global float* ey, global const float* hz, int nx, float src) {\n"
    "  int x = get_global_id(0), y = get_global_id(1);\n"
    "  int i = y * nx + x;\n"
    "  ey[i] = y == 0 ? src : ey[i] - 0.5f * (hz[i] - hz[i - nx]);\n"
    "}\n"
    "kernel void update_ex(global float* ex, global const float* hz, int nx) {\n"
    "  int x = get_global_id(0), y = get_global_id(1);\n"
    "  int i = y * nx + x;\n"
    "  if (x > 0) ex[i] = ex[i] - 0.5f * (hz[i] - hz[i - 1]);\n"
    "}\n"
    "kernel void update_hz(global float* hz, global const float* ex, global const float* ey, int nx, int ny) {\n"
    "  int x = get_global_id(0), y = get_global_id(1);\n"
    "  int i = y * nx + x;\n"
    "  if (x < nx - 1 && y < ny - 1)\n"
    "    hz[i] = hz[i] - 0.7f * (ex[i + 1] - ex[i] + ey[i + nx] - ey[i]);\n"
    "}\n";

/* The empty kernel: microseconds from enqueue to completion, one launch at
 * a time (waiting on its event), and per launch when 4000 are queued and
 * finished at once. */
static void launch_latency(cl_program p) {
  cl_kernel k = kernel(p, "empty");
  cl_mem m = buffer(4096);
  CHECK(clSetKernelArg(k, 0, sizeof m, &m));
  const size_t global = 1024;
  const int n = 4000;
  for (int i = 0; i < 100; ++i) CHECK(clEnqueueNDRangeKernel(queue, k, 1, NULL, &global, NULL, 0, NULL, NULL));
  CHECK(clFinish(queue));
  double t0 = now_ms();
  for (int i = 0; i < n; ++i) {
    cl_event e;
    CHECK(clEnqueueNDRangeKernel(queue, k, 1, NULL, &global, NULL, 0, NULL, &e));
    CHECK(clWaitForEvents(1, &e));
    CHECK(clReleaseEvent(e));
  }
  double wait_ms = (now_ms() - t0) / n;
  t0 = now_ms();
  for (int i = 0; i < n; ++i) CHECK(clEnqueueNDRangeKernel(queue, k, 1, NULL, &global, NULL, 0, NULL, NULL));
  CHECK(clFinish(queue));
  double queued_ms = (now_ms() - t0) / n;
  printf("empty_launch_wait: %.6f ms\n", wait_ms);
  printf("empty_launch_queued: %.6f ms\n", queued_ms);
  clReleaseMemObject(m);
  clReleaseKernel(k);
}

/* 500 FDTD steps (1500 launches) on a 2048 x 2048 grid, queued in order
 * and finished once, then again with clFinish after every launch. */
static int fdtd(cl_program p) {
  const int nx = 2048, ny = 2048, steps = 500;
  const size_t bytes = (size_t)nx * ny * sizeof(float);
  cl_kernel ey_k = kernel(p, "update_ey"), ex_k = kernel(p, "update_ex"), hz_k = kernel(p, "update_hz");
  cl_mem ex = buffer(bytes), ey = buffer(bytes), hz = buffer(bytes);
  float* host = calloc((size_t)nx * ny, sizeof(float));
  int bad = 0;
  for (int finish = 0; finish < 2; ++finish) {
    CHECK(clEnqueueWriteBuffer(queue, ex, CL_TRUE, 0, bytes, host, 0, NULL, NULL));
    CHECK(clEnqueueWriteBuffer(queue, ey, CL_TRUE, 0, bytes, host, 0, NULL, NULL));
    CHECK(clEnqueueWriteBuffer(queue, hz, CL_TRUE, 0, bytes, host, 0, NULL, NULL));
    CHECK(clSetKernelArg(ey_k, 0, sizeof ey, &ey));
    CHECK(clSetKernelArg(ey_k, 1, sizeof hz, &hz));
    CHECK(clSetKernelArg(ey_k, 2, sizeof nx, &nx));
    CHECK(clSetKernelArg(ex_k, 0, sizeof ex, &ex));
    CHECK(clSetKernelArg(ex_k, 1, sizeof hz, &hz));
    CHECK(clSetKernelArg(ex_k, 2, sizeof nx, &nx));
    CHECK(clSetKernelArg(hz_k, 0, sizeof hz, &hz));
    CHECK(clSetKernelArg(hz_k, 1, sizeof ex, &ex));
    CHECK(clSetKernelArg(hz_k, 2, sizeof ey, &ey));
    CHECK(clSetKernelArg(hz_k, 3, sizeof nx, &nx));
    CHECK(clSetKernelArg(hz_k, 4, sizeof ny, &ny));
    const size_t global[2] = {(size_t)nx, (size_t)ny};
    const double t0 = now_ms();
    for (int t = 0; t < steps; ++t) {
      const float src = (float)t;
      CHECK(clSetKernelArg(ey_k, 3, sizeof src, &src));
      CHECK(clEnqueueNDRangeKernel(queue, ey_k, 2, NULL, global, NULL, 0, NULL, NULL));
      if (finish) CHECK(clFinish(queue));
      CHECK(clEnqueueNDRangeKernel(queue, ex_k, 2, NULL, global, NULL, 0, NULL, NULL));
      if (finish) CHECK(clFinish(queue));
      CHECK(clEnqueueNDRangeKernel(queue, hz_k, 2, NULL, global, NULL, 0, NULL, NULL));
      if (finish) CHECK(clFinish(queue));
    }
    CHECK(clFinish(queue));
    const double ms = now_ms() - t0;
    /* Row 0 of ey holds the last source value. */
    float probe = 0;
    CHECK(clEnqueueReadBuffer(queue, ey, CL_TRUE, sizeof(float) * 5, sizeof probe, &probe, 0, NULL, NULL));
    if (probe != (float)(steps - 1)) bad = 1;
    printf("%s: %.3f ms, %.4f ms/launch\n", finish ? "fdtd_finish_each" : "fdtd_queued", ms, ms / (3 * steps));
  }
  free(host);
  clReleaseMemObject(ex);
  clReleaseMemObject(ey);
  clReleaseMemObject(hz);
  clReleaseKernel(ey_k);
  clReleaseKernel(ex_k);
  clReleaseKernel(hz_k);
  return bad;
}

/* ---- 24-bit integers ---- */

/* Each work-item runs 256 rounds of 16 dependent int16 multiply-adds in two
 * chains, as compute-throughput programs write them: mad24 against
 * a * b + c. The values leave the 24-bit range, where mad24's result is
 * the implementation's: the two kernels are timed, not compared. */
#define INT_KERNEL(name, OP)                                                          \
  "kernel void " name "(global int16* out, int s) {\n"                                \
  "  int16 x = (int16)(get_global_id(0) & 255) + (int16)(0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15);\n" \
  "  int16 y = (int16)(s);\n"                                                         \
  "  for (int i = 0; i < 256; ++i) {\n"                                               \
  "    x = " OP("y", "x", "y") "; y = " OP("x", "y", "x") "; x = " OP("y", "x", "y") "; y = " OP("x", "y", "x") ";\n" \
  "    x = " OP("y", "x", "y") "; y = " OP("x", "y", "x") "; x = " OP("y", "x", "y") "; y = " OP("x", "y", "x") ";\n" \
  "    x = " OP("y", "x", "y") "; y = " OP("x", "y", "x") "; x = " OP("y", "x", "y") "; y = " OP("x", "y", "x") ";\n" \
  "    x = " OP("y", "x", "y") "; y = " OP("x", "y", "x") "; x = " OP("y", "x", "y") "; y = " OP("x", "y", "x") ";\n" \
  "  }\n"                                                                             \
  "  out[get_global_id(0)] = x + y;\n"                                                \
  "}\n"
#define MAD24(a, b, c) "mad24(" a ", " b ", " c ")"
#define MADD(a, b, c) a " * " b " + " c

static const char kIntSource[] = INT_KERNEL("mad24_int16", MAD24) INT_KERNEL("madd_int16", MADD);

/* GIOPS of both kernels: a multiply and an add a lane a step. */
static void int24(cl_program p) {
  const size_t items = 1 << 16;
  const char* names[2] = {"mad24_int16", "madd_int16"};
  for (int v = 0; v < 2; ++v) {
    cl_mem out = buffer(items * 64);
    cl_kernel k = kernel(p, names[v]);
    const int s = 5;
    CHECK(clSetKernelArg(k, 0, sizeof out, &out));
    CHECK(clSetKernelArg(k, 1, sizeof s, &s));
    CHECK(clEnqueueNDRangeKernel(queue, k, 1, NULL, &items, NULL, 0, NULL, NULL));
    CHECK(clFinish(queue));
    double t[7];
    for (int r = 0; r < 7; ++r) {
      const double t0 = now_ms();
      CHECK(clEnqueueNDRangeKernel(queue, k, 1, NULL, &items, NULL, 0, NULL, NULL));
      CHECK(clFinish(queue));
      t[r] = now_ms() - t0;
    }
    const double ms = median(t, 7);
    const double ops = (double)items * 256 * 16 * 16 * 2;
    printf("%s: %.3f ms, %.2f GIOPS\n", names[v], ms, ops / (ms * 1e6));
    clReleaseKernel(k);
    clReleaseMemObject(out);
  }
}

/* ---- Transfers ---- */

/* 64 MiB written to and read from a buffer, and copied with memcpy into
 * and out of a mapped buffer: the median of 9 of each, in GB/s. The host
 * memory is touched before it is timed; each buffer is new, so that the
 * first transfer into it is timed as well as the later ones. */
static int transfers(void) {
  const size_t bytes = (size_t)64 << 20;
  char* host = malloc(bytes);
  char* back = malloc(bytes);
  for (size_t i = 0; i < bytes; ++i) host[i] = (char)(i * 7 + 1);
  memset(back, 0, bytes);
  enum { kReps = 9 };
  double write_ms[kReps], read_ms[kReps], map_in_ms[kReps], map_out_ms[kReps], first_ms[kReps];
  int bad = 0;
  for (int r = 0; r < kReps; ++r) {
    cl_mem m = buffer(bytes);
    double t0 = now_ms();
    CHECK(clEnqueueWriteBuffer(queue, m, CL_TRUE, 0, bytes, host, 0, NULL, NULL));
    first_ms[r] = now_ms() - t0;
    t0 = now_ms();
    CHECK(clEnqueueWriteBuffer(queue, m, CL_TRUE, 0, bytes, host, 0, NULL, NULL));
    write_ms[r] = now_ms() - t0;
    t0 = now_ms();
    CHECK(clEnqueueReadBuffer(queue, m, CL_TRUE, 0, bytes, back, 0, NULL, NULL));
    read_ms[r] = now_ms() - t0;
    bad |= memcmp(host, back, bytes) != 0;
    cl_int err;
    t0 = now_ms();
    char* mapped = clEnqueueMapBuffer(queue, m, CL_TRUE, CL_MAP_WRITE, 0, bytes, 0, NULL, NULL, &err);
    CHECK(err);
    memcpy(mapped, host, bytes);
    CHECK(clEnqueueUnmapMemObject(queue, m, mapped, 0, NULL, NULL));
    CHECK(clFinish(queue));
    map_in_ms[r] = now_ms() - t0;
    t0 = now_ms();
    mapped = clEnqueueMapBuffer(queue, m, CL_TRUE, CL_MAP_READ, 0, bytes, 0, NULL, NULL, &err);
    CHECK(err);
    memcpy(back, mapped, bytes);
    CHECK(clEnqueueUnmapMemObject(queue, m, mapped, 0, NULL, NULL));
    CHECK(clFinish(queue));
    map_out_ms[r] = now_ms() - t0;
    bad |= memcmp(host, back, bytes) != 0;
    clReleaseMemObject(m);
  }
  const double gb = bytes / 1e9;
  const char* names[5] = {"write_first_64m", "write_64m", "read_64m", "map_memcpy_in_64m", "map_memcpy_out_64m"};
  double* times[5] = {first_ms, write_ms, read_ms, map_in_ms, map_out_ms};
  for (int i = 0; i < 5; ++i) {
    const double ms = median(times[i], kReps);
    printf("%s: %.3f ms, %.2f GB/s\n", names[i], ms, gb / (ms / 1e3));
  }
  free(host);
  free(back);
  return bad;
}

int main(int argc, char** argv) {
  const char* want = NULL;
  const char* only = NULL;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "-p")) want = argv[i + 1];
    if (!strcmp(argv[i], "-c")) only = argv[i + 1];
  }
  cl_platform_id platform;
  open_device(want, 0, &platform, &device, &context, &queue);
  int bad = 0;
  if (!only || !strcmp(only, "launch")) {
    cl_program p = build(kLaunchSource);
    launch_latency(p);
    if (fdtd(p)) {
      fprintf(stderr, "fdtd: wrong result\n");
      bad = 1;
    }
    clReleaseProgram(p);
  }
  if (!only || !strcmp(only, "int24")) {
    cl_program p = build(kIntSource);
    int24(p);
    clReleaseProgram(p);
  }
  if ((!only || !strcmp(only, "transfer")) && transfers()) {
    fprintf(stderr, "transfer: wrong result\n");
    bad = 1;
  }
  clReleaseCommandQueue(queue);
  clReleaseContext(context);
  return bad;
}
