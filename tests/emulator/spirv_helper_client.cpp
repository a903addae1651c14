// Hands a valid SPIR-V module to the runtime and expects CL_INVALID_VALUE
// with a reason containing argv[2]: run by the helper-failure test with a
// runtime whose SPIR-V helper crashes or fails.
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>
#include <CL/cl_ext.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  std::string module((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  cl_platform_id platform;
  cl_device_id device;
  cl_int err = 0;
  if (clGetPlatformIDs(1, &platform, nullptr) != CL_SUCCESS ||
      clGetDeviceIDs(platform, CL_DEVICE_TYPE_ACCELERATOR, 1, &device, nullptr) != CL_SUCCESS)
    return 3;
  std::string reason;
  auto notify = [](const char* text, const void*, size_t, void* data) { *static_cast<std::string*>(data) += text; };
  cl_context context = clCreateContext(nullptr, 1, &device, notify, &reason, &err);
  auto create = reinterpret_cast<clCreateProgramWithILKHR_fn>(
      clGetExtensionFunctionAddressForPlatform(platform, "clCreateProgramWithILKHR"));
  if (!context || !create) return 3;
  cl_program p = create(context, module.data(), module.size(), &err);
  std::printf("err=%d reason=%s", err, reason.c_str());
  clReleaseContext(context);
  return p == nullptr && err == CL_INVALID_VALUE && reason.find(argv[2]) != std::string::npos ? 0 : 1;
}
