// A compile, link and build sequence, then a kernel run with buffers, events
// and a user event, through the loader, run under valgrind by the leak test.
// Exits non-zero if any step fails.
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <cstdio>
#include <vector>

#define CHECK(x)                                        \
  do {                                                  \
    if (!(x)) {                                         \
      std::fprintf(stderr, "failed: %s\n", #x);         \
      return 1;                                         \
    }                                                   \
  } while (0)

int main() {
  cl_platform_id platform;
  cl_device_id device;
  cl_int err = 0;
  CHECK(clGetPlatformIDs(1, &platform, nullptr) == CL_SUCCESS);
  CHECK(clGetDeviceIDs(platform, CL_DEVICE_TYPE_ACCELERATOR, 1, &device, nullptr) == CL_SUCCESS);
  cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
  CHECK(err == CL_SUCCESS);
  const char* a = "int helper(int x);\nkernel void k(global int* p) { p[0] = helper(p[1]); }\n";
  const char* b = "int helper(int x) { return x + 1; }\n";
  const char* bad = "kernel void k( {\n";
  cl_program pa = clCreateProgramWithSource(context, 1, &a, nullptr, &err);
  cl_program pb = clCreateProgramWithSource(context, 1, &b, nullptr, &err);
  cl_program pbad = clCreateProgramWithSource(context, 1, &bad, nullptr, &err);
  CHECK(clCompileProgram(pa, 1, &device, "-D X=1", 0, nullptr, nullptr, nullptr, nullptr) == CL_SUCCESS);
  CHECK(clCompileProgram(pb, 1, &device, nullptr, 0, nullptr, nullptr, nullptr, nullptr) == CL_SUCCESS);
  CHECK(clCompileProgram(pbad, 1, &device, nullptr, 0, nullptr, nullptr, nullptr, nullptr) ==
        CL_COMPILE_PROGRAM_FAILURE);
  cl_program inputs[] = {pa, pb};
  cl_program linked = clLinkProgram(context, 1, &device, nullptr, 2, inputs, nullptr, nullptr, &err);
  CHECK(err == CL_SUCCESS);
  cl_program lone = clLinkProgram(context, 1, &device, nullptr, 1, inputs, nullptr, nullptr, &err);
  CHECK(err == CL_LINK_PROGRAM_FAILURE);
  size_t size = 0;
  CHECK(clGetProgramInfo(pa, CL_PROGRAM_BINARY_SIZES, sizeof size, &size, nullptr) == CL_SUCCESS);
  std::vector<unsigned char> bytes(size);
  unsigned char* ptr = bytes.data();
  CHECK(clGetProgramInfo(pa, CL_PROGRAM_BINARIES, sizeof ptr, &ptr, nullptr) == CL_SUCCESS);
  const unsigned char* cptr = bytes.data();
  cl_int status = 0;
  cl_program loaded = clCreateProgramWithBinary(context, 1, &device, &size, &cptr, &status, &err);
  CHECK(err == CL_SUCCESS);
  CHECK(clBuildProgram(loaded, 1, &device, nullptr, nullptr, nullptr) == CL_BUILD_PROGRAM_FAILURE);
  cl_program built = clCreateProgramWithSource(context, 1, &b, nullptr, &err);
  CHECK(clBuildProgram(built, 1, &device, nullptr, nullptr, nullptr) == CL_SUCCESS);

  // A kernel run behind a user event, with bad launches refused on the way.
  cl_command_queue queue = clCreateCommandQueue(context, device, CL_QUEUE_PROFILING_ENABLE, &err);
  CHECK(err == CL_SUCCESS);
  cl_kernel kernel = clCreateKernel(linked, "k", &err);
  CHECK(err == CL_SUCCESS);
  int host[2] = {0, 41};
  cl_mem buffer = clCreateBuffer(context, CL_MEM_COPY_HOST_PTR, sizeof host, host, &err);
  CHECK(err == CL_SUCCESS);
  const size_t one = 1, zero = 0;
  CHECK(clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &one, nullptr, 0, nullptr, nullptr) ==
        CL_INVALID_KERNEL_ARGS);
  CHECK(clSetKernelArg(kernel, 0, sizeof buffer, &buffer) == CL_SUCCESS);
  CHECK(clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &zero, nullptr, 0, nullptr, nullptr) ==
        CL_INVALID_GLOBAL_WORK_SIZE);
  cl_event gate = clCreateUserEvent(context, &err);
  cl_event done = nullptr;
  CHECK(clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &one, nullptr, 1, &gate, &done) == CL_SUCCESS);
  CHECK(clSetUserEventStatus(gate, CL_COMPLETE) == CL_SUCCESS);
  CHECK(clEnqueueReadBuffer(queue, buffer, CL_TRUE, 0, sizeof host, host, 1, &done, nullptr) == CL_SUCCESS);
  CHECK(host[0] == 42);
  cl_event failed = clCreateUserEvent(context, &err);
  CHECK(clEnqueueReadBuffer(queue, buffer, CL_FALSE, 0, sizeof host, host, 1, &failed, nullptr) == CL_SUCCESS);
  CHECK(clSetUserEventStatus(failed, -1) == CL_SUCCESS);
  CHECK(clFinish(queue) == CL_SUCCESS);
  for (cl_event e : {gate, done, failed}) CHECK(clReleaseEvent(e) == CL_SUCCESS);
  CHECK(clReleaseMemObject(buffer) == CL_SUCCESS);
  CHECK(clReleaseKernel(kernel) == CL_SUCCESS);
  CHECK(clReleaseCommandQueue(queue) == CL_SUCCESS);
  for (cl_program p : {pa, pb, pbad, linked, lone, loaded, built}) CHECK(clReleaseProgram(p) == CL_SUCCESS);
  CHECK(clReleaseContext(context) == CL_SUCCESS);
  return 0;
}
