// The OpenCL calls of kerncc's compile road, made directly: the peer that
// kerncc_bench compares the driver with.
// Usage: kerncc_bench_client SOURCE OUTPUT [BUILD-OPTIONS]
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string deviceString(cl_device_id device, cl_device_info param) {
  size_t size = 0;
  if (clGetDeviceInfo(device, param, 0, nullptr, &size) != CL_SUCCESS)
    return "";
  std::string s(size, '\0');
  if (clGetDeviceInfo(device, param, size, &s[0], nullptr) != CL_SUCCESS)
    return "";
  return s.c_str();
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s SOURCE OUTPUT [BUILD-OPTIONS]\n", argv[0]);
    return 2;
  }
  unsetenv("CL_CONFIG_CPU_TARGET_ARCH");

  cl_platform_id platforms[10];
  cl_uint count = 0;
  if (clGetPlatformIDs(10, platforms, &count) != CL_SUCCESS || count == 0)
    return 1;
  cl_platform_id platform = nullptr;
  char name[256] = {};
  for (cl_uint i = 0; i < count && i < 10 && !platform; ++i)
    if (clGetPlatformInfo(platforms[i], CL_PLATFORM_NAME, sizeof(name), name, nullptr) ==
            CL_SUCCESS &&
        std::strncmp(name, "Orvel(R) FPGA Emulation Platform", 32) == 0)
      platform = platforms[i];
  if (!platform)
    return 1;
  std::printf("Platform name: %s\n", name);

  cl_device_id device = nullptr;
  cl_int err = clGetDeviceIDs(platform, CL_DEVICE_TYPE_ACCELERATOR, 1, &device, nullptr);
  if (err != CL_SUCCESS)
    return 1;
  cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
  if (err != CL_SUCCESS ||
      clGetContextInfo(context, CL_CONTEXT_DEVICES, sizeof(device), &device, nullptr) != CL_SUCCESS)
    return 1;
  std::printf("Device name: %s\n", deviceString(device, CL_DEVICE_NAME).c_str());
  std::printf("Device version: %s\n", deviceString(device, CL_DEVICE_VERSION).c_str());
  std::printf("Device vendor: %s\n", deviceString(device, CL_DEVICE_VENDOR).c_str());
  std::printf("Device profile: %s\n", deviceString(device, CL_DEVICE_PROFILE).c_str());

  std::string source;
  if (FILE *f = std::fopen(argv[1], "rb")) {
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0)
      source.append(chunk, n);
    std::fclose(f);
  }
  const char *text = source.c_str();
  cl_program program = clCreateProgramWithSource(context, 1, &text, nullptr, &err);
  if (err != CL_SUCCESS)
    return 1;
  err = clCompileProgram(program, 1, &device, argc == 4 ? argv[3] : "", 0, nullptr, nullptr, nullptr, nullptr);

  size_t size = 0;
  clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
  std::vector<char> log(size + 1);
  clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr);
  std::fputs(log.data(), stdout);
  if (err != CL_SUCCESS)
    return 1;

  if (clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, sizeof(size), &size, nullptr) !=
          CL_SUCCESS ||
      size == 0)
    return 1;
  std::vector<unsigned char> binary(size);
  unsigned char *pointer = binary.data();
  if (clGetProgramInfo(program, CL_PROGRAM_BINARIES, sizeof(pointer), &pointer, nullptr) !=
      CL_SUCCESS)
    return 1;
  FILE *out = std::fopen(argv[2], "wb+");
  if (!out || std::fwrite(binary.data(), 1, size, out) != size || std::fclose(out) != 0)
    return 1;
  return 0;
}
