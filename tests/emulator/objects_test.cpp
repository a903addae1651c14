// Buffers, transfers, queues and events through the loader.
#include "device_client.h"

#include <atomic>
#include <thread>

namespace emu_test {
namespace {

using Objects = Device;

TEST_F(Objects, BufferCreationChecksFlagsSizesAndPointers) {
  char host[64] = {};
  cl_ulong max_alloc = 0;
  ASSERT_EQ(clGetDeviceInfo(device, CL_DEVICE_MAX_MEM_ALLOC_SIZE, sizeof max_alloc, &max_alloc, nullptr), CL_SUCCESS);
  struct Case {
    cl_mem_flags flags;
    size_t size;
    void* ptr;
    cl_int want;
  } cases[] = {
      {CL_MEM_READ_WRITE, 64, nullptr, CL_SUCCESS},
      {0, 64, nullptr, CL_SUCCESS},
      {CL_MEM_USE_HOST_PTR, 64, host, CL_SUCCESS},
      {CL_MEM_ALLOC_HOST_PTR | CL_MEM_COPY_HOST_PTR, 64, host, CL_SUCCESS},
      {CL_MEM_READ_ONLY | CL_MEM_HOST_NO_ACCESS, 64, nullptr, CL_SUCCESS},
      {CL_MEM_READ_WRITE, 0, nullptr, CL_INVALID_BUFFER_SIZE},
      {CL_MEM_READ_WRITE, size_t(max_alloc) + 1, nullptr, CL_INVALID_BUFFER_SIZE},
      {CL_MEM_USE_HOST_PTR, 64, nullptr, CL_INVALID_HOST_PTR},
      {CL_MEM_COPY_HOST_PTR, 64, nullptr, CL_INVALID_HOST_PTR},
      {CL_MEM_READ_WRITE, 64, host, CL_INVALID_HOST_PTR},
      {CL_MEM_READ_ONLY | CL_MEM_WRITE_ONLY, 64, nullptr, CL_INVALID_VALUE},
      {CL_MEM_USE_HOST_PTR | CL_MEM_COPY_HOST_PTR, 64, host, CL_INVALID_VALUE},
      {CL_MEM_USE_HOST_PTR | CL_MEM_ALLOC_HOST_PTR, 64, host, CL_INVALID_VALUE},
      {CL_MEM_HOST_READ_ONLY | CL_MEM_HOST_NO_ACCESS, 64, nullptr, CL_INVALID_VALUE},
      {cl_mem_flags(1) << 40, 64, nullptr, CL_INVALID_VALUE},
  };
  for (const Case& c : cases) {
    cl_int err = 1;
    cl_mem m = clCreateBuffer(context, c.flags, c.size, c.ptr, &err);
    EXPECT_EQ(err, c.want) << "flags " << c.flags << " size " << c.size;
    EXPECT_EQ(m != nullptr, c.want == CL_SUCCESS);
    if (m) clReleaseMemObject(m);
  }
  cl_int err = 1;
  EXPECT_EQ(clCreateBuffer(nullptr, 0, 64, nullptr, &err), nullptr);
  EXPECT_EQ(err, CL_INVALID_CONTEXT);
}

TEST_F(Objects, BuffersAreAlignedAndUseHostMemoryWhenAsked) {
  cl_uint align_bits = 0;
  ASSERT_EQ(clGetDeviceInfo(device, CL_DEVICE_MEM_BASE_ADDR_ALIGN, sizeof align_bits, &align_bits, nullptr),
            CL_SUCCESS);
  EXPECT_GE(align_bits, 1024u);
  cl_mem m = buffer(100);
  cl_int err = 0;
  void* p = clEnqueueMapBuffer(queue, m, CL_TRUE, CL_MAP_WRITE, 0, 100, 0, nullptr, nullptr, &err);
  ASSERT_EQ(err, CL_SUCCESS);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (align_bits / 8), 0u);
  cl_uint maps = 0;
  EXPECT_EQ(clGetMemObjectInfo(m, CL_MEM_MAP_COUNT, sizeof maps, &maps, nullptr), CL_SUCCESS);
  EXPECT_EQ(maps, 1u);
  EXPECT_EQ(clEnqueueUnmapMemObject(queue, m, p, 0, nullptr, nullptr), CL_SUCCESS);
  EXPECT_EQ(clEnqueueUnmapMemObject(queue, m, p, 0, nullptr, nullptr), CL_INVALID_VALUE);

