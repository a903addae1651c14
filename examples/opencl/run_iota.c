/* Runs the iota kernel of a program binary that kerncc built, on the
 * emulation platform, and prints what it computed:
 *   vekra_run_iota iota.bin            out[i] = 100 + i, 1024 work-items
 *   vekra_run_iota iota.bin --overrun  the same launch over a buffer one
 *                                      element short: a bug, which the
 *                                      checking mode (ORVEL_EMU_CHECK=1)
 *                                      reports instead of letting it write
 *                                      past the buffer
 * Exit status: 0 when the result is right, 1 when it is wrong or the launch
 * failed, 2 for a bad command line or a missing platform or binary. */
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

enum { N = 1024, FIRST = 100 };

static int fail(const char* what, cl_int rc) {
  const char* name = rc == CL_OUT_OF_RESOURCES ? " (CL_OUT_OF_RESOURCES)"
                     : rc == CL_INVALID_BINARY ? " (CL_INVALID_BINARY)"
                                                : "";
  fprintf(stderr, "vekra_run_iota: %s failed: %d%s\n", what, rc, name);
  return 1;
}

static unsigned char* read_file(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  if (!f) return NULL;
  unsigned char* data = NULL;
  if (fseek(f, 0, SEEK_END) == 0) {
    long n = ftell(f);
    if (n > 0 && fseek(f, 0, SEEK_SET) == 0 && (data = malloc((size_t)n)) &&
        fread(data, 1, (size_t)n, f) != (size_t)n) {
      free(data);
      data = NULL;
    }
    *size = n > 0 ? (size_t)n : 0;
  }
  fclose(f);
  return data;
}

static int checking_on(void) {
  const char* v = getenv("ORVEL_EMU_CHECK");
  const char* on[] = {"1", "on", "yes", "true"};
  for (size_t i = 0; v && i < sizeof on / sizeof *on; ++i)
    if (strcasecmp(v, on[i]) == 0) return 1;
  return 0;
}

int main(int argc, char** argv) {
  setvbuf(stdout, NULL, _IOLBF, 0); /* lines in order with the runtime's reports on stderr */
  const int overrun = argc == 3 && strcmp(argv[2], "--overrun") == 0;
  if (argc != 2 && !overrun) {
    fprintf(stderr, "usage: vekra_run_iota PROGRAM.bin [--overrun]\n");
    return 2;
  }
  if (overrun && !checking_on()) {
    fprintf(stderr, "vekra_run_iota: --overrun writes past its buffer; run it with ORVEL_EMU_CHECK=1\n");
    return 2;
  }
  size_t size = 0;
  unsigned char* binary = read_file(argv[1], &size);
  if (!binary) {
    fprintf(stderr, "vekra_run_iota: cannot read %s\n", argv[1]);
    return 2;
  }

  cl_platform_id platforms[10];
  cl_uint n = 0;
  cl_platform_id platform = NULL;
  if (clGetPlatformIDs(10, platforms, &n) == CL_SUCCESS)
    for (cl_uint i = 0; i < n && i < 10 && !platform; ++i) {
      char name[256] = "";
      clGetPlatformInfo(platforms[i], CL_PLATFORM_NAME, sizeof name, name, NULL);
      if (strncmp(name, "Orvel(R) FPGA Emulation Platform", 32) == 0) platform = platforms[i];
    }
  cl_device_id device = NULL;
  if (!platform || clGetDeviceIDs(platform, CL_DEVICE_TYPE_ACCELERATOR, 1, &device, NULL) != CL_SUCCESS) {
    fprintf(stderr, "vekra_run_iota: no emulation platform (is OCL_ICD_VENDORS set?)\n");
    return 2;
  }
  cl_int rc = CL_SUCCESS;
  cl_context context = clCreateContext(NULL, 1, &device, NULL, NULL, &rc);
  if (rc != CL_SUCCESS) return fail("clCreateContext", rc);
  cl_command_queue queue = clCreateCommandQueue(context, device, 0, &rc);
  if (rc != CL_SUCCESS) return fail("clCreateCommandQueue", rc);

  /* The binary as kerncc wrote it, built for the device (a no-op for an
   * executable, except in checking mode, which compiles checked code). */
  const unsigned char* bins[] = {binary};
  cl_int status = CL_SUCCESS;
  cl_program program = clCreateProgramWithBinary(context, 1, &device, &size, bins, &status, &rc);
  free(binary);
  if (rc != CL_SUCCESS) return fail("clCreateProgramWithBinary", rc);
  if ((rc = clBuildProgram(program, 1, &device, "", NULL, NULL)) != CL_SUCCESS) return fail("clBuildProgram", rc);
  cl_kernel kernel = clCreateKernel(program, "iota", &rc);
  if (rc != CL_SUCCESS) return fail("clCreateKernel", rc);

  const size_t elements = overrun ? N - 1 : N; /* the planted bug: one element short */
  cl_mem out = clCreateBuffer(context, CL_MEM_WRITE_ONLY, elements * sizeof(cl_int), NULL, &rc);
  if (rc != CL_SUCCESS) return fail("clCreateBuffer", rc);
  const cl_int first = FIRST;
  clSetKernelArg(kernel, 0, sizeof first, &first);
  clSetKernelArg(kernel, 1, sizeof out, &out);
  const size_t global = N, local = 64;
  printf("iota over %d work-items, %zu-element buffer\n", N, elements);
  /* A launch that fails (in checking mode: a reported bug) ends its event
   * with an error, which waiting for the event returns. */
  cl_event done = NULL;
  rc = clEnqueueNDRangeKernel(queue, kernel, 1, NULL, &global, &local, 0, NULL, &done);
  if (rc == CL_SUCCESS) rc = clWaitForEvents(1, &done);
  if (rc != CL_SUCCESS) {
    cl_int event_status = rc;
    if (done) clGetEventInfo(done, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof event_status, &event_status, NULL);
    return fail("the launch", event_status);
  }
  clReleaseEvent(done);

  cl_int result[N];
  if ((rc = clEnqueueReadBuffer(queue, out, CL_TRUE, 0, elements * sizeof(cl_int), result, 0, NULL, NULL)) !=
      CL_SUCCESS)
    return fail("clEnqueueReadBuffer", rc);
  size_t right = 0;
  for (size_t i = 0; i < elements; ++i) right += result[i] == FIRST + (cl_int)i;
  printf("out[0] = %d, out[1] = %d, out[%zu] = %d: %zu of %zu right\n", result[0], result[1], elements - 1,
         result[elements - 1], right, elements);
  clReleaseMemObject(out);
  clReleaseKernel(kernel);
  clReleaseProgram(program);
  clReleaseCommandQueue(queue);
  clReleaseContext(context);
  return right == elements ? 0 : 1;
}
