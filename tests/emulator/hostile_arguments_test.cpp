// Hostile arguments through the loader: sizes, offsets, pitches and origins
// that wrap, __local sizes past the device, pointers no map returned, a
// buffer for an image, misaligned host memory, printf without end, waits for
// the queue from its own callbacks. Every refusal is an error code with a
// reason on the context's callback; nothing crashes, hangs or touches memory
// outside what the call names.
#include "device_client.h"

#include <algorithm>
#include <array>
#include <functional>
#include <mutex>

namespace emu_test {
namespace {

constexpr size_t kTop = SIZE_MAX;  // the last address, the base of wrapping values

// The context keeps what its callback was told.
class Hostile : public Device {
 protected:
  void SetUp() override {
    Client::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(clReleaseContext(context), CL_SUCCESS);
    cl_int err = CL_SUCCESS;
    context = clCreateContext(nullptr, 1, &device, note, &notes, &err);
    ASSERT_EQ(err, CL_SUCCESS);
    queue = clCreateCommandQueue(context, device, 0, &err);
    ASSERT_EQ(err, CL_SUCCESS);
  }

  struct Notes {
    std::mutex lock;
    std::vector<std::string> texts;
  } notes;
  static void CL_CALLBACK note(const char* text, const void*, size_t, void* data) {
    auto* n = static_cast<Notes*>(data);
    std::lock_guard<std::mutex> g(n->lock);
    n->texts.push_back(text);
  }
  // The reasons given since the last call.
  std::vector<std::string> told() {
    std::vector<std::string> out;
    std::lock_guard<std::mutex> g(notes.lock);
    out.swap(notes.texts);
    return out;
  }
};

// Transfers of every kind on a 1 KiB sub-buffer in the middle of a 4 KiB
// parent: the refused ones wrap or end past the sub-buffer; the parent
// outside the sub-buffer keeps its bytes whatever is asked.
TEST_F(Hostile, TransferExtentsNeverWrapOutOfTheirBuffer) {
  std::vector<unsigned char> pattern(4096);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<unsigned char>(i * 13 + 1);
  cl_mem parent = buffer(4096, pattern.data());
  const cl_buffer_region region = {1024, 1024};
  cl_int err = 0;
  cl_mem sub = clCreateSubBuffer(parent, CL_MEM_READ_WRITE, CL_BUFFER_CREATE_TYPE_REGION, &region, &err);
  ASSERT_EQ(err, CL_SUCCESS);
  cl_mem other = buffer(4096);
  std::vector<unsigned char> host(4096, 0xee);
  unsigned char* h = host.data() + 2048;  // room on both sides
  const size_t near_end = kTop - reinterpret_cast<uintptr_t>(h);  // h + near_end is the last address

  struct Case {
    const char* what;
    cl_int want;
    std::function<cl_int()> call;
  };
  auto write_rect = [&](std::array<size_t, 3> bo, std::array<size_t, 3> ho, std::array<size_t, 3> r, size_t br,
                        size_t bs, size_t hr, size_t hs) {
    return clEnqueueWriteBufferRect(queue, sub, CL_TRUE, bo.data(), ho.data(), r.data(), br, bs, hr, hs, h, 0,
                                    nullptr, nullptr);
  };
  auto read_rect = [&](std::array<size_t, 3> bo, std::array<size_t, 3> ho, std::array<size_t, 3> r, size_t br,
                       size_t bs, size_t hr, size_t hs) {
    return clEnqueueReadBufferRect(queue, sub, CL_TRUE, bo.data(), ho.data(), r.data(), br, bs, hr, hs, h, 0,
                                   nullptr, nullptr);
  };
  auto copy_rect = [&](cl_mem s, cl_mem d, std::array<size_t, 3> so, std::array<size_t, 3> dso,
                       std::array<size_t, 3> r, size_t sr, size_t ss) {
    cl_int rc = clEnqueueCopyBufferRect(queue, s, d, so.data(), dso.data(), r.data(), sr, ss, 0, 0, 0, nullptr,
                                        nullptr);
    clFinish(queue);
    return rc;
  };
  int word = 7;
  const Case cases[] = {
      {"write rect, origin 2^64-16 (wraps to 16 bytes before)", CL_INVALID_VALUE,
       [&] { return write_rect({kTop - 15, 0, 0}, {0, 0, 0}, {16, 2, 1}, 0, 0, 0, 0); }},
      {"copy rect out, source origin 2^64-16", CL_INVALID_VALUE,
       [&] { return copy_rect(sub, other, {kTop - 15, 0, 0}, {0, 0, 0}, {16, 2, 1}, 0, 0); }},
      {"copy rect in, destination origin 2^64-16", CL_INVALID_VALUE,
       [&] { return copy_rect(other, sub, {0, 0, 0}, {kTop - 15, 0, 0}, {16, 2, 1}, 0, 0); }},
      {"read rect, row 2^63 times y origin 2", CL_INVALID_VALUE,
       [&] { return read_rect({0, 2, 0}, {0, 0, 0}, {1, 1, 1}, size_t(1) << 63, 0, 0, 0); }},
      {"write rect, region height 3 times row 2^63", CL_INVALID_VALUE,
       [&] { return write_rect({0, 0, 0}, {0, 0, 0}, {1, 3, 1}, size_t(1) << 63, 0, 0, 0); }},
      {"write rect, slice 2^63 times z 2", CL_INVALID_VALUE,
       [&] { return write_rect({0, 0, 1}, {0, 0, 0}, {1, 1, 2}, 1, size_t(1) << 63, 0, 0); }},
      {"write rect, y origin 2^64-1", CL_INVALID_VALUE,
       [&] { return write_rect({0, kTop, 0}, {0, 0, 0}, {4, 2, 1}, 4, 0, 0, 0); }},
      {"read rect, host origin 2^64-16 (wraps before the host pointer)", CL_INVALID_VALUE,
       [&] { return read_rect({0, 0, 0}, {kTop - 15, 0, 0}, {16, 2, 1}, 0, 0, 0, 0); }},
      {"read rect, host rows past the end of the address range", CL_INVALID_VALUE,
       [&] { return read_rect({0, 0, 0}, {near_end - 7, 0, 0}, {16, 1, 1}, 0, 0, 0, 0); }},
      {"write rect, one byte past the sub-buffer", CL_INVALID_VALUE,
       [&] { return write_rect({1009, 0, 0}, {0, 0, 0}, {16, 1, 1}, 0, 0, 0, 0); }},
      {"write rect, the sub-buffer's last 16 bytes", CL_SUCCESS,
       [&] { return write_rect({1008, 0, 0}, {0, 0, 0}, {16, 1, 1}, 0, 0, 0, 0); }},
      {"write rect, pitches and origin fill the sub-buffer exactly", CL_SUCCESS,
       [&] { return write_rect({56, 0, 0}, {0, 0, 0}, {8, 8, 2}, 64, 512, 0, 0); }},
      {"read, offset 2^64-8", CL_INVALID_VALUE,
       [&] { return clEnqueueReadBuffer(queue, sub, CL_TRUE, kTop - 7, 16, h, 0, nullptr, nullptr); }},
      {"write, size 2^64-1", CL_INVALID_VALUE,
       [&] { return clEnqueueWriteBuffer(queue, sub, CL_TRUE, 8, kTop, h, 0, nullptr, nullptr); }},
      {"read into host memory past the end of the address range", CL_INVALID_VALUE,
       [&] {
         return clEnqueueReadBuffer(queue, sub, CL_TRUE, 0, 16, reinterpret_cast<void*>(kTop - 7), 0, nullptr,
                                    nullptr);
       }},
      {"copy, source offset 2^64-1", CL_INVALID_VALUE,
       [&] { return clEnqueueCopyBuffer(queue, sub, other, kTop, 0, 2, 0, nullptr, nullptr); }},
      {"copy, destination offset 1023 size 2", CL_INVALID_VALUE,
       [&] { return clEnqueueCopyBuffer(queue, other, sub, 0, 1023, 2, 0, nullptr, nullptr); }},
      {"fill, offset 2^64-16 size 32", CL_INVALID_VALUE,
       [&] { return clEnqueueFillBuffer(queue, sub, &word, 4, kTop - 15, 32, 0, nullptr, nullptr); }},
      {"fill, size 2^64-4", CL_INVALID_VALUE,
       [&] { return clEnqueueFillBuffer(queue, sub, &word, 4, 4, kTop - 3, 0, nullptr, nullptr); }},
      {"map, offset 2^64-4 size 8", CL_INVALID_VALUE,
       [&] {
         cl_int rc = 1;
         clEnqueueMapBuffer(queue, sub, CL_TRUE, CL_MAP_WRITE, kTop - 3, 8, 0, nullptr, nullptr, &rc);
         return rc;
       }},
  };
  for (const Case& c : cases) {
    told();
    EXPECT_EQ(c.call(), c.want) << c.what;
    if (c.want != CL_SUCCESS) {
      EXPECT_FALSE(told().empty()) << c.what << ": no reason on the callback";
    }
  }
  ASSERT_EQ(clFinish(queue), CL_SUCCESS);
  std::vector<unsigned char> now = read<unsigned char>(parent, 4096);
  EXPECT_TRUE(std::equal(now.begin(), now.begin() + 1024, pattern.begin())) << "bytes before the sub-buffer";
  EXPECT_TRUE(std::equal(now.begin() + 2048, now.end(), pattern.begin() + 2048)) << "bytes after the sub-buffer";
  EXPECT_TRUE(std::all_of(host.begin(), host.begin() + 2048, [](unsigned char b) { return b == 0xee; }))
      << "host bytes before the host pointer";
  EXPECT_EQ(now[1024 + 1008], 0xee);  // the accepted writes did land
  clReleaseMemObject(sub);
}

TEST_F(Hostile, LocalSizesAreBoundedAtSetArgAndAtLaunch) {
  cl_ulong limit = 0;
  ASSERT_EQ(clGetDeviceInfo(device, CL_DEVICE_LOCAL_MEM_SIZE, sizeof limit, &limit, nullptr), CL_SUCCESS);
  const char* text = R"CL(
kernel void two(local char* a, local char* b, global int* out) {
  a[0] = 1; b[0] = 2; barrier(CLK_LOCAL_MEM_FENCE); out[0] = a[0] + b[0];
}
kernel void fixed(local char* a, global int* out) {
  local int s[32];
  s[get_local_id(0)] = 3; a[0] = 4; barrier(CLK_LOCAL_MEM_FENCE); out[0] = s[0] + a[0];
})CL";
  cl_kernel two = kernel(text, "two"), fixed = kernel(text, "fixed");
  ASSERT_TRUE(two && fixed);
  cl_mem out = buffer(4);
  arg(two, 2, out);
  arg(fixed, 1, out);
  const size_t one = 1;
  struct Case {
    cl_kernel k;
    size_t a, b;  // b == 0: the kernel has one __local argument
    cl_int set_a, launch;
  } cases[] = {
      {two, size_t(1) << 63, 0, CL_INVALID_ARG_SIZE, 0},  // the report's case: two of 2^63
      {two, kTop, 0, CL_INVALID_ARG_SIZE, 0},
      {two, size_t(limit) + 1, 0, CL_INVALID_ARG_SIZE, 0},
      {two, size_t(limit), size_t(limit), CL_SUCCESS, CL_OUT_OF_RESOURCES},
      {two, size_t(limit) / 2 + 1, size_t(limit) / 2, CL_SUCCESS, CL_OUT_OF_RESOURCES},
      {two, size_t(limit) / 2, size_t(limit) / 2, CL_SUCCESS, CL_SUCCESS},
      {fixed, size_t(limit), 0, CL_SUCCESS, CL_OUT_OF_RESOURCES},  // with its 128 static bytes
      {fixed, size_t(limit) - 128, 0, CL_SUCCESS, CL_SUCCESS},
  };
  for (const Case& c : cases) {
    told();
    const std::string what = std::to_string(c.a) + " + " + std::to_string(c.b);
    ASSERT_EQ(clSetKernelArg(c.k, 0, c.a, nullptr), c.set_a) << what;
    if (c.set_a != CL_SUCCESS) {
      EXPECT_FALSE(told().empty()) << what;
      continue;
    }
    if (c.k == two) {
      ASSERT_EQ(clSetKernelArg(c.k, 1, c.b, nullptr), CL_SUCCESS) << what;
    }
    EXPECT_EQ(run(c.k, 1, &one, &one), c.launch) << what;
    if (c.launch != CL_SUCCESS) {
      EXPECT_FALSE(told().empty()) << what;
    } else {
      EXPECT_EQ(read<int>(out, 1)[0], c.k == two ? 3 : 7) << what;
    }
  }
}

TEST_F(Hostile, OnlyAPointerAMapReturnedIsUnmapped) {
  cl_mem m = buffer(256), other = buffer(256);
  cl_int err = 0;
  char* p = static_cast<char*>(
      clEnqueueMapBuffer(queue, m, CL_TRUE, CL_MAP_READ, 64, 64, 0, nullptr, nullptr, &err));
  ASSERT_EQ(err, CL_SUCCESS);
  char* again = static_cast<char*>(
      clEnqueueMapBuffer(queue, m, CL_TRUE, CL_MAP_READ, 64, 64, 0, nullptr, nullptr, &err));
  ASSERT_EQ(err, CL_SUCCESS);
  char* elsewhere = static_cast<char*>(
      clEnqueueMapBuffer(queue, other, CL_TRUE, CL_MAP_READ, 0, 64, 0, nullptr, nullptr, &err));
  ASSERT_EQ(err, CL_SUCCESS);
  struct Case {
    cl_mem m;
    void* ptr;
    cl_int want;
  } cases[] = {
      {m, p + 4, CL_INVALID_VALUE},  // inside the mapped range
      {m, p - 64, CL_INVALID_VALUE},  // the buffer's start, never mapped
      {m, elsewhere, CL_INVALID_VALUE},  // another buffer's map
      {m, nullptr, CL_INVALID_VALUE},
      {m, p, CL_SUCCESS},
      {m, again, CL_SUCCESS},  // the second map of the same range
      {m, p, CL_INVALID_VALUE},  // both taken back
      {other, elsewhere, CL_SUCCESS},
  };
  for (const Case& c : cases) EXPECT_EQ(clEnqueueUnmapMemObject(queue, c.m, c.ptr, 0, nullptr, nullptr), c.want);
  cl_uint maps = 1;
  EXPECT_EQ(clGetMemObjectInfo(m, CL_MEM_MAP_COUNT, sizeof maps, &maps, nullptr), CL_SUCCESS);
  EXPECT_EQ(maps, 0u);
  EXPECT_FALSE(told().empty());
}

TEST_F(Hostile, ABufferIsNoImage) {
  cl_kernel k = kernel("typedef global int* image_like_t;\n"
                       "kernel void f(read_only image2d_t img, global int* out, image_like_t more,\n"
                       "              read_only image3d_t volume) { out[0] = 1; more[0] = 2; }",
                       "f");
  ASSERT_TRUE(k);
  cl_mem m = buffer(64);
  struct Case {
    cl_uint index;
    cl_int want;
  } cases[] = {{0, CL_INVALID_MEM_OBJECT}, {1, CL_SUCCESS}, {2, CL_SUCCESS}, {3, CL_INVALID_MEM_OBJECT}};
  for (const Case& c : cases) {
    told();
    EXPECT_EQ(clSetKernelArg(k, c.index, sizeof m, &m), c.want) << c.index;
    EXPECT_EQ(told().empty(), c.want == CL_SUCCESS) << c.index;
  }
}

// Host memory 4 bytes past a 128-byte boundary under vector kernels: the
// kernels run on an aligned copy, and the host memory has their results
// once each command completes; maps point into the host memory.
TEST_F(Hostile, MisalignedHostMemoryServesVectorKernels) {
  std::vector<float> storage(4096 + 64);
  const uintptr_t base = (reinterpret_cast<uintptr_t>(storage.data()) + 127) / 128 * 128;
  float* host = reinterpret_cast<float*>(base + 4);
  for (int i = 0; i < 4096; ++i) host[i] = float(i);
  cl_int err = 0;
  cl_mem m = clCreateBuffer(context, CL_MEM_USE_HOST_PTR, 4096 * 4, host, &err);
  ASSERT_EQ(err, CL_SUCCESS);
  cl_kernel k = kernel(R"CL(
kernel void f4(global float4* a) { size_t i = get_global_id(0); a[i] = a[i] * 2.0f + 1.0f; }
kernel void f16(global float16* a) { size_t i = get_global_id(0); a[i] = a[i] + (float16)(3.0f); })CL",
                       "f4");
  cl_program p = nullptr;
  ASSERT_EQ(clGetKernelInfo(k, CL_KERNEL_PROGRAM, sizeof p, &p, nullptr), CL_SUCCESS);
  cl_kernel k16 = clCreateKernel(p, "f16", &err);
  ASSERT_EQ(err, CL_SUCCESS);
  arg(k, 0, m);
  size_t n = 1024;
  ASSERT_EQ(run(k, 1, &n), CL_SUCCESS);
  EXPECT_EQ(host[4095], 4095.0f * 2 + 1);

