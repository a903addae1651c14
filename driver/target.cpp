#include "target.h"

#include "cl_helpers.h"
#include "options.h"

#include "llvm/Support/Host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kerncc {
namespace {

const char TargetArchVariable[] = "CL_CONFIG_CPU_TARGET_ARCH";
const char ForcedTargetArch[] = "tavik-avx";

const char Avx2Description[] = "Orvel(R) Advanced Vector Extensions 2 (Orvel(R) AVX2)";
const char AvxDescription[] = "Orvel(R) Advanced Vector Extensions (Orvel(R) AVX)";
const char Sse42Description[] = "Orvel(R) Streaming SIMD Extensions 4.2 (Orvel(R) SSE4.2)";
const char Ssse3Description[] = "Supplemental Streaming SIMD Extensions 3 (SSSE3)";

const char PlatformPrefix[] = "Orvel(R) FPGA Emulation Platform";
constexpr size_t PlatformPrefixLength = sizeof(PlatformPrefix) - 1; // 32 bytes
constexpr cl_uint MaxPlatforms = 10;
constexpr size_t PlatformNameSize = 256;

bool has(const llvm::StringMap<bool> &features, const char *name) {
  auto it = features.find(name);
  return it != features.end() && it->second;
}

void printDeviceString(cl_device_info param, const char *label) {
  std::string value;
  if (getDeviceInfoString(driverState.device, param, value) == CL_SUCCESS)
    std::printf("%s%s\n", label, value.c_str());
}

} // namespace

const char *describeInstructionSet(const llvm::StringMap<bool> &features) {
  if (has(features, "avx2"))
    return Avx2Description;
  if (has(features, "avx"))
    return AvxDescription;
  if (has(features, "sse4.2"))
    return Sse42Description;
  if (has(features, "sse3"))
    return Ssse3Description;
  return "Unknown SIMD";
}

int setTargetArch() {
  if (forceAvx()) {
    std::printf("Setting target instruction set architecture to: AVX (%s)\n", AvxDescription);
    return setenv(TargetArchVariable, ForcedTargetArch, 1);
  }
  llvm::StringMap<bool> features;
  llvm::sys::getHostCPUFeatures(features);
  std::printf("Setting target instruction set architecture to: Default (%s)\n",
              describeInstructionSet(features));
  unsetenv(TargetArchVariable);
  return 0;
}

int selectPlatformAndDevice() {
  cl_platform_id platforms[MaxPlatforms] = {};
  cl_uint count = 0;
  if (clGetPlatformIDs(MaxPlatforms, platforms, &count) != CL_SUCCESS || count == 0) {
    std::fputs("Unable to load OpenCL platforms\n", stdout);
    return 1;
  }
  if (count > MaxPlatforms)
    count = MaxPlatforms;

  char name[PlatformNameSize];
  cl_platform_id found = nullptr;
  for (cl_uint i = 0; i < count && !found; ++i) {
    std::memset(name, 0, sizeof(name));
    if (clGetPlatformInfo(platforms[i], CL_PLATFORM_NAME, sizeof(name), name, nullptr) !=
        CL_SUCCESS)
      continue;
    if (std::memcmp(name, PlatformPrefix, PlatformPrefixLength) == 0)
      found = platforms[i];
  }
  if (!found) {
    std::fflush(stdout);
    std::fputs("Unable to find Orvel(R) FPGA Emulation Platform\n", stderr);
    return 1;
  }
  driverState.platform = found;
  std::printf("Platform name: %.*s\n", static_cast<int>(strnlen(name, sizeof(name))), name);

  cl_device_id device = nullptr;
  if (clGetDeviceIDs(found, CL_DEVICE_TYPE_ACCELERATOR, 1, &device, nullptr) != CL_SUCCESS ||
      !device)
    return 1;
  driverState.device = device;

  cl_int status = CL_SUCCESS;
  cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status);
  if (status != CL_SUCCESS || !context)
    return 1;
  driverState.context = context;

  if (clGetContextInfo(context, CL_CONTEXT_DEVICES, sizeof(cl_device_id), &driverState.device,
                       nullptr) != CL_SUCCESS)
    return 1;

  printDeviceString(CL_DEVICE_NAME, "Device name: ");
  printDeviceString(CL_DEVICE_VERSION, "Device version: ");
  printDeviceString(CL_DEVICE_VENDOR, "Device vendor: ");
  printDeviceString(CL_DEVICE_PROFILE, "Device profile: ");
  return 0;
}

} // namespace kerncc
