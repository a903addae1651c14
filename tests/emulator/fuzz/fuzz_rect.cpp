// Fuzz target: the rectangle commands (clEnqueueReadBufferRect,
// clEnqueueWriteBufferRect, clEnqueueCopyBufferRect) on the emulation
// runtime loaded by the ICD loader, against a model that does the same
// arithmetic without wrapping. The input is a list of commands: a selector
// byte, then origins, regions and pitches, each drawn from small values,
// values near 2^64, powers of two or raw 64-bit words.
//
// Checked: a command succeeds exactly when its rectangles lie within their
// memory (CL_INVALID_VALUE otherwise), and afterwards every byte of the
// buffers and of the host memory is what the model says; so a wrapped
// extent that reaches outside the 1 KiB sub-buffer, or before the host
// pointer, is caught at once.
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using u128 = unsigned __int128;

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_rect: %s\n", what);
    std::abort();
  }
}

constexpr size_t kParent = 4096, kSubOrigin = 1024, kSub = 1024, kHost = 1 << 16;

struct Runtime {
  cl_context context = nullptr;
  cl_command_queue queue = nullptr;
  cl_mem parent = nullptr, sub = nullptr, other = nullptr;
  Runtime() {
    setenv("OCL_ICD_VENDORS", EMU_FUZZ_ICD, 1);
    cl_platform_id platform;
    cl_device_id device;
    require(clGetPlatformIDs(1, &platform, nullptr) == CL_SUCCESS, "no platform");
    require(clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, nullptr) == CL_SUCCESS, "no device");
    cl_int err = CL_SUCCESS;
    context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
    require(err == CL_SUCCESS, "no context");
    queue = clCreateCommandQueue(context, device, 0, &err);
    require(err == CL_SUCCESS, "no queue");
    parent = clCreateBuffer(context, CL_MEM_READ_WRITE, kParent, nullptr, &err);
    other = clCreateBuffer(context, CL_MEM_READ_WRITE, kParent, nullptr, &err);
    const cl_buffer_region r = {kSubOrigin, kSub};
    sub = clCreateSubBuffer(parent, CL_MEM_READ_WRITE, CL_BUFFER_CREATE_TYPE_REGION, &r, &err);
    require(err == CL_SUCCESS && parent && other, "no buffers");
  }
};

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  size_t value() {
    const std::uint8_t b = byte();
    switch (b >> 5) {
      case 0:
      case 1:
      case 2: return b & 63;
      case 3: return (b & 31) * 64;
      case 4: return SIZE_MAX - (b & 31);
      case 5: return size_t(1) << ((b & 31) | 32);
      case 6: return (size_t(1) << ((b & 31) | 32)) - (b & 1);
      default: {
        size_t v = 0;
        for (int i = 0; i < 8; ++i) v = v << 8 | byte();
        return v;
      }
    }
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// A rectangle as the model sees it: extents without wrapping (products are
// capped far above 2^64, so no sum of them wraps either).
struct Rect {
  size_t origin[3], region[3], row, slice;
  bool valid = false;
  u128 extent = 0;
};

constexpr u128 kCap = u128(1) << 72;
u128 mul(u128 a, u128 b) { return a && b > kCap / a ? kCap : a * b; }

void model(Rect& r) {
  r.valid = false;
  if (!r.region[0] || !r.region[1] || !r.region[2]) return;
  const u128 row = r.row ? r.row : r.region[0];
  const u128 plane = mul(r.region[1], row);
  const u128 slice = r.slice ? u128(r.slice) : plane;
  if (row < r.region[0] || slice < plane || slice % row || slice > SIZE_MAX) return;
  r.row = size_t(row);
  r.slice = size_t(slice);
  r.extent = mul(u128(r.origin[2]) + r.region[2] - 1, slice) + mul(u128(r.origin[1]) + r.region[1] - 1, row) +
             r.origin[0] + r.region[0];
  r.valid = true;
}

size_t at(const Rect& r, size_t y, size_t z) {
  return (r.origin[2] + z) * r.slice + (r.origin[1] + y) * r.row + r.origin[0];
}

void copy(unsigned char* dst, const Rect& d, const unsigned char* src, const Rect& s) {
  for (size_t z = 0; z < d.region[2]; ++z)
    for (size_t y = 0; y < d.region[1]; ++y) std::memmove(dst + at(d, y, z), src + at(s, y, z), d.region[0]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Runtime rt;
  static std::vector<unsigned char> host(kHost);
  std::vector<unsigned char> parent(kParent), other(kParent), host_model(kHost);
  for (size_t i = 0; i < kParent; ++i) {
    parent[i] = static_cast<unsigned char>(i * 7 + 1);
    other[i] = static_cast<unsigned char>(i * 5 + 3);
  }
  for (size_t i = 0; i < kHost; ++i) host[i] = host_model[i] = static_cast<unsigned char>(i * 3);
  require(clEnqueueWriteBuffer(rt.queue, rt.parent, CL_TRUE, 0, kParent, parent.data(), 0, nullptr, nullptr) ==
              CL_SUCCESS, "reset");
  require(clEnqueueWriteBuffer(rt.queue, rt.other, CL_TRUE, 0, kParent, other.data(), 0, nullptr, nullptr) ==
              CL_SUCCESS, "reset");
  // The host pointer lies in the middle of the host memory.
  unsigned char* ptr = host.data() + kHost / 2;
  const u128 host_room = kHost / 2, host_top = u128(UINTPTR_MAX - reinterpret_cast<uintptr_t>(ptr));

  Reader in(data, size);
  for (int command = 0; command < 16 && !in.done(); ++command) {
    const unsigned op = in.byte() % 4;  // read, write, copy out of sub, copy into sub
    Rect a{}, b{};  // a: the sub-buffer's side, b: the host's or the other buffer's
    for (int i = 0; i < 3; ++i) a.origin[i] = in.value();
    for (int i = 0; i < 3; ++i) b.origin[i] = in.value();
    for (int i = 0; i < 3; ++i) a.region[i] = b.region[i] = in.value();
    a.row = in.value(), a.slice = in.value(), b.row = in.value(), b.slice = in.value();
    const Rect given_a = a, given_b = b;
    model(a);
    model(b);
    const bool host_side = op < 2;
    const u128 b_room = host_side ? host_room : u128(kParent);
    // A host rectangle within the address range but past this host memory
    // would be the caller's own overrun: not asked.
    const bool a_ok = a.valid && a.extent <= kSub;
    if (host_side && a_ok && b.valid && b.extent > b_room && b.extent <= host_top) continue;
    const bool ok = a_ok && b.valid && b.extent <= b_room;
    cl_int rc;
    const Rect& ga = given_a;
    const Rect& gb = given_b;
    switch (op) {
      case 0:
        rc = clEnqueueReadBufferRect(rt.queue, rt.sub, CL_TRUE, ga.origin, gb.origin, ga.region, ga.row, ga.slice,
                                     gb.row, gb.slice, ptr, 0, nullptr, nullptr);
        if (ok) copy(host_model.data() + kHost / 2, b, parent.data() + kSubOrigin, a);
        break;
      case 1:
        rc = clEnqueueWriteBufferRect(rt.queue, rt.sub, CL_TRUE, ga.origin, gb.origin, ga.region, ga.row,
                                      ga.slice, gb.row, gb.slice, ptr, 0, nullptr, nullptr);
        if (ok) copy(parent.data() + kSubOrigin, a, host_model.data() + kHost / 2, b);
        break;
      case 2:
        rc = clEnqueueCopyBufferRect(rt.queue, rt.sub, rt.other, ga.origin, gb.origin, ga.region, ga.row,
                                     ga.slice, gb.row, gb.slice, 0, nullptr, nullptr);
        if (ok) copy(other.data(), b, parent.data() + kSubOrigin, a);
        break;
      default:
        rc = clEnqueueCopyBufferRect(rt.queue, rt.other, rt.sub, gb.origin, ga.origin, ga.region, gb.row,
                                     gb.slice, ga.row, ga.slice, 0, nullptr, nullptr);
        if (ok) copy(parent.data() + kSubOrigin, a, other.data(), b);
        break;
    }
    require(rc == (ok ? CL_SUCCESS : CL_INVALID_VALUE), ok ? "a valid rectangle was refused"
                                                          : "an invalid rectangle was not refused");
    require(clFinish(rt.queue) == CL_SUCCESS, "finish");
    std::vector<unsigned char> now(kParent);
    require(clEnqueueReadBuffer(rt.queue, rt.parent, CL_TRUE, 0, kParent, now.data(), 0, nullptr, nullptr) ==
                CL_SUCCESS, "read back");
    require(now == parent, "the parent buffer differs from the model");
    require(clEnqueueReadBuffer(rt.queue, rt.other, CL_TRUE, 0, kParent, now.data(), 0, nullptr, nullptr) ==
                CL_SUCCESS, "read back");
    require(now == other, "the other buffer differs from the model");
    require(host == host_model, "the host memory differs from the model");
  }
  return 0;
}
