// Many threads building programs on the emulation platform at once, each in
// its own context: compile, link, build, failing builds, SPIR-V modules and
// binaries loaded back. Every outcome (status, log, binary bytes, kernel
// names) must equal the one the same job gives on one thread, so nothing of
// one build leaks into another; in every round each job runs on two threads
// while the others run too. Threads also build and query one shared program.
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>
#include <CL/cl_ext.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "run_together.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 6;

using Bytes = std::vector<unsigned char>;

struct Emulation {
  cl_platform_id platform = nullptr;
  cl_device_id device = nullptr;
  clCreateProgramWithILKHR_fn create_with_il = nullptr;
};

// The emulation platform and its device, found through the loader once.
const Emulation& emulation() {
  static const Emulation found = [] {
    Emulation e;
    cl_platform_id ids[10];
    cl_uint n = 0;
    if (clGetPlatformIDs(10, ids, &n) != CL_SUCCESS) return e;
    for (cl_uint i = 0; i < n && i < 10; ++i) {
      char name[256] = {};
      if (clGetPlatformInfo(ids[i], CL_PLATFORM_NAME, sizeof name, name, nullptr) == CL_SUCCESS &&
          std::string(name).rfind("Orvel(R) FPGA Emulation Platform", 0) == 0 &&
          clGetDeviceIDs(ids[i], CL_DEVICE_TYPE_ACCELERATOR, 1, &e.device, nullptr) == CL_SUCCESS) {
        e.platform = ids[i];
        e.create_with_il = reinterpret_cast<clCreateProgramWithILKHR_fn>(
            clGetExtensionFunctionAddressForPlatform(ids[i], "clCreateProgramWithILKHR"));
        return e;
      }
    }
    return e;
  }();
  return found;
}

