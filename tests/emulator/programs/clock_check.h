/* The two pieces every host program needs: a monotonic clock in ms and
 * CHECK, which ends the program with status 2 on an OpenCL error. */
#ifndef CLOCK_CHECK_H
#define CLOCK_CHECK_H

#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <stdio.h>
#include <stdlib.h>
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

#endif
