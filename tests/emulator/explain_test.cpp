// Failed calls explained: in the checking mode each failed call prints one
// line saying why, on standard error and through the context's callback,
// and two kinds of host usage give warnings. ctest runs this executable
// twice, with ORVEL_EMU_CHECK=1 and =0; without the mode nothing is printed.
#include "device_client.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <unistd.h>

namespace emu_test {
namespace {

bool checking() {
  const char* v = std::getenv("ORVEL_EMU_CHECK");
  return v && std::string(v) == "1";
}

const char kScale[] =
    "kernel void scale(global const float* in, global float* out, float factor) {\n"
    "  size_t i = get_global_id(0); out[i] = in[i] * factor; }\n";

class Explained : public Notified {
 protected:
  void SetUp() override {
    Notified::SetUp();
    if (HasFatalFailure()) return;
    k = kernel(kScale, "scale", "-cl-kernel-arg-info -g");
    ASSERT_TRUE(k);
    in = buffer(4096, std::vector<float>(1024, 1.0f).data());
    out = buffer(4096, std::vector<float>(1024, 0.0f).data());
  }

  // What `call` prints on standard error.
  std::string printed(const std::function<void()>& call) { return stderr_of(call); }

  static std::string hex(const void* p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
  }

  cl_kernel k = nullptr;
  cl_mem in = nullptr, out = nullptr;
};

struct Misuse {
  const char* name;
  cl_int error;
  const char* line;   // after "orvel-emu: "
  bool has_context;   // the line reaches the callback too
  std::function<cl_int(cl_context, cl_command_queue, cl_kernel, cl_mem, std::vector<std::string>*)> call;
};

const size_t kGlobal = 1000, kLocal = 64, kOne = 1;

const Misuse kMisuses[] = {
    {"GlobalNotAMultipleOfLocal", CL_INVALID_WORK_GROUP_SIZE,
     "clEnqueueNDRangeKernel: global size 1000 is not a multiple of local size 64 in dimension 0", true,
     [](cl_context, cl_command_queue q, cl_kernel k, cl_mem, std::vector<std::string>*) {
       return clEnqueueNDRangeKernel(q, k, 1, nullptr, &kGlobal, &kLocal, 0, nullptr, nullptr);
     }},
    {"ArgumentNeverSet", CL_INVALID_KERNEL_ARGS,
     "clEnqueueNDRangeKernel: argument 1 ('out') of kernel 'scale' was never set", true,
     [](cl_context, cl_command_queue q, cl_kernel k, cl_mem, std::vector<std::string>*) {
       return clEnqueueNDRangeKernel(q, k, 1, nullptr, &kOne, &kOne, 0, nullptr, nullptr);
     }},
    {"ArgumentIndexOutOfRange", CL_INVALID_ARG_INDEX,
     "clSetKernelArg: argument index 5 is out of range: kernel 'scale' has 3 arguments", true,
     [](cl_context, cl_command_queue, cl_kernel k, cl_mem, std::vector<std::string>*) {
       const float f = 2;
       return clSetKernelArg(k, 5, sizeof f, &f);
     }},
    {"ArgumentOfTheWrongSize", CL_INVALID_ARG_SIZE,
     "clSetKernelArg: argument 2 ('factor') of kernel 'scale' is float: arg_size must be 4, not 8", true,
     [](cl_context, cl_command_queue, cl_kernel k, cl_mem, std::vector<std::string>*) {
       const double d = 2;
       return clSetKernelArg(k, 2, sizeof d, &d);
     }},
    {"NoKernelOfThatName", CL_INVALID_KERNEL_NAME,
     "clCreateKernel: no kernel named 'scal' in the program; its kernels: 'scale'", true,
     [](cl_context, cl_command_queue, cl_kernel k, cl_mem, std::vector<std::string>*) {
       cl_program p = nullptr;
       clGetKernelInfo(k, CL_KERNEL_PROGRAM, sizeof p, &p, nullptr);
       cl_int err = CL_SUCCESS;
       cl_kernel none = clCreateKernel(p, "scal", &err);
       return none ? CL_SUCCESS : err;
     }},
    {"BufferWithoutItsHostPointer", CL_INVALID_HOST_PTR,
     "clCreateBuffer: host_ptr is null, but the flags ask for CL_MEM_USE_HOST_PTR or CL_MEM_COPY_HOST_PTR", true,
     [](cl_context c, cl_command_queue, cl_kernel, cl_mem, std::vector<std::string>*) {
       cl_int err = CL_SUCCESS;
       cl_mem m = clCreateBuffer(c, CL_MEM_COPY_HOST_PTR, 64, nullptr, &err);
       return m ? CL_SUCCESS : err;
     }},
    {"WaitListWithoutEvents", CL_INVALID_EVENT_WAIT_LIST,
     "clEnqueueMarkerWithWaitList: num_events_in_wait_list is 2, but event_wait_list is null", true,
     [](cl_context, cl_command_queue q, cl_kernel, cl_mem, std::vector<std::string>*) {
       return clEnqueueMarkerWithWaitList(q, 2, nullptr, nullptr);
     }},
    {"QueryAnswerTooLarge", CL_INVALID_VALUE,
     "clGetMemObjectInfo: param_value_size is 4 bytes; the answer needs 8", true,
     [](cl_context, cl_command_queue, cl_kernel, cl_mem m, std::vector<std::string>*) {
       cl_uint small = 0;
       return clGetMemObjectInfo(m, CL_MEM_SIZE, sizeof small, &small, nullptr);
     }},
    {"BuildFailed", CL_BUILD_PROGRAM_FAILURE,
     "clBuildProgram: the build failed: <source>:1:28: error: use of undeclared identifier 'x' (see the build log)",
     true,
     [](cl_context c, cl_command_queue, cl_kernel, cl_mem, std::vector<std::string>*) {
       const char* text = "kernel void k() { int y = x; }";
       cl_program p = clCreateProgramWithSource(c, 1, &text, nullptr, nullptr);
       const cl_int rc = clBuildProgram(p, 0, nullptr, "", nullptr, nullptr);
       clReleaseProgram(p);
       return rc;
     }},
    {"NullHandle", CL_INVALID_MEM_OBJECT, "clReleaseMemObject: the memory object is null", false,
     [](cl_context, cl_command_queue, cl_kernel, cl_mem, std::vector<std::string>*) {
       return clReleaseMemObject(nullptr);
     }},
    // A context being created reports to its own callback.
    {"ContextProperty", CL_INVALID_PROPERTY,
     "clCreateContext: property 0x1234 is not CL_CONTEXT_PLATFORM, the one the platform knows", true,
     [](cl_context c, cl_command_queue, cl_kernel, cl_mem, std::vector<std::string>* notes) {
       cl_device_id d = nullptr;
       clGetContextInfo(c, CL_CONTEXT_DEVICES, sizeof d, &d, nullptr);
       const cl_context_properties props[] = {0x1234, 0, 0};
       cl_int err = CL_SUCCESS;
       cl_context made = clCreateContext(props, 1, &d, keep_notification, notes, &err);
       return made ? CL_SUCCESS : err;
     }},
};

class Misuses : public Explained, public ::testing::WithParamInterface<Misuse> {};

TEST_P(Misuses, AreExplained) {
  const Misuse& m = GetParam();
  cl_int rc = CL_SUCCESS;
  const std::string text = printed([&] { rc = m.call(context, queue, k, in, &notes); });
  EXPECT_EQ(rc, m.error);
  if (!checking()) {
    EXPECT_EQ(text, "");
    EXPECT_TRUE(notes.empty());
    return;
  }
  EXPECT_EQ(text, std::string("orvel-emu: ") + m.line + "\n");
  if (m.has_context) {
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], m.line);
  } else {
    EXPECT_TRUE(notes.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Misuses, ::testing::ValuesIn(kMisuses),
                         [](const ::testing::TestParamInfo<Misuse>& i) { return std::string(i.param.name); });

// A buffer nothing wrote, read back: one warning, however often it is read;
// a written one gives none.
TEST_F(Explained, ReadingABufferNoCommandWroteWarnsOnce) {
  cl_mem blank = buffer(4096);
  cl_mem filled = buffer(4096);
  const float zero = 0;
  ASSERT_EQ(clEnqueueFillBuffer(queue, filled, &zero, sizeof zero, 0, 4096, 0, nullptr, nullptr), CL_SUCCESS);
  std::vector<float> host(1024);
  const std::string text = printed([&] {
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(clEnqueueReadBuffer(queue, blank, CL_TRUE, 0, 4096, host.data(), 0, nullptr, nullptr), CL_SUCCESS);
    EXPECT_EQ(clEnqueueReadBuffer(queue, filled, CL_TRUE, 0, 4096, host.data(), 0, nullptr, nullptr), CL_SUCCESS);
    EXPECT_EQ(clEnqueueReadBuffer(queue, in, CL_TRUE, 0, 4096, host.data(), 0, nullptr, nullptr), CL_SUCCESS);
  });
  if (!checking()) {
    EXPECT_EQ(text, "");
    return;
  }
  const std::string line =
      "warning: clEnqueueReadBuffer: buffer " + hex(blank) + " (4096 bytes) is read but no command wrote it";
  EXPECT_EQ(text, "orvel-emu: " + line + "\n");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], line);
}

