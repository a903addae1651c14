/* What every host program needs: a monotonic clock in ms, CHECK, which
 * ends the program with status 2 on an OpenCL error, and the first device
 * of the first platform whose name contains a given text. */
#ifndef HOST_BASICS_H
#define HOST_BASICS_H

#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static inline double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

#define CHECK(call)                                                               \
  do {                                                                            \
    cl_int check_rc_ = (call);                                                    \
    if (check_rc_ != CL_SUCCESS) {                                                \
      fprintf(stderr, "%s:%d: %s: %d\n", __FILE__, __LINE__, #call, check_rc_);   \
      exit(2);                                                                    \
    }                                                                             \
  } while (0)

/* Opens the first device of the first platform whose name contains `want`
 * (any platform when null), its context and a queue with `properties`;
 * ends the program with status 2 when there is none. */
static inline void open_device(const char* want, cl_command_queue_properties properties, cl_platform_id* platform,
                               cl_device_id* device, cl_context* context, cl_command_queue* queue) {
  cl_platform_id ids[16];
  cl_uint n = 0;
  CHECK(clGetPlatformIDs(16, ids, &n));
  *platform = NULL;
  for (cl_uint i = 0; i < n && i < 16 && !*platform; ++i) {
    char name[256] = "";
    clGetPlatformInfo(ids[i], CL_PLATFORM_NAME, sizeof name, name, NULL);
    if (!want || strstr(name, want)) *platform = ids[i];
  }
  if (!*platform) {
    fprintf(stderr, "no platform named like '%s'\n", want ? want : "");
    exit(2);
  }
  CHECK(clGetDeviceIDs(*platform, CL_DEVICE_TYPE_ALL, 1, device, NULL));
  cl_int err;
  *context = clCreateContext(NULL, 1, device, NULL, NULL, &err);
  CHECK(err);
  *queue = clCreateCommandQueue(*context, *device, properties, &err);
  CHECK(err);
}

/* Builds `source` for `device`; ends the program with status 2, the build
 * log on standard error, when it does not build. */
static inline cl_program build_source(cl_context context, cl_device_id device, const char* source) {
  cl_int err;
  cl_program p = clCreateProgramWithSource(context, 1, &source, NULL, &err);
  CHECK(err);
  if (clBuildProgram(p, 1, &device, "", NULL, NULL) != CL_SUCCESS) {
    static char log[1 << 16];
    log[0] = 0;
    clGetProgramBuildInfo(p, device, CL_PROGRAM_BUILD_LOG, sizeof log - 1, log, NULL);
    fprintf(stderr, "build failed:\n%s\n", log);
    exit(2);
  }
  return p;
}

#endif