  // A kernel writes straight into the caller's memory.
  std::vector<int> host(256, 0);
  cl_mem use = clCreateBuffer(context, CL_MEM_USE_HOST_PTR, host.size() * 4, host.data(), &err);
  ASSERT_EQ(err, CL_SUCCESS);
  cl_kernel k = kernel("kernel void f(global int* a) { a[get_global_id(0)] = 3 * (int)get_global_id(0); }", "f");
  arg(k, 0, use);
  size_t n = host.size();
  ASSERT_EQ(run(k, 1, &n), CL_SUCCESS);
  EXPECT_EQ(host[255], 765);
  void* back = nullptr;
  EXPECT_EQ(clGetMemObjectInfo(use, CL_MEM_HOST_PTR, sizeof back, &back, nullptr), CL_SUCCESS);
  EXPECT_EQ(back, host.data());
  clReleaseMemObject(use);
}

void CL_CALLBACK note_release(cl_mem, void* data) { static_cast<std::string*>(data)->push_back('x'); }
void CL_CALLBACK note_release_y(cl_mem, void* data) { static_cast<std::string*>(data)->push_back('y'); }

TEST_F(Objects, SubBuffersShareTheirParentsMemory) {
  std::vector<int> data(1024);
  for (int i = 0; i < 1024; ++i) data[i] = i;
  cl_mem parent = buffer(data.size() * 4, data.data());
  cl_buffer_region region = {256, 512};
  cl_int err = 0;
  cl_mem sub = clCreateSubBuffer(parent, CL_MEM_READ_WRITE, CL_BUFFER_CREATE_TYPE_REGION, &region, &err);
  ASSERT_EQ(err, CL_SUCCESS);
  EXPECT_EQ(read<int>(sub, 2)[1], 65);
  size_t offset = 0;
  cl_mem assoc = nullptr;
  EXPECT_EQ(clGetMemObjectInfo(sub, CL_MEM_OFFSET, sizeof offset, &offset, nullptr), CL_SUCCESS);
  EXPECT_EQ(clGetMemObjectInfo(sub, CL_MEM_ASSOCIATED_MEMOBJECT, sizeof assoc, &assoc, nullptr), CL_SUCCESS);
  EXPECT_EQ(offset, 256u);
  EXPECT_EQ(assoc, parent);

  struct Bad {
    size_t origin, size;
    cl_mem_flags flags;
    cl_int want;
  } bad[] = {{100, 64, 0, CL_MISALIGNED_SUB_BUFFER_OFFSET},
             {0, 8192, 0, CL_INVALID_VALUE},
             {4096, 1, 0, CL_INVALID_VALUE},
             {0, 0, 0, CL_INVALID_BUFFER_SIZE},
             {0, 64, CL_MEM_USE_HOST_PTR, CL_INVALID_VALUE}};
  for (const Bad& b : bad) {
    cl_buffer_region r = {b.origin, b.size};
    EXPECT_EQ(clCreateSubBuffer(parent, b.flags, CL_BUFFER_CREATE_TYPE_REGION, &r, &err), nullptr);
    EXPECT_EQ(err, b.want) << b.origin << "+" << b.size;
  }
  EXPECT_EQ(clCreateSubBuffer(sub, 0, CL_BUFFER_CREATE_TYPE_REGION, &region, &err), nullptr);
  EXPECT_EQ(err, CL_INVALID_MEM_OBJECT);

  // Destructor callbacks run newest first, when the last reference goes;
  // the sub-buffer holds its parent.
  std::string order;
  cl_mem own = clCreateBuffer(context, 0, 64, nullptr, &err);
  EXPECT_EQ(clSetMemObjectDestructorCallback(own, note_release, &order), CL_SUCCESS);
  EXPECT_EQ(clSetMemObjectDestructorCallback(own, note_release_y, &order), CL_SUCCESS);
  EXPECT_EQ(clSetMemObjectDestructorCallback(own, nullptr, nullptr), CL_INVALID_VALUE);
  clRetainMemObject(own);
  clReleaseMemObject(own);
  EXPECT_EQ(order, "");
  clReleaseMemObject(own);
  EXPECT_EQ(order, "yx");
  clReleaseMemObject(sub);
}

// A kernel argument does not keep its buffer: released, the buffer goes
// at once (its destructor callbacks run) and the kernel cannot be launched
// with it. An enqueued launch keeps its buffers until it has run.
TEST_F(Objects, KernelArgumentsDoNotHoldBuffersLaunchesDo) {
  cl_kernel k = kernel("kernel void k(global int* a) { a[0] = 7; }", "k");
  cl_int err = 0;
  std::string order;
  cl_mem gone = clCreateBuffer(context, 0, 64, nullptr, &err);
  ASSERT_EQ(clSetMemObjectDestructorCallback(gone, note_release, &order), CL_SUCCESS);
  arg(k, 0, gone);
  cl_uint refs = 0;
  EXPECT_EQ(clGetMemObjectInfo(gone, CL_MEM_REFERENCE_COUNT, sizeof refs, &refs, nullptr), CL_SUCCESS);
  EXPECT_EQ(refs, 1u);
  EXPECT_EQ(clReleaseMemObject(gone), CL_SUCCESS);
  EXPECT_EQ(order, "x");
  const size_t one = 1;
  EXPECT_EQ(clEnqueueNDRangeKernel(queue, k, 1, nullptr, &one, nullptr, 0, nullptr, nullptr), CL_INVALID_KERNEL_ARGS);

  // Set again, held by a launch that waits for a user event.
  int host = 0;
  cl_mem held = clCreateBuffer(context, CL_MEM_USE_HOST_PTR, sizeof host, &host, &err);
  ASSERT_EQ(clSetMemObjectDestructorCallback(held, note_release_y, &order), CL_SUCCESS);
  arg(k, 0, held);
  cl_event gate = clCreateUserEvent(context, &err);
  ASSERT_EQ(clEnqueueNDRangeKernel(queue, k, 1, nullptr, &one, nullptr, 1, &gate, nullptr), CL_SUCCESS);
  EXPECT_EQ(clReleaseMemObject(held), CL_SUCCESS);
  EXPECT_EQ(order, "x");
  EXPECT_EQ(clSetUserEventStatus(gate, CL_COMPLETE), CL_SUCCESS);
  EXPECT_EQ(clFinish(queue), CL_SUCCESS);
  EXPECT_EQ(host, 7);
  EXPECT_EQ(order, "xy");
  clReleaseEvent(gate);
}

TEST_F(Objects, TransfersCopyFillAndRectangles) {
  std::vector<unsigned char> bytes(4096);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7);
  cl_mem a = buffer(4096), b = buffer(4096);
  ASSERT_EQ(clEnqueueWriteBuffer(queue, a, CL_FALSE, 0, 4096, bytes.data(), 0, nullptr, nullptr), CL_SUCCESS);
  ASSERT_EQ(clEnqueueCopyBuffer(queue, a, b, 16, 32, 1000, 0, nullptr, nullptr), CL_SUCCESS);
  std::vector<unsigned char> back = read<unsigned char>(b, 4096);
  EXPECT_EQ(std::memcmp(back.data() + 32, bytes.data() + 16, 1000), 0);

