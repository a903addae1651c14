// A client with a command queue and helpers to build and run kernels.
#pragma once

#include "emu_client.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

namespace emu_test {

class Device : public Client {
 protected:
  void SetUp() override {
    Client::SetUp();
    if (HasFatalFailure()) return;
    cl_int err = CL_SUCCESS;
    queue = clCreateCommandQueue(context, device, CL_QUEUE_PROFILING_ENABLE, &err);
    ASSERT_EQ(err, CL_SUCCESS);
  }
  void TearDown() override {
    for (cl_kernel k : kernels_) clReleaseKernel(k);
    for (cl_program p : programs_) clReleaseProgram(p);
    for (cl_mem m : buffers_) clReleaseMemObject(m);
    if (queue) {
      EXPECT_EQ(clReleaseCommandQueue(queue), CL_SUCCESS);
    }
    Client::TearDown();
  }

  // A kernel of a program built from `text`; released at the end.
  cl_kernel kernel(const std::string& text, const char* name, const char* options = "") {
    cl_program p = source(text);
    programs_.push_back(p);
    EXPECT_EQ(build(p, options), CL_SUCCESS) << log(p);
    cl_int err = CL_SUCCESS;
    cl_kernel k = clCreateKernel(p, name, &err);
    EXPECT_EQ(err, CL_SUCCESS) << log(p);
    if (k) kernels_.push_back(k);
    return k;
  }

  // The instruction sets a test builds its kernels for: the host's best
  // (null) and AVX (tavik-avx), left out with a printed reason where this
  // processor lacks it.
  static std::vector<const char*> targets() {
    std::vector<const char*> t = {nullptr};
    if (__builtin_cpu_supports("avx"))
      t.push_back("tavik-avx");
    else
      std::printf("skipped for tavik-avx: this processor lacks AVX\n");
    return t;
  }

  // A program built from `text` for `arch`, one of targets().
  cl_program build_for(const char* arch, const std::string& text) {
    ScopedEnv env("CL_CONFIG_CPU_TARGET_ARCH", arch);
    cl_program p = source(text);
    EXPECT_EQ(build(p, ""), CL_SUCCESS) << log(p);
    return p;
  }

  cl_mem buffer(size_t size, const void* data = nullptr, cl_mem_flags flags = CL_MEM_READ_WRITE) {
    cl_int err = CL_SUCCESS;
    cl_mem m = clCreateBuffer(context, flags | (data ? CL_MEM_COPY_HOST_PTR : 0), size,
                              const_cast<void*>(data), &err);
    EXPECT_EQ(err, CL_SUCCESS);
    if (m) buffers_.push_back(m);
    return m;
  }

  template <typename T>
  std::vector<T> read(cl_mem m, size_t count) {
    std::vector<T> out(count);
    EXPECT_EQ(clEnqueueReadBuffer(queue, m, CL_TRUE, 0, count * sizeof(T), out.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
    return out;
  }

  template <typename T>
  void arg(cl_kernel k, cl_uint i, const T& v) {
    ASSERT_EQ(clSetKernelArg(k, i, sizeof v, &v), CL_SUCCESS) << "argument " << i;
  }

  // Sets the kernel's arguments 0, 1, ... to `values`, in order.
  template <typename... T>
  void args(cl_kernel k, const T&... values) {
    cl_uint i = 0;
    (arg(k, i++, values), ...);
  }

  cl_int run(cl_kernel k, cl_uint dims, const size_t* global, const size_t* local = nullptr,
             const size_t* offset = nullptr) {
    cl_int rc = clEnqueueNDRangeKernel(queue, k, dims, offset, global, local, 0, nullptr, nullptr);
    if (rc == CL_SUCCESS) rc = clFinish(queue);
    return rc;
  }

  cl_command_queue queue = nullptr;

 private:
  std::vector<cl_kernel> kernels_;
  std::vector<cl_program> programs_;
  std::vector<cl_mem> buffers_;
};

inline void CL_CALLBACK keep_notification(const char* text, const void*, size_t, void* data) {
  static_cast<std::vector<std::string>*>(data)->push_back(text);
}

// A device whose context keeps its notifications in `notes`.
class Notified : public Device {
 protected:
  void SetUp() override {
    Device::SetUp();
    if (HasFatalFailure()) return;
    clReleaseCommandQueue(queue);
    clReleaseContext(context);
    cl_int err = CL_SUCCESS;
    context = clCreateContext(nullptr, 1, &device, keep_notification, &notes, &err);
    ASSERT_EQ(err, CL_SUCCESS);
    queue = clCreateCommandQueue(context, device, 0, &err);
    ASSERT_EQ(err, CL_SUCCESS);
  }
  std::vector<std::string> notes;
};

// What `call` prints on standard error (through a file, so that the
// runtime's own writes to descriptor 2 are caught too).
inline std::string stderr_of(const std::function<void()>& call) {
  char path[] = "/tmp/emu-stderr-XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  std::fflush(stderr);
  const int saved = dup(2);
  dup2(fd, 2);
  call();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(fd);
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  unlink(path);
  return text.str();
}

inline cl_int status(cl_event e) {
  cl_int s = 1234;
  EXPECT_EQ(clGetEventInfo(e, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof s, &s, nullptr), CL_SUCCESS);
  return s;
}

}  // namespace emu_test
