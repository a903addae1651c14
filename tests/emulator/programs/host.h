/* Shared part of the host programs: platform choice, program build, timing
 * and the report line. Each program builds its kernels from source, runs
 * them, checks the result against a computation on the host and prints
 *   <name>: build-to-first-result <ms> ms, kernel <ms> ms per enqueue
 * after a line naming the instruction set the kernels were built for:
 *   instruction set: <what the build log names so, or the device's name>
 * Options: -p <text> picks the first platform whose name contains <text>,
 * -r <n> sets the number of timed enqueues (default 5). Exit status 0 when
 * the result is right, 1 when it is wrong, 2 on an OpenCL error. */
#ifndef HOST_H
#define HOST_H

#include "host_basics.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

typedef struct {
  cl_platform_id platform;
  cl_device_id device;
  cl_context context;
  cl_command_queue queue;
  int reps;
  double start_ms; /* when the program's build began */
} Host;

static void host_open(Host* h, int argc, char** argv) {
  const char* want = NULL;
  h->reps = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "-p")) want = argv[i + 1];
    if (!strcmp(argv[i], "-r")) h->reps = atoi(argv[i + 1]);
  }
  if (h->reps < 1) h->reps = 1;
  open_device(want, CL_QUEUE_PROFILING_ENABLE, &h->platform, &h->device, &h->context, &h->queue);
}

/* Prints the instruction set the program was built for: what the build
 * log's "instruction set: " line names where the platform writes one, else
 * the device's name (which names the processor model some platforms
 * compile for). */
static void host_print_isa(Host* h, cl_program program) {
  char log[8192] = "", device[256] = "";
  clGetProgramBuildInfo(program, h->device, CL_PROGRAM_BUILD_LOG, sizeof log - 1, log, NULL);
  clGetDeviceInfo(h->device, CL_DEVICE_NAME, sizeof device - 1, device, NULL);
  const char* line = strstr(log, "instruction set: ");
  if (line) {
    line += strlen("instruction set: ");
    printf("instruction set: %.*s\n", (int)strcspn(line, "\n"), line);
  } else {
    printf("instruction set: %s\n", device);
  }
}

static cl_kernel host_kernel(Host* h, const char* source, const char* name, cl_program* program) {
  cl_int err;
  h->start_ms = now_ms();
  *program = build_source(h->context, h->device, source);
  cl_kernel k = clCreateKernel(*program, name, &err);
  CHECK(err);
  host_print_isa(h, *program);
  return k;
}

static inline cl_mem host_buffer(Host* h, size_t size, const void* data) {
  cl_int err;
  cl_mem m = clCreateBuffer(h->context, CL_MEM_READ_WRITE | (data ? CL_MEM_COPY_HOST_PTR : 0), size,
                            (void*)data, &err);
  CHECK(err);
  return m;
}

/* Runs the kernel once more and returns its time on the device in ms. */
static double host_time(Host* h, cl_kernel k, cl_uint dims, const size_t* global, const size_t* local) {
  cl_event e;
  CHECK(clEnqueueNDRangeKernel(h->queue, k, dims, NULL, global, local, 0, NULL, &e));
  CHECK(clWaitForEvents(1, &e));
  cl_ulong t0 = 0, t1 = 0;
  CHECK(clGetEventProfilingInfo(e, CL_PROFILING_COMMAND_START, sizeof t0, &t0, NULL));
  CHECK(clGetEventProfilingInfo(e, CL_PROFILING_COMMAND_END, sizeof t1, &t1, NULL));
  clReleaseEvent(e);
  return (t1 - t0) / 1e6;
}

static int cmp_double(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

/* The median kernel time of h->reps enqueues (inline: path_cost.c, which
 * times the launches of whole sweeps, does not use it). */
static inline double host_median(Host* h, cl_kernel k, cl_uint dims, const size_t* global, const size_t* local) {
  double* t = malloc(sizeof(double) * h->reps);
  for (int i = 0; i < h->reps; ++i) t[i] = host_time(h, k, dims, global, local);
  qsort(t, h->reps, sizeof(double), cmp_double);
  double m = t[h->reps / 2];
  free(t);
  return m;
}

/* Runs the kernel once, reads size bytes of out into dst and returns the
 * time in ms since the program's build began (inline: stencil.c, which
 * sweeps several times, does not use it). */
static inline double host_first_result(Host* h, cl_kernel k, cl_uint dims, const size_t* global,
                                       const size_t* local, cl_mem out, size_t size, void* dst) {
  CHECK(clEnqueueNDRangeKernel(h->queue, k, dims, NULL, global, local, 0, NULL, NULL));
  CHECK(clEnqueueReadBuffer(h->queue, out, CL_TRUE, 0, size, dst, 0, NULL, NULL));
  return now_ms() - h->start_ms;
}

static int host_report(const char* name, double build_ms, double kernel_ms, long bad) {
  printf("%s: build-to-first-result %.3f ms, kernel %.3f ms per enqueue%s\n", name, build_ms, kernel_ms,
         bad ? ", WRONG RESULT" : "");
  if (bad) fprintf(stderr, "%s: %ld wrong values\n", name, bad);
  return bad ? 1 : 0;
}

static void host_close(Host* h) {
  clReleaseCommandQueue(h->queue);
  clReleaseContext(h->context);
}

/* Releases the kernel, its program and the n buffers, then the queue and
 * the context. */
static void host_release(Host* h, cl_kernel k, cl_program p, int n, const cl_mem* mems) {
  clReleaseKernel(k);
  clReleaseProgram(p);
  for (int i = 0; i < n; ++i) clReleaseMemObject(mems[i]);
  host_close(h);
}

#endif