  // Written through a map, seen by the next kernel.
  float* mapped = static_cast<float*>(
      clEnqueueMapBuffer(queue, m, CL_TRUE, CL_MAP_WRITE, 512, 512, 0, nullptr, nullptr, &err));
  ASSERT_EQ(err, CL_SUCCESS);
  EXPECT_EQ(mapped, host + 128);
  mapped[0] = 100.0f;
  ASSERT_EQ(clEnqueueUnmapMemObject(queue, m, mapped, 0, nullptr, nullptr), CL_SUCCESS);
  arg(k16, 0, m);
  n = 256;
  ASSERT_EQ(run(k16, 1, &n), CL_SUCCESS);
  EXPECT_EQ(read<float>(m, 129)[128], 103.0f);
  EXPECT_EQ(host[0], 4.0f);

  // A sub-buffer of it works on the same copy.
  const cl_buffer_region r = {1024, 1024};
  cl_mem sub = clCreateSubBuffer(m, CL_MEM_READ_WRITE, CL_BUFFER_CREATE_TYPE_REGION, &r, &err);
  ASSERT_EQ(err, CL_SUCCESS);
  arg(k16, 0, sub);
  n = 16;
  ASSERT_EQ(run(k16, 1, &n), CL_SUCCESS);
  EXPECT_EQ(host[256], 256.0f * 2 + 1 + 6);
  EXPECT_EQ(host[255], 255.0f * 2 + 1 + 3);
  void* back = nullptr;
  EXPECT_EQ(clGetMemObjectInfo(m, CL_MEM_HOST_PTR, sizeof back, &back, nullptr), CL_SUCCESS);
  EXPECT_EQ(back, host);
  clReleaseKernel(k16);
  clReleaseMemObject(sub);
  clReleaseMemObject(m);
}

