// A small OpenCL client over the ICD loader, shared by the runtime's tests.
#pragma once

#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>
#include <CL/cl_ext.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace emu_test {

using Bytes = std::vector<unsigned char>;

// The platform, its device and one context, found through the loader.
class Client : public ::testing::Test {
 protected:
  void SetUp() override {
    cl_platform_id ids[10];
    cl_uint n = 0;
    ASSERT_EQ(clGetPlatformIDs(10, ids, &n), CL_SUCCESS);
    for (cl_uint i = 0; i < n && i < 10; ++i) {
      char name[256] = {};
      if (clGetPlatformInfo(ids[i], CL_PLATFORM_NAME, sizeof name, name, nullptr) == CL_SUCCESS &&
          std::string(name).rfind("Orvel(R) FPGA Emulation Platform", 0) == 0) {
        platform = ids[i];
      }
    }
    ASSERT_NE(platform, nullptr) << "emulation platform not found; is OCL_ICD_VENDORS set?";
    ASSERT_EQ(clGetDeviceIDs(platform, CL_DEVICE_TYPE_ACCELERATOR, 1, &device, nullptr), CL_SUCCESS);
    cl_int err = CL_SUCCESS;
    context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
    ASSERT_EQ(err, CL_SUCCESS);
  }
  void TearDown() override {
    if (context) {
      EXPECT_EQ(clReleaseContext(context), CL_SUCCESS);
    }
  }

  cl_program source(const std::string& text) {
    const char* s = text.c_str();
    cl_int err = CL_SUCCESS;
    cl_program p = clCreateProgramWithSource(context, 1, &s, nullptr, &err);
    EXPECT_EQ(err, CL_SUCCESS);
    return p;
  }

  cl_program binary(const Bytes& bytes, cl_int* status, cl_int* err) {
    const unsigned char* data = bytes.data();
    size_t size = bytes.size();
    return clCreateProgramWithBinary(context, 1, &device, &size, bytes.empty() ? nullptr : &data,
                                     status, err);
  }

  // Loads a binary that must be accepted.
  cl_program load(const Bytes& bytes) {
    cl_int status = -1, err = -1;
    cl_program p = binary(bytes, &status, &err);
    EXPECT_EQ(err, CL_SUCCESS);
    EXPECT_EQ(status, CL_SUCCESS);
    return p;
  }

  std::string log(cl_program p) {
    size_t size = 0;
    if (clGetProgramBuildInfo(p, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size) != CL_SUCCESS)
      return "<no log>";
    std::string text(size, '\0');
    clGetProgramBuildInfo(p, device, CL_PROGRAM_BUILD_LOG, size, &text[0], nullptr);
    return text.c_str();
  }

  Bytes bytes(cl_program p) {
    size_t size = 0;
    EXPECT_EQ(clGetProgramInfo(p, CL_PROGRAM_BINARY_SIZES, sizeof size, &size, nullptr), CL_SUCCESS);
    Bytes out(size);
    unsigned char* ptr = out.data();
    EXPECT_EQ(clGetProgramInfo(p, CL_PROGRAM_BINARIES, sizeof ptr, &ptr, nullptr), CL_SUCCESS);
    return out;
  }

  cl_program_binary_type kind(cl_program p) {
    cl_program_binary_type t = 0;
    EXPECT_EQ(clGetProgramBuildInfo(p, device, CL_PROGRAM_BINARY_TYPE, sizeof t, &t, nullptr), CL_SUCCESS);
    return t;
  }

  std::string kernel_names(cl_program p) {
    char names[1024] = {};
    cl_int rc = clGetProgramInfo(p, CL_PROGRAM_KERNEL_NAMES, sizeof names, names, nullptr);
    return rc == CL_SUCCESS ? names : "<" + std::to_string(rc) + ">";
  }

  cl_int compile(cl_program p, const char* options) {
    return clCompileProgram(p, 1, &device, options, 0, nullptr, nullptr, nullptr, nullptr);
  }
  cl_int build(cl_program p, const char* options) {
    return clBuildProgram(p, 1, &device, options, nullptr, nullptr);
  }
  cl_program link(std::vector<cl_program> inputs, const char* options, cl_int* err) {
    return clLinkProgram(context, 1, &device, options, static_cast<cl_uint>(inputs.size()),
                         inputs.data(), nullptr, nullptr, err);
  }

  // A compiled object from source; the test fails if it does not compile.
  Bytes object(const std::string& text) {
    cl_program p = source(text);
    EXPECT_EQ(compile(p, ""), CL_SUCCESS) << log(p);
    Bytes b = bytes(p);
    clReleaseProgram(p);
    return b;
  }

  cl_platform_id platform = nullptr;
  cl_device_id device = nullptr;
  cl_context context = nullptr;
};

// Sets or removes an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      had_ = true;
      old_ = old;
    }
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

// Fields of the binary container's header.
inline std::uint32_t header_word(const Bytes& b, size_t offset) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | b.at(offset + i);
  return v;
}
constexpr size_t kKindOffset = 12;
constexpr size_t kTargetOffset = 16;
constexpr size_t kHeaderSize = 48;
constexpr size_t kNativeLengthOffset = 40;

}  // namespace emu_test