  const int pattern = 0x01020304;
  ASSERT_EQ(clEnqueueFillBuffer(queue, a, &pattern, 4, 8, 64, 0, nullptr, nullptr), CL_SUCCESS);
  std::vector<int> words = read<int>(a, 32);
  EXPECT_EQ(words[1], int(bytes[4] | bytes[5] << 8 | bytes[6] << 16 | unsigned(bytes[7]) << 24));
  EXPECT_EQ(words[2], pattern);
  EXPECT_EQ(words[17], pattern);
  EXPECT_NE(words[18], pattern);

  // A 3x2x2 box out of a 16-byte-row, 64-byte-slice buffer into a packed host box.
  const size_t origin[3] = {2, 1, 1}, host_origin[3] = {0, 0, 0}, region[3] = {3, 2, 2};
  unsigned char box[12] = {};
  ASSERT_EQ(clEnqueueReadBufferRect(queue, b, CL_TRUE, origin, host_origin, region, 16, 64, 0, 0, box, 0, nullptr,
                                    nullptr),
            CL_SUCCESS);
  EXPECT_EQ(box[0], back[64 + 16 + 2]);
  EXPECT_EQ(box[5], back[64 + 32 + 4]);
  EXPECT_EQ(box[11], back[128 + 32 + 4]);
  unsigned char ones[12];
  std::memset(ones, 1, sizeof ones);
  ASSERT_EQ(clEnqueueWriteBufferRect(queue, b, CL_TRUE, origin, host_origin, region, 16, 64, 0, 0, ones, 0,
                                     nullptr, nullptr),
            CL_SUCCESS);
  back = read<unsigned char>(b, 4096);
  EXPECT_EQ(back[128 + 32 + 4], 1);
  EXPECT_EQ(back[128 + 32 + 5], static_cast<unsigned char>((128 + 32 + 5 - 32 + 16) * 7));
  const size_t dst_origin[3] = {0, 0, 0};
  ASSERT_EQ(clEnqueueCopyBufferRect(queue, b, a, origin, dst_origin, region, 16, 64, 3, 6, 0, nullptr, nullptr),
            CL_SUCCESS);
  EXPECT_EQ(read<unsigned char>(a, 12)[11], 1);