const std::string& spirv_module() {
  static const std::string module = [] {
    std::ifstream in(EMU_THREADS_SPIRV, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  return module;
}

std::string log_of(cl_program p, cl_device_id d) {
  size_t size = 0;
  if (clGetProgramBuildInfo(p, d, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size) != CL_SUCCESS) return "<none>";
  std::string text(size, '\0');
  clGetProgramBuildInfo(p, d, CL_PROGRAM_BUILD_LOG, size, &text[0], nullptr);
  return text.c_str();
}

Bytes binary_of(cl_program p) {
  size_t size = 0;
  if (clGetProgramInfo(p, CL_PROGRAM_BINARY_SIZES, sizeof size, &size, nullptr) != CL_SUCCESS) return {};
  Bytes out(size);
  unsigned char* ptr = out.data();
  if (size && clGetProgramInfo(p, CL_PROGRAM_BINARIES, sizeof ptr, &ptr, nullptr) != CL_SUCCESS) return {};
  return out;
}

std::string kernels_of(cl_program p) {
  char names[256] = {};
  const cl_int rc = clGetProgramInfo(p, CL_PROGRAM_KERNEL_NAMES, sizeof names, names, nullptr);
  return rc == CL_SUCCESS ? names : "<" + std::to_string(rc) + ">";
}

// What one step left behind.
struct Outcome {
  cl_int status = 1;
  std::string log;
  Bytes binary;
  std::string kernels;
  bool operator==(const Outcome& o) const {
    return status == o.status && log == o.log && binary == o.binary && kernels == o.kernels;
  }
};

Outcome outcome(cl_int status, cl_program p, cl_device_id d) {
  if (!p) return {status, "<no program>", {}, {}};
  return {status, log_of(p, d), binary_of(p), kernels_of(p)};
}

// One job: a sequence of steps in a context of its own; the outcome of
// every step, in order.
struct Job {
  const char* name;
  std::vector<Outcome> (*run)(cl_context, cl_device_id);
};

cl_program from_source(cl_context c, const char* text) {
  cl_int err = CL_SUCCESS;
  cl_program p = clCreateProgramWithSource(c, 1, &text, nullptr, &err);
  return err == CL_SUCCESS ? p : nullptr;
}

cl_program from_binary(cl_context c, cl_device_id d, const Bytes& b, cl_int* err) {
  const unsigned char* data = b.data();
  const size_t size = b.size();
  cl_int status = CL_SUCCESS;
  return clCreateProgramWithBinary(c, 1, &d, &size, &data, &status, err);
}

const char kKernels[] =
    "kernel void fill(global int* a) { a[get_global_id(0)] = N; }\n"
    "kernel void root(global float* a) { a[0] = sqrt(a[1]); }\n";
const char kHelper[] = "int twice(int x) { return 2 * x; }\n";
const char kCaller[] =
    "int twice(int x);\n"
    "kernel void use(global int* a) { a[0] = twice(a[1]); }\n";
const char kBroken[] = "kernel void k(global int* a) {\n  a[0] = 1\n}\n";

// Build from source with a define, then load the executable back.
std::vector<Outcome> build_and_reload(cl_context c, cl_device_id d) {
  std::vector<Outcome> out;
  cl_program p = from_source(c, kKernels);
  out.push_back(outcome(clBuildProgram(p, 1, &d, "-D N=7 -cl-mad-enable", nullptr, nullptr), p, d));
  cl_int err = CL_SUCCESS;
  cl_program back = from_binary(c, d, out.back().binary, &err);
  out.push_back(outcome(err, back, d));
  for (cl_program q : {p, back})
    if (q) clReleaseProgram(q);
  return out;
}

// Compile two sources, link them into a library and into an executable.
std::vector<Outcome> compile_and_link(cl_context c, cl_device_id d) {
  std::vector<Outcome> out;
  cl_program a = from_source(c, kHelper);
  cl_program b = from_source(c, kCaller);
  out.push_back(outcome(clCompileProgram(a, 1, &d, "-cl-std=CL1.2", 0, nullptr, nullptr, nullptr, nullptr), a, d));
  out.push_back(outcome(clCompileProgram(b, 1, &d, nullptr, 0, nullptr, nullptr, nullptr, nullptr), b, d));
  cl_int err = CL_SUCCESS;
  cl_program lib = clLinkProgram(c, 1, &d, "-create-library", 1, &a, nullptr, nullptr, &err);
  out.push_back(outcome(err, lib, d));
  cl_program inputs[2] = {b, lib};
  cl_program exe = clLinkProgram(c, 1, &d, nullptr, 2, inputs, nullptr, nullptr, &err);
  out.push_back(outcome(err, exe, d));
  // Linked without the helper, the executable must fail.
  cl_program alone = clLinkProgram(c, 1, &d, nullptr, 1, &b, nullptr, nullptr, &err);
  out.push_back(outcome(err, alone, d));
  for (cl_program q : {a, b, lib, exe, alone})
    if (q) clReleaseProgram(q);
  return out;
}

// Failures: a syntax error, an unknown option, a damaged binary.
std::vector<Outcome> failures(cl_context c, cl_device_id d) {
  std::vector<Outcome> out;
  cl_program p = from_source(c, kBroken);
  out.push_back(outcome(clCompileProgram(p, 1, &d, nullptr, 0, nullptr, nullptr, nullptr, nullptr), p, d));
  out.push_back(outcome(clBuildProgram(p, 1, &d, "-cl-no-such-option", nullptr, nullptr), p, d));
  clReleaseProgram(p);
  Bytes garbage(64, 0x5a);
  cl_int err = CL_SUCCESS;
  cl_program g = from_binary(c, d, garbage, &err);
  out.push_back(outcome(err, g, d));
  if (g) clReleaseProgram(g);
  return out;
}

// A SPIR-V module (translated in the helper process) built, and cut short.
std::vector<Outcome> spirv(cl_context c, cl_device_id d) {
  std::vector<Outcome> out;
  const std::string& module = spirv_module();
  cl_int err = CL_SUCCESS;
  cl_program p = emulation().create_with_il(c, module.data(), module.size(), &err);
  out.push_back({err, {}, {}, {}});
  if (p) {
    out.push_back(outcome(clBuildProgram(p, 1, &d, nullptr, nullptr, nullptr), p, d));
    clReleaseProgram(p);
  }
  cl_program cut = emulation().create_with_il(c, module.data(), module.size() / 8 * 4, &err);
  out.push_back({err, cut ? "<program>" : "", {}, {}});
  if (cut) clReleaseProgram(cut);
  return out;
}

const Job kJobs[] = {
    {"build_and_reload", build_and_reload},
    {"compile_and_link", compile_and_link},
    {"failures", failures},
    {"spirv", spirv},
};
constexpr int kJobCount = sizeof kJobs / sizeof kJobs[0];

std::vector<Outcome> run_job(const Job& job, cl_device_id d) {
  cl_int err = CL_SUCCESS;
  cl_context c = clCreateContext(nullptr, 1, &d, nullptr, nullptr, &err);
  if (err != CL_SUCCESS) return {Outcome{err, "<no context>", {}, {}}};
  std::vector<Outcome> out = job.run(c, d);
  clReleaseContext(c);
  return out;
}

class EmulatorThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(std::getenv("CL_CONFIG_CPU_TARGET_ARCH"), nullptr) << "the tests need the host default";
    device = emulation().device;
    ASSERT_NE(device, nullptr) << "emulation platform not found; is OCL_ICD_VENDORS set?";
    ASSERT_NE(emulation().create_with_il, nullptr);
    ASSERT_GT(spirv_module().size(), 20u) << EMU_THREADS_SPIRV;
  }
  cl_device_id device = nullptr;
};