// A kernel launched while one of its buffers is mapped for writing: a
// warning, once; mapped for reading, or unmapped, none.
TEST_F(Explained, LaunchingOnABufferMappedForWritingWarns) {
  arg(k, 0, in);
  arg(k, 1, out);
  arg(k, 2, 2.0f);
  const size_t global = 1024;
  cl_int err = CL_SUCCESS;
  void* read_map = clEnqueueMapBuffer(queue, out, CL_TRUE, CL_MAP_READ, 0, 4096, 0, nullptr, nullptr, &err);
  ASSERT_EQ(err, CL_SUCCESS);
  void* write_map = clEnqueueMapBuffer(queue, in, CL_TRUE, CL_MAP_WRITE, 0, 4096, 0, nullptr, nullptr, &err);
  ASSERT_EQ(err, CL_SUCCESS);
  const std::string text = printed([&] {
    EXPECT_EQ(run(k, 1, &global), CL_SUCCESS);
    EXPECT_EQ(run(k, 1, &global), CL_SUCCESS);
    EXPECT_EQ(clEnqueueUnmapMemObject(queue, in, write_map, 0, nullptr, nullptr), CL_SUCCESS);
    EXPECT_EQ(clEnqueueUnmapMemObject(queue, out, read_map, 0, nullptr, nullptr), CL_SUCCESS);
    EXPECT_EQ(run(k, 1, &global), CL_SUCCESS);
  });
  if (!checking()) {
    EXPECT_EQ(text, "");
    return;
  }
  const std::string line = "warning: clEnqueueNDRangeKernel: buffer " + hex(in) +
                           " (4096 bytes), argument 0 ('in') of kernel 'scale', is mapped for writing";
  EXPECT_EQ(text, "orvel-emu: " + line + "\n");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], line);
}

}  // namespace
}  // namespace emu_test