// printf stops at the device's printf buffer: the first bytes of the output
// in group order, a line that says it was cut, printf answering -1 past it.
TEST_F(Hostile, PrintfIsCutAtTheBufferSize) {
  size_t limit = 0;
  ASSERT_EQ(clGetDeviceInfo(device, CL_DEVICE_PRINTF_BUFFER_SIZE, sizeof limit, &limit, nullptr), CL_SUCCESS);
  cl_kernel k = kernel(R"CL(
kernel void many(global int* failed, int lines) {
  int i = get_global_id(0), bad = 0;
  for (int j = 0; j < lines; ++j) bad += printf("%0500d\n", i * lines + j) != 0;
  failed[i] = bad;
})CL",
                       "many");
  const int lines = 3000;  // 3000 lines of 501 bytes: 1.5 MB from one work-item
  cl_mem failed = buffer(4 * 64);
  arg(k, 0, failed);
  arg(k, 1, lines);
  const size_t one = 1;
  testing::internal::CaptureStdout();
  ASSERT_EQ(run(k, 1, &one), CL_SUCCESS);
  std::string out = testing::internal::GetCapturedStdout();
  const std::string notice = "printf: the output of kernel 'many' was cut at " + std::to_string(limit) + " bytes";
  ASSERT_GT(out.size(), limit);
  EXPECT_EQ(out.substr(limit, notice.size() + 1), "\n" + notice);
  EXPECT_EQ(out.substr(0, 501), std::string(499, '0') + "0\n");
  EXPECT_EQ(read<int>(failed, 1)[0], lines - int(limit / 501));

  // 64 work-items of 100 lines each, in groups of one: the output is the
  // lowest groups' text, in order, whatever the threads did.
  arg(k, 1, 100);
  const size_t n = 64;
  testing::internal::CaptureStdout();
  ASSERT_EQ(run(k, 1, &n, &one), CL_SUCCESS);
  out = testing::internal::GetCapturedStdout();
  std::string want;
  for (int i = 0; i < 64 * 100 && want.size() < limit; ++i) {
    const std::string digits = std::to_string(i);
    want += std::string(500 - digits.size(), '0') + digits + "\n";
  }
  want.resize(limit);
  ASSERT_GT(out.size(), limit);
  EXPECT_TRUE(out.compare(0, limit, want) == 0);
  EXPECT_EQ(out.substr(limit, notice.size() + 1), "\n" + notice);
}