  // Errors: ranges, overlap, pattern sizes, host access.
  EXPECT_EQ(clEnqueueReadBuffer(queue, a, CL_TRUE, 4090, 8, back.data(), 0, nullptr, nullptr), CL_INVALID_VALUE);
  EXPECT_EQ(clEnqueueCopyBuffer(queue, a, a, 0, 8, 16, 0, nullptr, nullptr), CL_MEM_COPY_OVERLAP);
  EXPECT_EQ(clEnqueueFillBuffer(queue, a, &pattern, 3, 0, 12, 0, nullptr, nullptr), CL_INVALID_VALUE);
  EXPECT_EQ(clEnqueueFillBuffer(queue, a, &pattern, 4, 2, 12, 0, nullptr, nullptr), CL_INVALID_VALUE);
  cl_mem hidden = buffer(64, nullptr, CL_MEM_HOST_NO_ACCESS);
  EXPECT_EQ(clEnqueueReadBuffer(queue, hidden, CL_TRUE, 0, 8, back.data(), 0, nullptr, nullptr),
            CL_INVALID_OPERATION);
  EXPECT_EQ(clEnqueueReadBuffer(nullptr, a, CL_TRUE, 0, 8, back.data(), 0, nullptr, nullptr),
            CL_INVALID_COMMAND_QUEUE);
  EXPECT_EQ(clEnqueueReadBuffer(queue, nullptr, CL_TRUE, 0, 8, back.data(), 0, nullptr, nullptr),
            CL_INVALID_MEM_OBJECT);
}

struct Seen {
  std::mutex lock;
  std::vector<cl_int> statuses;
};
void CL_CALLBACK on_event(cl_event, cl_int status, void* data) {
  auto* seen = static_cast<Seen*>(data);
  std::lock_guard<std::mutex> g(seen->lock);
  seen->statuses.push_back(status);
}

