// The platform, the device and contexts as a client sees them through the loader.
#include "emu_client.h"

#include <cstring>

namespace emu_test {
namespace {

using Platform = Client;

std::string platform_string(cl_platform_id p, cl_platform_info what) {
  char buf[1024] = {};
  EXPECT_EQ(clGetPlatformInfo(p, what, sizeof buf, buf, nullptr), CL_SUCCESS);
  return buf;
}

std::string device_string(cl_device_id d, cl_device_info what) {
  size_t size = 0;
  EXPECT_EQ(clGetDeviceInfo(d, what, 0, nullptr, &size), CL_SUCCESS);
  std::string s(size, '\0');
  EXPECT_EQ(clGetDeviceInfo(d, what, size, &s[0], nullptr), CL_SUCCESS);
  return s.c_str();
}

TEST_F(Platform, DescribesItselfAndItsDevice) {
  EXPECT_EQ(platform_string(platform, CL_PLATFORM_NAME).rfind("Orvel(R) FPGA Emulation Platform", 0), 0u);
  EXPECT_NE(platform_string(platform, CL_PLATFORM_EXTENSIONS).find("cl_khr_icd"), std::string::npos);
  EXPECT_EQ(platform_string(platform, CL_PLATFORM_VERSION).rfind("OpenCL 1.2 ", 0), 0u);

  cl_device_type type = 0;
  ASSERT_EQ(clGetDeviceInfo(device, CL_DEVICE_TYPE, sizeof type, &type, nullptr), CL_SUCCESS);
  EXPECT_EQ(type, cl_device_type(CL_DEVICE_TYPE_ACCELERATOR));
  EXPECT_FALSE(device_string(device, CL_DEVICE_NAME).empty());
  EXPECT_FALSE(device_string(device, CL_DEVICE_VENDOR).empty());
  EXPECT_EQ(device_string(device, CL_DEVICE_VERSION).rfind("OpenCL 1.2", 0), 0u);
  EXPECT_EQ(device_string(device, CL_DEVICE_PROFILE), "FULL_PROFILE");
  EXPECT_NE(device_string(device, CL_DEVICE_EXTENSIONS).find("cl_khr_il_program"), std::string::npos);

  // A buffer one byte short is refused rather than filled with a cut string.
  const std::string name = device_string(device, CL_DEVICE_NAME);
  std::string small(name.size(), '\0');
  EXPECT_EQ(clGetDeviceInfo(device, CL_DEVICE_NAME, small.size(), &small[0], nullptr), CL_INVALID_VALUE);
}

TEST_F(Platform, HasOnlyAnAcceleratorDevice) {
  cl_device_id d = nullptr;
  cl_uint n = 0;
  EXPECT_EQ(clGetDeviceIDs(platform, CL_DEVICE_TYPE_GPU, 1, &d, &n), CL_DEVICE_NOT_FOUND);
  EXPECT_EQ(clGetDeviceIDs(platform, CL_DEVICE_TYPE_CPU, 1, &d, &n), CL_DEVICE_NOT_FOUND);
  EXPECT_EQ(clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &n), CL_SUCCESS);
  EXPECT_EQ(n, 1u);
}

TEST_F(Platform, ReturnsTheIlEntryPoint) {
  void* entry = clGetExtensionFunctionAddressForPlatform(platform, "clCreateProgramWithILKHR");
  EXPECT_NE(entry, nullptr);
  EXPECT_EQ(clGetExtensionFunctionAddressForPlatform(platform, "clNoSuchFunctionKHR"), nullptr);
}

TEST_F(Platform, ContextCountsReferencesAndListsTheDevice) {
  cl_uint refs = 0;
  ASSERT_EQ(clRetainContext(context), CL_SUCCESS);
  ASSERT_EQ(clGetContextInfo(context, CL_CONTEXT_REFERENCE_COUNT, sizeof refs, &refs, nullptr), CL_SUCCESS);
  EXPECT_EQ(refs, 2u);
  ASSERT_EQ(clReleaseContext(context), CL_SUCCESS);
  cl_device_id d = nullptr;
  ASSERT_EQ(clGetContextInfo(context, CL_CONTEXT_DEVICES, sizeof d, &d, nullptr), CL_SUCCESS);
  EXPECT_EQ(d, device);

  // A program keeps its context alive after the client's last release.
  cl_int err = CL_SUCCESS;
  cl_context other = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
  ASSERT_EQ(err, CL_SUCCESS);
  const char* text = "kernel void k() {}";
  cl_program p = clCreateProgramWithSource(other, 1, &text, nullptr, &err);
  ASSERT_EQ(err, CL_SUCCESS);
  ASSERT_EQ(clReleaseContext(other), CL_SUCCESS);
  cl_context owner = nullptr;
  EXPECT_EQ(clGetProgramInfo(p, CL_PROGRAM_CONTEXT, sizeof owner, &owner, nullptr), CL_SUCCESS);
  EXPECT_EQ(owner, other);
  EXPECT_EQ(clReleaseProgram(p), CL_SUCCESS);
}

TEST_F(Platform, RefusesBadContextArguments) {
  cl_int err = CL_SUCCESS;
  EXPECT_EQ(clCreateContext(nullptr, 0, &device, nullptr, nullptr, &err), nullptr);
  EXPECT_EQ(err, CL_INVALID_VALUE);
  cl_context_properties bad[] = {0x7777, 1, 0};
  EXPECT_EQ(clCreateContext(bad, 1, &device, nullptr, nullptr, &err), nullptr);
  EXPECT_EQ(err, CL_INVALID_PROPERTY);
  cl_context_properties good[] = {CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(platform), 0};
  cl_context c = clCreateContext(good, 1, &device, nullptr, nullptr, &err);
  ASSERT_EQ(err, CL_SUCCESS);
  cl_context_properties back[3] = {};
  EXPECT_EQ(clGetContextInfo(c, CL_CONTEXT_PROPERTIES, sizeof back, back, nullptr), CL_SUCCESS);
  EXPECT_EQ(std::memcmp(back, good, sizeof good), 0);
  clReleaseContext(c);
}

}  // namespace
}  // namespace emu_test