struct FromCallback {
  cl_command_queue queue;
  cl_mem m;
  cl_event later;
  cl_int finish = 1, blocking = 1, wait = 1, queued = 1, finished_later = 1;
};

void CL_CALLBACK wait_for_own_queue(cl_event, cl_int, void* data) {
  auto* f = static_cast<FromCallback*>(data);
  int v = 0;
  f->finish = clFinish(f->queue);
  f->blocking = clEnqueueReadBuffer(f->queue, f->m, CL_TRUE, 0, 4, &v, 0, nullptr, nullptr);
  f->wait = clWaitForEvents(1, &f->later);
  f->queued = clEnqueueWriteBuffer(f->queue, f->m, CL_FALSE, 0, 4, &v, 0, nullptr, nullptr);
}

void CL_CALLBACK wait_for_done_event(cl_event, cl_int, void* data) {
  auto* f = static_cast<FromCallback*>(data);
  f->finished_later = clWaitForEvents(1, &f->later);
}

// Waiting for the queue from the callback of one of its commands, which runs
// on the queue's own thread, would wait for ever: refused. A non-blocking
// command and a wait for a command already complete are fine.
TEST_F(Hostile, CallbacksCannotWaitForTheirOwnQueue) {
  cl_int err = 0;
  cl_event gate = clCreateUserEvent(context, &err);
  FromCallback f{queue, buffer(4), nullptr};
  cl_event first = nullptr, last = nullptr;
  ASSERT_EQ(clEnqueueMarkerWithWaitList(queue, 1, &gate, &first), CL_SUCCESS);
  ASSERT_EQ(clEnqueueMarkerWithWaitList(queue, 0, nullptr, &f.later), CL_SUCCESS);
  ASSERT_EQ(clEnqueueMarkerWithWaitList(queue, 0, nullptr, &last), CL_SUCCESS);
  ASSERT_EQ(clSetEventCallback(first, CL_COMPLETE, wait_for_own_queue, &f), CL_SUCCESS);
  ASSERT_EQ(clSetEventCallback(last, CL_COMPLETE, wait_for_done_event, &f), CL_SUCCESS);
  told();
  ASSERT_EQ(clSetUserEventStatus(gate, CL_COMPLETE), CL_SUCCESS);
  ASSERT_EQ(clFinish(queue), CL_SUCCESS);
  EXPECT_EQ(f.finish, CL_INVALID_OPERATION);
  EXPECT_EQ(f.blocking, CL_INVALID_OPERATION);
  EXPECT_EQ(f.wait, CL_INVALID_OPERATION);
  EXPECT_EQ(f.queued, CL_SUCCESS);
  EXPECT_EQ(f.finished_later, CL_SUCCESS);
  EXPECT_EQ(told().size(), 3u);
  for (cl_event e : {gate, first, f.later, last}) clReleaseEvent(e);
}

}  // namespace
}  // namespace emu_test