TEST_F(EmulatorThreads, ConcurrentJobsGiveTheSingleThreadOutcomes) {
  std::vector<std::vector<Outcome>> expected;
  for (const Job& job : kJobs) expected.push_back(run_job(job, device));
  // The jobs do what they should on one thread.
  ASSERT_EQ(expected[0][0].status, CL_SUCCESS) << expected[0][0].log;
  EXPECT_EQ(expected[0][0].kernels, "fill;root");
  ASSERT_EQ(expected[0][1].status, CL_SUCCESS);
  EXPECT_EQ(expected[0][1].binary, expected[0][0].binary);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(expected[1][i].status, CL_SUCCESS) << i << expected[1][i].log;
  EXPECT_EQ(expected[1][3].kernels, "use");
  EXPECT_EQ(expected[1][4].status, CL_LINK_PROGRAM_FAILURE);
  EXPECT_NE(expected[1][4].log.find("undefined function 'twice"), std::string::npos) << expected[1][4].log;
  EXPECT_EQ(expected[2][0].status, CL_COMPILE_PROGRAM_FAILURE);
  EXPECT_NE(expected[2][0].log.find("program.cl:2:11: error: expected ';'"), std::string::npos);
  EXPECT_EQ(expected[2][1].status, CL_INVALID_BUILD_OPTIONS);
  EXPECT_NE(expected[2][1].log.find("'-cl-no-such-option'"), std::string::npos);
  EXPECT_EQ(expected[2][2].status, CL_INVALID_BINARY);
  ASSERT_EQ(expected[3][0].status, CL_SUCCESS);
  ASSERT_EQ(expected[3][1].status, CL_SUCCESS) << expected[3][1].log;
  EXPECT_EQ(expected[3][1].kernels, "saxpy");
  EXPECT_EQ(expected[3][2].status, CL_INVALID_VALUE);

  std::vector<std::vector<std::vector<Outcome>>> got(kThreads);
  vekra_test::run_together(kThreads, [&](int t) {
    for (int r = 0; r < kRounds; ++r) got[t].push_back(run_job(kJobs[(t + r) % kJobCount], device));
  });
  for (int t = 0; t < kThreads; ++t)
    for (int r = 0; r < kRounds; ++r) {
      const int j = (t + r) % kJobCount;
      ASSERT_EQ(got[t][r].size(), expected[j].size()) << kJobs[j].name;
      for (size_t s = 0; s < expected[j].size(); ++s)
        EXPECT_TRUE(got[t][r][s] == expected[j][s])
            << "thread " << t << " round " << r << " job " << kJobs[j].name << " step " << s
            << "\nstatus " << got[t][r][s].status << " log:\n" << got[t][r][s].log;
    }
}