TEST_F(Objects, UserEventsHoldCommandsAndErrorsPropagate) {
  cl_int err = 0;
  cl_event gate = clCreateUserEvent(context, &err);
  ASSERT_EQ(err, CL_SUCCESS);
  EXPECT_EQ(status(gate), CL_SUBMITTED);
  cl_mem m = buffer(64);
  int value = 42;
  cl_event write = nullptr;
  ASSERT_EQ(clEnqueueWriteBuffer(queue, m, CL_FALSE, 0, 4, &value, 1, &gate, &write), CL_SUCCESS);
  Seen seen;
  ASSERT_EQ(clSetEventCallback(write, CL_COMPLETE, on_event, &seen), CL_SUCCESS);
  ASSERT_EQ(clSetEventCallback(write, CL_SUBMITTED, on_event, &seen), CL_SUCCESS);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GT(status(write), CL_COMPLETE);  // still waiting for the gate
  EXPECT_EQ(clSetUserEventStatus(gate, CL_COMPLETE), CL_SUCCESS);
  EXPECT_EQ(clSetUserEventStatus(gate, CL_COMPLETE), CL_INVALID_OPERATION);
  EXPECT_EQ(clWaitForEvents(1, &write), CL_SUCCESS);
  EXPECT_EQ(read<int>(m, 1)[0], 42);
  ASSERT_EQ(clFinish(queue), CL_SUCCESS);
  {
    std::lock_guard<std::mutex> g(seen.lock);
    EXPECT_EQ(seen.statuses, (std::vector<cl_int>{CL_SUBMITTED, CL_COMPLETE}));
  }

  // A failed user event fails the command waiting for it, and the next one
  // waiting for that command, on another queue of the context.
  cl_event bad = clCreateUserEvent(context, &err);
  cl_event first = nullptr, second = nullptr;
  cl_command_queue other = clCreateCommandQueue(context, device, 0, &err);
  ASSERT_EQ(clEnqueueWriteBuffer(queue, m, CL_FALSE, 0, 4, &value, 1, &bad, &first), CL_SUCCESS);
  ASSERT_EQ(clEnqueueMarkerWithWaitList(other, 1, &first, &second), CL_SUCCESS);
  EXPECT_EQ(clSetUserEventStatus(bad, -77), CL_SUCCESS);
  EXPECT_EQ(clWaitForEvents(1, &second), CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
  EXPECT_EQ(status(first), CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
  EXPECT_EQ(status(second), CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
  EXPECT_EQ(clEnqueueReadBuffer(queue, m, CL_TRUE, 0, 4, &value, 1, &first, nullptr),
            CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);

  // Wait lists are checked.
  EXPECT_EQ(clEnqueueMarkerWithWaitList(queue, 1, nullptr, nullptr), CL_INVALID_EVENT_WAIT_LIST);
  EXPECT_EQ(clEnqueueMarkerWithWaitList(queue, 0, &first, nullptr), CL_INVALID_EVENT_WAIT_LIST);
  cl_event junk = reinterpret_cast<cl_event>(m);
  EXPECT_EQ(clEnqueueMarkerWithWaitList(queue, 1, &junk, nullptr), CL_INVALID_EVENT_WAIT_LIST);
  EXPECT_EQ(clSetUserEventStatus(write, CL_COMPLETE), CL_INVALID_EVENT);
  EXPECT_EQ(clSetUserEventStatus(bad, CL_SUBMITTED), CL_INVALID_VALUE);
  EXPECT_EQ(clSetUserEventStatus(bad, CL_COMPLETE), CL_INVALID_OPERATION);  // set once only
  for (cl_event e : {gate, write, bad, first, second}) clReleaseEvent(e);
  clReleaseCommandQueue(other);
}

TEST_F(Objects, ProfilingTimesAreOrderedOnlyWhenAsked) {
  cl_mem m = buffer(1 << 20);
  std::vector<char> host(1 << 20, 5);
  cl_event e = nullptr;
  ASSERT_EQ(clEnqueueWriteBuffer(queue, m, CL_TRUE, 0, host.size(), host.data(), 0, nullptr, &e), CL_SUCCESS);
  cl_ulong t[4] = {};
  const cl_profiling_info which[4] = {CL_PROFILING_COMMAND_QUEUED, CL_PROFILING_COMMAND_SUBMIT,
                                      CL_PROFILING_COMMAND_START, CL_PROFILING_COMMAND_END};
  for (int i = 0; i < 4; ++i) ASSERT_EQ(clGetEventProfilingInfo(e, which[i], 8, &t[i], nullptr), CL_SUCCESS);
  EXPECT_LE(t[0], t[1]);
  EXPECT_LE(t[1], t[2]);
  EXPECT_LT(t[2], t[3]);
  clReleaseEvent(e);

  cl_int err = 0;
  cl_command_queue plain = clCreateCommandQueue(context, device, 0, &err);
  ASSERT_EQ(clEnqueueMarkerWithWaitList(plain, 0, nullptr, &e), CL_SUCCESS);
  ASSERT_EQ(clWaitForEvents(1, &e), CL_SUCCESS);
  EXPECT_EQ(clGetEventProfilingInfo(e, CL_PROFILING_COMMAND_END, 8, &t[0], nullptr), CL_PROFILING_INFO_NOT_AVAILABLE);
  cl_command_type type = 0;
  EXPECT_EQ(clGetEventInfo(e, CL_EVENT_COMMAND_TYPE, sizeof type, &type, nullptr), CL_SUCCESS);
  EXPECT_EQ(type, cl_command_type(CL_COMMAND_MARKER));
  clReleaseEvent(e);
  clReleaseCommandQueue(plain);

  EXPECT_EQ(clCreateCommandQueue(context, device, 1u << 7, &err), nullptr);
  EXPECT_EQ(err, CL_INVALID_VALUE);
  cl_command_queue_properties props = 0;
  ASSERT_EQ(clGetDeviceInfo(device, CL_DEVICE_QUEUE_PROPERTIES, sizeof props, &props, nullptr), CL_SUCCESS);
  cl_command_queue ooo = clCreateCommandQueue(context, device, props, &err);
  EXPECT_EQ(err, CL_SUCCESS);  // every advertised property is accepted
  clReleaseCommandQueue(ooo);
}

TEST_F(Objects, NonBlockingCommandsReturnAtOnce) {
  cl_int err = 0;
  cl_event gate = clCreateUserEvent(context, &err);
  cl_mem m = buffer(64);
  int v = 1;
  cl_event last = nullptr;
  // Nothing can run before the gate opens, yet every call returns.
  for (int i = 0; i < 100; ++i)
    ASSERT_EQ(clEnqueueWriteBuffer(queue, m, CL_FALSE, 0, 4, &v, 1, &gate, nullptr), CL_SUCCESS);
  ASSERT_EQ(clEnqueueMarker(queue, &last), CL_SUCCESS);
  EXPECT_EQ(status(last), CL_QUEUED);
  clSetUserEventStatus(gate, CL_COMPLETE);
  EXPECT_EQ(clFinish(queue), CL_SUCCESS);
  EXPECT_EQ(status(last), CL_COMPLETE);
  clReleaseEvent(last);
  clReleaseEvent(gate);
}

}  // namespace
}  // namespace emu_test