// One program, built by every thread at once while others read its binary,
// log and kernels: each build succeeds and every read sees a whole result.
TEST_F(EmulatorThreads, OneProgramBuiltAndQueriedByManyThreads) {
  cl_int err = CL_SUCCESS;
  cl_context c = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
  ASSERT_EQ(err, CL_SUCCESS);
  cl_program p = from_source(c, kKernels);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(clBuildProgram(p, 1, &device, "-D N=3", nullptr, nullptr), CL_SUCCESS) << log_of(p, device);
  const Outcome reference = outcome(CL_SUCCESS, p, device);

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        if (t % 2 == 0) {
          if (clBuildProgram(p, 1, &device, "-D N=3", nullptr, nullptr) != CL_SUCCESS) failures.fetch_add(1);
        } else {
          const Outcome now = outcome(CL_SUCCESS, p, device);
          if (!(now == reference)) failures.fetch_add(1);
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(outcome(CL_SUCCESS, p, device) == reference);
  clReleaseProgram(p);
  clReleaseContext(c);
}

// A program of many kernels, just built, its code still in the making: every
// thread creates its own kernel at once while others read the binary and
// the log. All wait for the one code; the binary is the same as when
// nothing raced for it.
TEST_F(EmulatorThreads, KernelsOfAJustBuiltProgramCreatedByManyThreads) {
  cl_int err = CL_SUCCESS;
  cl_context c = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
  ASSERT_EQ(err, CL_SUCCESS);
  std::string text;
  for (int i = 0; i < kThreads; ++i)
    text += "kernel void k" + std::to_string(i) + "(global int* a) { a[get_global_id(0)] = " +
            std::to_string(i) + "; }\n";
  setenv("ORVEL_EMU_CACHE", "0", 1);  // every build makes its code
  cl_program p = from_source(c, text.c_str());
  ASSERT_EQ(clBuildProgram(p, 1, &device, nullptr, nullptr, nullptr), CL_SUCCESS);
  const Outcome reference = outcome(CL_SUCCESS, p, device);
  clReleaseProgram(p);
  for (int r = 0; r < 3; ++r) {
    p = from_source(c, text.c_str());
    ASSERT_EQ(clBuildProgram(p, 1, &device, nullptr, nullptr, nullptr), CL_SUCCESS);
    std::atomic<int> failures{0};
    vekra_test::run_together(kThreads, [&](int t) {
      if (t % 3 == 2) {
        if (!(outcome(CL_SUCCESS, p, device) == reference)) failures.fetch_add(1);
        return;
      }
      cl_int e = CL_SUCCESS;
      cl_kernel k = clCreateKernel(p, ("k" + std::to_string(t)).c_str(), &e);
      if (e != CL_SUCCESS) failures.fetch_add(1);
      if (k) clReleaseKernel(k);
    });
    EXPECT_EQ(failures.load(), 0) << "round " << r;
    clReleaseProgram(p);
  }
  unsetenv("ORVEL_EMU_CACHE");
  clReleaseContext(c);
}

// Queues of one context used from several threads at once: each thread
// writes, runs a kernel over many work-groups (on the shared thread pool) and
// reads back on its own queue, and waits for the kernel of its neighbour's
// queue, gated by a user event another thread opens.
TEST_F(EmulatorThreads, QueuesKernelsAndEventsFromManyThreads) {
  cl_int err = CL_SUCCESS;
  cl_context c = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
  ASSERT_EQ(err, CL_SUCCESS);
  cl_program p = from_source(c, "kernel void twice(global const int* in, global int* out, int add) {\n"
                                "  size_t i = get_global_id(0); out[i] = 2 * in[i] + add; }\n");
  ASSERT_EQ(clBuildProgram(p, 1, &device, "", nullptr, nullptr), CL_SUCCESS) << log_of(p, device);
  constexpr int kQueues = 4;
  constexpr size_t kItems = 1 << 14;
  cl_command_queue queues[kQueues];
  cl_mem in[kQueues], out[kQueues];
  cl_event ran[kQueues] = {};
  for (int t = 0; t < kQueues; ++t) {
    queues[t] = clCreateCommandQueue(c, device, 0, &err);
    in[t] = clCreateBuffer(c, CL_MEM_READ_WRITE, kItems * 4, nullptr, &err);
    out[t] = clCreateBuffer(c, CL_MEM_READ_WRITE, kItems * 4, nullptr, &err);
  }
  cl_event gate = clCreateUserEvent(c, &err);
  std::atomic<int> failures{0};
  std::atomic<int> enqueued{0};
  vekra_test::run_together(kQueues + 1, [&](int t) {
    if (t == kQueues) {  // opens the gate once every queue has its kernel queued
      while (enqueued.load() < kQueues) std::this_thread::yield();
      clSetUserEventStatus(gate, CL_COMPLETE);
      return;
    }
    cl_int kernel_err = CL_SUCCESS;
    cl_kernel k = clCreateKernel(p, "twice", &kernel_err);
    std::vector<int> host(kItems), back(kItems);
    for (size_t i = 0; i < kItems; ++i) host[i] = int(i) + t;
    const int add = t;
    cl_event written = nullptr;
    bool ok = kernel_err == CL_SUCCESS &&
              clEnqueueWriteBuffer(queues[t], in[t], CL_FALSE, 0, kItems * 4, host.data(), 1, &gate, &written) ==
              CL_SUCCESS;
    ok = ok && clSetKernelArg(k, 0, sizeof(cl_mem), &in[t]) == CL_SUCCESS &&
         clSetKernelArg(k, 1, sizeof(cl_mem), &out[t]) == CL_SUCCESS &&
         clSetKernelArg(k, 2, sizeof add, &add) == CL_SUCCESS;
    const size_t global = kItems, local = 16;
    ok = ok && clEnqueueNDRangeKernel(queues[t], k, 1, nullptr, &global, &local, 1, &written, &ran[t]) == CL_SUCCESS;
    enqueued.fetch_add(1);
    while (enqueued.load() < kQueues) std::this_thread::yield();
    cl_event neighbour = ran[(t + 1) % kQueues];
    ok = ok && clEnqueueReadBuffer(queues[t], out[t], CL_TRUE, 0, kItems * 4, back.data(), 1, &neighbour,
                                   nullptr) == CL_SUCCESS;
    for (size_t i = 0; ok && i < kItems; ++i) ok = back[i] == 2 * host[i] + add;
    if (!ok) failures.fetch_add(1);
    clReleaseEvent(written);
    clReleaseKernel(k);
  });
  EXPECT_EQ(failures.load(), 0);
  for (int t = 0; t < kQueues; ++t) {
    EXPECT_EQ(clFinish(queues[t]), CL_SUCCESS);
    clReleaseEvent(ran[t]);
    clReleaseMemObject(in[t]);
    clReleaseMemObject(out[t]);
    clReleaseCommandQueue(queues[t]);
  }
  clReleaseEvent(gate);
  clReleaseProgram(p);
  clReleaseContext(c);
}

// Builds and SPIR-V programs from many threads at once (56 of each) leave
// nothing behind in TMPDIR.
TEST_F(EmulatorThreads, ParallelBuildsLeaveNothingInTmpdir) {
  char dir[] = "/tmp/emu-tmpdir-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  setenv("TMPDIR", dir, 1);
  std::atomic<int> failures{0};
  vekra_test::run_together(kThreads, [&](int) {
    for (int r = 0; r < 7; ++r)
      for (int j : {0, 3})
        if (run_job(kJobs[j], device)[0].status != CL_SUCCESS) failures.fetch_add(1);
  });
  unsetenv("TMPDIR");
  EXPECT_EQ(failures.load(), 0);
  std::vector<std::string> left;
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") left.push_back(e->d_name);
    closedir(d);
  }
  EXPECT_TRUE(left.empty()) << left.size() << " files left, the first " << left[0];
  for (const std::string& f : left) unlink((std::string(dir) + "/" + f).c_str());
  rmdir(dir);
}

}  // namespace
