// Images: creation, the queries, and the commands that read, write, copy,
// fill and map them. An image is a memory object whose storage is a box of
// texels: texel (x, y, z) lies at x * element + y * row pitch + z * slice
// pitch. A 1D array keeps its layers in z (one row each), a 2D array in z
// as well, so that every command and the kernels' built-ins address all
// types alike.
#include "api/image_format.h"
#include "api/objects.h"

#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>
#include <new>

namespace emu {
namespace {

constexpr cl_mem_flags kAccessFlags = CL_MEM_READ_WRITE | CL_MEM_WRITE_ONLY | CL_MEM_READ_ONLY;
constexpr cl_mem_flags kHostAccessFlags = CL_MEM_HOST_WRITE_ONLY | CL_MEM_HOST_READ_ONLY | CL_MEM_HOST_NO_ACCESS;
constexpr cl_mem_flags kHostPtrFlags = CL_MEM_USE_HOST_PTR | CL_MEM_ALLOC_HOST_PTR | CL_MEM_COPY_HOST_PTR;

// a * b + c, false on overflow.
bool mul_add(size_t a, size_t b, size_t c, size_t& out) {
  size_t p;
  return !__builtin_mul_overflow(a, b, &p) && !__builtin_add_overflow(p, c, &out);
}

bool is_image_type(cl_mem_object_type t) {
  return t == CL_MEM_OBJECT_IMAGE1D || t == CL_MEM_OBJECT_IMAGE1D_BUFFER || t == CL_MEM_OBJECT_IMAGE1D_ARRAY ||
         t == CL_MEM_OBJECT_IMAGE2D || t == CL_MEM_OBJECT_IMAGE2D_ARRAY || t == CL_MEM_OBJECT_IMAGE3D;
}

}  // namespace

size_t image_max_buffer_size() {
  const cl_ulong n = max_alloc_size() / 16;
  return n < (cl_ulong(1) << 27) ? size_t(n) : size_t(1) << 27;
}

namespace {

// The box of texels an image stores: (width, rows, slices or layers).
struct Box {
  size_t w, h, d;
};

Box image_box(const cl_image_desc& desc) {
  switch (desc.image_type) {
    case CL_MEM_OBJECT_IMAGE1D_ARRAY: return {desc.image_width, 1, desc.image_array_size};
    case CL_MEM_OBJECT_IMAGE2D: return {desc.image_width, desc.image_height, 1};
    case CL_MEM_OBJECT_IMAGE2D_ARRAY: return {desc.image_width, desc.image_height, desc.image_array_size};
    case CL_MEM_OBJECT_IMAGE3D: return {desc.image_width, desc.image_height, desc.image_depth};
    default: return {desc.image_width, 1, 1};
  }
}

cl_mem create_image(cl_context c, cl_mem_flags flags, const cl_image_format* format, const cl_image_desc* in,
                    void* host_ptr, cl_int* err) {
  if (!valid(c)) return fail<_cl_mem>(err, CL_INVALID_CONTEXT);
  if (!mem_flags_ok(flags)) return fail<_cl_mem>(err, CL_INVALID_VALUE);
  if (!format || !valid_image_format(*format)) return fail<_cl_mem>(err, CL_INVALID_IMAGE_FORMAT_DESCRIPTOR);
  if (!in || !is_image_type(in->image_type) || in->num_mip_levels || in->num_samples)
    return fail<_cl_mem>(err, CL_INVALID_IMAGE_DESCRIPTOR);
  cl_image_desc desc = *in;
  const cl_mem_object_type type = desc.image_type;
  const size_t element = image_element_size(*format);
  cl_mem buffer = desc.buffer;
  if (type == CL_MEM_OBJECT_IMAGE1D_BUFFER) {
    if (!valid(buffer) || is_image(buffer) || buffer->context != c)
      return fail<_cl_mem>(err, CL_INVALID_IMAGE_DESCRIPTOR);
    // The image sees the buffer's memory: it may not take more access than
    // the buffer grants, and brings no host memory of its own.
    const cl_mem_flags bf = buffer->flags;
    if ((flags & kHostPtrFlags) || grants_more(bf, flags)) return fail<_cl_mem>(err, CL_INVALID_VALUE);
    if (!(flags & kAccessFlags)) flags |= bf & kAccessFlags;
    if (!(flags & kHostAccessFlags)) flags |= bf & kHostAccessFlags;
    flags |= bf & kHostPtrFlags;
  } else if (buffer) {
    return fail<_cl_mem>(err, CL_INVALID_IMAGE_DESCRIPTOR);
  }
  if (!(flags & kAccessFlags)) flags |= CL_MEM_READ_WRITE;

  // Sizes: each within the device's limits (a zero one too is out of them).
  const bool array = type == CL_MEM_OBJECT_IMAGE1D_ARRAY || type == CL_MEM_OBJECT_IMAGE2D_ARRAY;
  const size_t width_max = type == CL_MEM_OBJECT_IMAGE3D          ? kImage3dMax
                           : type == CL_MEM_OBJECT_IMAGE1D_BUFFER ? image_max_buffer_size()
                                                                  : kImage2dMax;
  bool sizes_ok = desc.image_width >= 1 && desc.image_width <= width_max;
  if (type == CL_MEM_OBJECT_IMAGE2D || type == CL_MEM_OBJECT_IMAGE2D_ARRAY)
    sizes_ok = sizes_ok && desc.image_height >= 1 && desc.image_height <= kImage2dMax;
  if (type == CL_MEM_OBJECT_IMAGE3D)
    sizes_ok = sizes_ok && desc.image_height >= 1 && desc.image_height <= kImage3dMax && desc.image_depth >= 1 &&
               desc.image_depth <= kImage3dMax;
  if (array) sizes_ok = sizes_ok && desc.image_array_size >= 1 && desc.image_array_size <= kImageArrayMax;
  if (!sizes_ok) return fail<_cl_mem>(err, CL_INVALID_IMAGE_SIZE);
  const Box box = image_box(desc);

  // Pitches: given only with host memory, at least a tight row (slice) and a
  // whole number of texels (rows).
  const size_t tight_row = box.w * element;  // cannot overflow: both are small
  const bool has_slices = box.d > 1 || type == CL_MEM_OBJECT_IMAGE3D || array;
  if (!host_ptr && (desc.image_row_pitch || desc.image_slice_pitch))
    return fail<_cl_mem>(err, CL_INVALID_IMAGE_DESCRIPTOR);
  size_t row = desc.image_row_pitch ? desc.image_row_pitch : tight_row;
  if (type == CL_MEM_OBJECT_IMAGE1D || type == CL_MEM_OBJECT_IMAGE1D_BUFFER) row = tight_row;
  if (row < tight_row || row % element) return fail<_cl_mem>(err, CL_INVALID_IMAGE_DESCRIPTOR);
  size_t tight_slice = 0;
  if (!mul_add(row, box.h, 0, tight_slice)) return fail<_cl_mem>(err, CL_INVALID_IMAGE_SIZE);
  size_t slice = has_slices && desc.image_slice_pitch ? desc.image_slice_pitch : tight_slice;
  if (has_slices && (slice < tight_slice || slice % row)) return fail<_cl_mem>(err, CL_INVALID_IMAGE_DESCRIPTOR);
  // Bytes from the first texel to one past the last.
  size_t extent = 0, last_slice = 0;
  if (!mul_add(box.h - 1, row, tight_row, last_slice) || !mul_add(box.d - 1, slice, last_slice, extent))
    return fail<_cl_mem>(err, CL_INVALID_IMAGE_SIZE);
  if (type == CL_MEM_OBJECT_IMAGE1D_BUFFER && extent > buffer->size) return fail<_cl_mem>(err, CL_INVALID_IMAGE_SIZE);
  if (extent > max_alloc_size()) return fail<_cl_mem>(err, CL_INVALID_IMAGE_SIZE);

  const bool wants_ptr = flags & (CL_MEM_USE_HOST_PTR | CL_MEM_COPY_HOST_PTR);
  if (wants_ptr != (host_ptr != nullptr)) return fail<_cl_mem>(err, CL_INVALID_HOST_PTR);
  if (!supported_image_format(*format)) return fail<_cl_mem>(err, CL_IMAGE_FORMAT_NOT_SUPPORTED);

  auto* m = new (std::nothrow) _cl_mem;
  if (!m) return fail<_cl_mem>(err, CL_OUT_OF_HOST_MEMORY);
  m->dispatch = &dispatch_table;
  m->tag = Tag::mem;
  m->context = c;
  retain_context(c);
  m->flags = flags;
  m->type = type;
  m->format = *format;
  size_t storage_row = row, storage_slice = slice;
  if (type == CL_MEM_OBJECT_IMAGE1D_BUFFER) {
    m->data = buffer->data;
    m->parent = buffer;
    if (buffer->host_ptr) m->host_ptr = buffer->host_ptr;
    retain_mem(buffer);
    m->size = extent;
  } else if (flags & CL_MEM_USE_HOST_PTR) {
    m->host_ptr = host_ptr;
    m->data = static_cast<char*>(host_ptr);
    m->size = extent;
  } else {
    // Own storage, tightly packed.
    storage_row = tight_row;
    storage_slice = tight_slice;
    m->size = tight_slice * box.d;  // within extent, which fits
    const size_t rounded = (m->size + kBufferAlign - 1) / kBufferAlign * kBufferAlign;
    m->data = static_cast<char*>(std::aligned_alloc(kBufferAlign, rounded));
    if (!m->data) {
      release_mem(m);
      return fail<_cl_mem>(err, CL_MEM_OBJECT_ALLOCATION_FAILURE);
    }
    m->owns = true;
    if (flags & CL_MEM_COPY_HOST_PTR) {
      const char* src = static_cast<const char*>(host_ptr);
      for (size_t z = 0; z < box.d; ++z)
        for (size_t y = 0; y < box.h; ++y)
          std::memcpy(m->data + z * storage_slice + y * storage_row, src + z * slice + y * row, tight_row);
    }
  }
  // What clGetImageInfo answers: the pitches of the storage the image uses.
  desc.image_row_pitch = storage_row;
  desc.image_slice_pitch = has_slices ? storage_slice : 0;
  if (type != CL_MEM_OBJECT_IMAGE2D && type != CL_MEM_OBJECT_IMAGE2D_ARRAY && type != CL_MEM_OBJECT_IMAGE3D)
    desc.image_height = 0;
  if (type != CL_MEM_OBJECT_IMAGE3D) desc.image_depth = 0;
  if (!array) desc.image_array_size = 0;
  m->image = desc;
  emu_image& l = m->layout;
  l.data = reinterpret_cast<unsigned char*>(m->data);
  l.width = static_cast<std::int32_t>(box.w);
  l.height = type == CL_MEM_OBJECT_IMAGE1D_ARRAY ? 1 : static_cast<std::int32_t>(box.h);
  l.depth = type == CL_MEM_OBJECT_IMAGE3D ? static_cast<std::int32_t>(box.d) : 1;
  l.array_size = array ? static_cast<std::int32_t>(box.d) : 1;
  l.row_pitch = static_cast<std::int64_t>(storage_row);
  l.slice_pitch = static_cast<std::int64_t>(storage_slice);
  l.channel_order = static_cast<std::int32_t>(format->image_channel_order);
  l.channel_type = static_cast<std::int32_t>(format->image_channel_data_type);
  l.element_size = static_cast<std::int32_t>(element);
  l.type = static_cast<std::int32_t>(type);
  if (err) *err = CL_SUCCESS;
  return m;
}

cl_mem CL_API_CALL CreateImage(cl_context c, cl_mem_flags flags, const cl_image_format* format,
                               const cl_image_desc* desc, void* host_ptr, cl_int* err) {
  return create_image(c, flags, format, desc, host_ptr, err);
}

cl_mem CL_API_CALL CreateImage2D(cl_context c, cl_mem_flags flags, const cl_image_format* format, size_t width,
                                 size_t height, size_t row_pitch, void* host_ptr, cl_int* err) {
  cl_image_desc d{};
  d.image_type = CL_MEM_OBJECT_IMAGE2D;
  d.image_width = width;
  d.image_height = height;
  d.image_row_pitch = row_pitch;
  return create_image(c, flags, format, &d, host_ptr, err);
}

cl_mem CL_API_CALL CreateImage3D(cl_context c, cl_mem_flags flags, const cl_image_format* format, size_t width,
                                 size_t height, size_t depth, size_t row_pitch, size_t slice_pitch, void* host_ptr,
                                 cl_int* err) {
  cl_image_desc d{};
  d.image_type = CL_MEM_OBJECT_IMAGE3D;
  d.image_width = width;
  d.image_height = height;
  d.image_depth = depth;
  d.image_row_pitch = row_pitch;
  d.image_slice_pitch = slice_pitch;
  // The 1.1 entry point names 3D images only: a depth of 1 is no 3D image.
  if (depth < 2) return fail<_cl_mem>(err, valid(c) ? CL_INVALID_IMAGE_SIZE : CL_INVALID_CONTEXT);
  return create_image(c, flags, format, &d, host_ptr, err);
}

cl_int CL_API_CALL GetSupportedImageFormats(cl_context c, cl_mem_flags flags, cl_mem_object_type type, cl_uint n,
                                            cl_image_format* formats, cl_uint* count) {
  if (!valid(c)) return CL_INVALID_CONTEXT;
  if (!mem_flags_ok(flags) || !is_image_type(type) || (n == 0 && formats)) return CL_INVALID_VALUE;
  const std::vector<cl_image_format>& all = supported_image_formats();
  if (formats)
    for (size_t i = 0; i < all.size() && i < n; ++i) formats[i] = all[i];
  if (count) *count = static_cast<cl_uint>(all.size());
  return CL_SUCCESS;
}

cl_int CL_API_CALL GetImageInfo(cl_mem m, cl_image_info param, size_t size, void* value, size_t* size_ret) {
  if (!valid(m) || !is_image(m)) return CL_INVALID_MEM_OBJECT;
  const cl_image_desc& d = m->image;
  switch (param) {
    case CL_IMAGE_FORMAT: return answer_value(m->format, size, value, size_ret);
    case CL_IMAGE_ELEMENT_SIZE: return answer_value(size_t(m->layout.element_size), size, value, size_ret);
    case CL_IMAGE_ROW_PITCH: return answer_value(d.image_row_pitch, size, value, size_ret);
    case CL_IMAGE_SLICE_PITCH: return answer_value(d.image_slice_pitch, size, value, size_ret);
    case CL_IMAGE_WIDTH: return answer_value(d.image_width, size, value, size_ret);
    case CL_IMAGE_HEIGHT: return answer_value(d.image_height, size, value, size_ret);
    case CL_IMAGE_DEPTH: return answer_value(d.image_depth, size, value, size_ret);
    case CL_IMAGE_ARRAY_SIZE: return answer_value(d.image_array_size, size, value, size_ret);
    case CL_IMAGE_BUFFER: return answer_value(d.buffer, size, value, size_ret);
    case CL_IMAGE_NUM_MIP_LEVELS: return answer_value(cl_uint(0), size, value, size_ret);
    case CL_IMAGE_NUM_SAMPLES: return answer_value(cl_uint(0), size, value, size_ret);
    default: return CL_INVALID_VALUE;
  }
}

// ---- Commands ----

cl_int validate_image(cl_command_queue q, cl_mem m) {
  if (!valid(q)) return CL_INVALID_COMMAND_QUEUE;
  if (!valid(m) || !is_image(m)) return CL_INVALID_MEM_OBJECT;
  if (m->context != q->context) return CL_INVALID_CONTEXT;
  return CL_SUCCESS;
}

// A region of an image in storage terms: the first texel and the box.
struct Place {
  size_t x, y, z, w, h, d;
};

// Validates an origin and a region the OpenCL way for the image's type (a 1D
// array has its layer in origin[1], a 2D array in origin[2]; unused
// coordinates must be 0 and unused extents 1) and turns them into a
// Place. Returns why they are refused, or null.
const char* place(cl_mem m, const size_t* origin, const size_t* region, Place& p) {
  if (!origin || !region) return "a null origin or region";
  const Box box = image_box(m->image);
  size_t o[3] = {origin[0], origin[1], origin[2]};
  size_t r[3] = {region[0], region[1], region[2]};
  const char* unused = "a coordinate the image type does not have is not 0 (or its extent not 1)";
  switch (m->type) {
    case CL_MEM_OBJECT_IMAGE1D:
    case CL_MEM_OBJECT_IMAGE1D_BUFFER:
      if (o[1] || o[2] || r[1] != 1 || r[2] != 1) return unused;
      break;
    case CL_MEM_OBJECT_IMAGE1D_ARRAY:
      if (o[2] || r[2] != 1) return unused;
      o[2] = o[1], r[2] = r[1], o[1] = 0, r[1] = 1;
      break;
    case CL_MEM_OBJECT_IMAGE2D:
      if (o[2] || r[2] != 1) return unused;
      break;
    default: break;
  }
  const size_t dims[3] = {box.w, box.h, box.d};
  for (int i = 0; i < 3; ++i) {
    if (r[i] == 0) return "a region of size 0";
    if (o[i] > dims[i] || r[i] > dims[i] - o[i]) return "the origin and region reach outside the image";
  }
  p = {o[0], o[1], o[2], r[0], r[1], r[2]};
  return nullptr;
}

// A refusal of command `what` with CL_INVALID_VALUE and its reason.
cl_int invalid(cl_command_queue q, const char* what, const std::string& why) {
  return refuse(q->context, CL_INVALID_VALUE, std::string(what) + ": " + why);
}

char* texel(cl_mem m, size_t x, size_t y, size_t z) {
  return m->data + z * size_t(m->layout.slice_pitch) + y * size_t(m->layout.row_pitch) +
         x * size_t(m->layout.element_size);
}

// Copies the box `p` of an image to (or from) memory of the given pitches.
void copy_box(cl_mem m, const Place& p, char* linear, size_t row, size_t slice, bool to_linear) {
  const size_t bytes = p.w * size_t(m->layout.element_size);
  for (size_t z = 0; z < p.d; ++z)
    for (size_t y = 0; y < p.h; ++y) {
      char* t = texel(m, p.x, p.y + y, p.z + z);
      char* l = linear + z * slice + y * row;
      if (to_linear)
        std::memmove(l, t, bytes);
      else
        std::memmove(t, l, bytes);
    }
}

// Host memory of a region at `host`: its pitches, defaults filled in and
// validated. The slice pitch steps over slices or layers (a 1D array's layer
// is one row). Returns why they are refused, or null.
const char* host_pitches(cl_mem m, const Place& p, const void* host, size_t& row, size_t& slice) {
  const size_t element = size_t(m->layout.element_size);
  const size_t tight = p.w * element;
  const bool flat = m->type == CL_MEM_OBJECT_IMAGE1D || m->type == CL_MEM_OBJECT_IMAGE1D_BUFFER ||
                    m->type == CL_MEM_OBJECT_IMAGE2D;
  if (flat && slice) return "a slice pitch for an image without slices";
  if (row == 0) row = tight;
  if (row < tight) return "a row pitch below the region's row";
  if (slice == 0) {
    if (!mul_add(row, p.h, 0, slice)) return "the row pitch times the region's height wraps";
  } else if (slice / row < p.h) {
    return "a slice pitch below the region's rows";
  }
  // The host memory must end within the address range.
  size_t last = 0, total = 0;
  if (!mul_add(p.h - 1, row, tight, last) || !mul_add(p.d - 1, slice, last, total) ||
      total > UINTPTR_MAX - reinterpret_cast<uintptr_t>(host))
    return "the host memory of the region runs past the end of the address range";
  return nullptr;
}

struct Hold {
  cl_mem m;
  explicit Hold(cl_mem mem) : m(mem) { retain_mem(m); }
  Hold(const Hold& o) : m(o.m) { retain_mem(m); }
  Hold& operator=(const Hold&) = delete;
  ~Hold() { release_mem(m); }
};

cl_int image_transfer(cl_command_queue q, cl_mem m, bool blocking, bool read, const size_t* origin,
                      const size_t* region, size_t row, size_t slice, void* ptr, cl_uint n, const cl_event* waits,
                      cl_event* event) {
  if (cl_int rc = validate_image(q, m)) return rc;
  const char* what = read ? "clEnqueueReadImage" : "clEnqueueWriteImage";
  Place p{};
  if (!ptr) return invalid(q, what, "a null host pointer");
  if (const char* why = place(m, origin, region, p)) return invalid(q, what, why);
  if (const char* why = host_pitches(m, p, ptr, row, slice)) return invalid(q, what, why);
  const cl_mem_flags forbidden = read ? (CL_MEM_HOST_WRITE_ONLY | CL_MEM_HOST_NO_ACCESS)
                                      : (CL_MEM_HOST_READ_ONLY | CL_MEM_HOST_NO_ACCESS);
  if (m->flags & forbidden)
    return refuse(q->context, CL_INVALID_OPERATION, std::string(what) + ": the image's flags forbid this host access");
  Hold h(m);
  char* host = static_cast<char*>(ptr);
  return enqueue(q, read ? CL_COMMAND_READ_IMAGE : CL_COMMAND_WRITE_IMAGE, n, waits, event, blocking,
                 [h, read, p, row, slice, host] {
                   copy_box(h.m, p, host, row, slice, read);
                   return CL_SUCCESS;
                 });
}

cl_int CL_API_CALL EnqueueReadImage(cl_command_queue q, cl_mem m, cl_bool blocking, const size_t* origin,
                                    const size_t* region, size_t row, size_t slice, void* ptr, cl_uint n,
                                    const cl_event* waits, cl_event* event) {
  return image_transfer(q, m, blocking, true, origin, region, row, slice, ptr, n, waits, event);
}

cl_int CL_API_CALL EnqueueWriteImage(cl_command_queue q, cl_mem m, cl_bool blocking, const size_t* origin,
                                     const size_t* region, size_t row, size_t slice, const void* ptr, cl_uint n,
                                     const cl_event* waits, cl_event* event) {
  return image_transfer(q, m, blocking, false, origin, region, row, slice, const_cast<void*>(ptr), n, waits,
                        event);
}

bool same_format(cl_mem a, cl_mem b) {
  return a->format.image_channel_order == b->format.image_channel_order &&
         a->format.image_channel_data_type == b->format.image_channel_data_type;
}

bool boxes_overlap(const Place& a, const Place& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h && a.z < b.z + b.d &&
         b.z < a.z + a.d;
}

cl_int CL_API_CALL EnqueueCopyImage(cl_command_queue q, cl_mem src, cl_mem dst, const size_t* src_origin,
                                    const size_t* dst_origin, const size_t* region, cl_uint n, const cl_event* waits,
                                    cl_event* event) {
  if (cl_int rc = validate_image(q, src)) return rc;
  if (cl_int rc = validate_image(q, dst)) return rc;
  const char* what = "clEnqueueCopyImage";
  if (!same_format(src, dst))
    return refuse(q->context, CL_IMAGE_FORMAT_MISMATCH, std::string(what) + ": the images' formats differ");
  Place s{}, d{};
  if (const char* why = place(src, src_origin, region, s)) return invalid(q, what, std::string("source: ") + why);
  if (const char* why = place(dst, dst_origin, region, d))
    return invalid(q, what, std::string("destination: ") + why);
  // The same number of texels in each row, rows and slices (a 1D array's
  // layers count as slices on both sides).
  if (s.w != d.w || s.h * s.d != d.h * d.d) return invalid(q, what, "the region means other boxes in the two images");
  if (src == dst && boxes_overlap(s, d))
    return refuse(q->context, CL_MEM_COPY_OVERLAP, std::string(what) + ": the source and destination overlap");
  Hold hs(src), hd(dst);
  return enqueue(q, CL_COMMAND_COPY_IMAGE, n, waits, event, false, [hs, hd, s, d] {
    const size_t bytes = s.w * size_t(hs.m->layout.element_size);
    for (size_t row = 0; row < s.h * s.d; ++row)
      std::memmove(texel(hd.m, d.x, d.y + row % d.h, d.z + row / d.h),
                   texel(hs.m, s.x, s.y + row % s.h, s.z + row / s.h), bytes);
    return CL_SUCCESS;
  });
}

cl_int CL_API_CALL EnqueueFillImage(cl_command_queue q, cl_mem m, const void* color, const size_t* origin,
                                    const size_t* region, cl_uint n, const cl_event* waits, cl_event* event) {
  if (cl_int rc = validate_image(q, m)) return rc;
  Place p{};
  if (!color) return invalid(q, "clEnqueueFillImage", "a null fill colour");
  if (const char* why = place(m, origin, region, p)) return invalid(q, "clEnqueueFillImage", why);
  unsigned char texel_bytes[16] = {};
  encode_texel(m->format, color, texel_bytes);
  std::vector<unsigned char> row(p.w * size_t(m->layout.element_size));
  for (size_t x = 0; x < p.w; ++x)
    std::memcpy(row.data() + x * size_t(m->layout.element_size), texel_bytes, size_t(m->layout.element_size));
  Hold h(m);
  return enqueue(q, CL_COMMAND_FILL_IMAGE, n, waits, event, false, [h, p, row] {
    for (size_t z = 0; z < p.d; ++z)
      for (size_t y = 0; y < p.h; ++y) std::memcpy(texel(h.m, p.x, p.y + y, p.z + z), row.data(), row.size());
    return CL_SUCCESS;
  });
}

bool buffer_ok(cl_command_queue q, cl_mem b, cl_int& rc) {
  if (!valid(b) || is_image(b)) {
    rc = CL_INVALID_MEM_OBJECT;
    return false;
  }
  if (b->context != q->context) {
    rc = CL_INVALID_CONTEXT;
    return false;
  }
  return true;
}

// A copy between an image's box and a tightly packed run of a buffer.
cl_int buffer_copy(cl_command_queue q, bool to_buffer, cl_mem image, cl_mem buf, const size_t* origin,
                   const size_t* region, size_t offset, cl_uint n, const cl_event* waits, cl_event* event) {
  if (cl_int rc = validate_image(q, image)) return rc;
  cl_int rc = CL_SUCCESS;
  if (!buffer_ok(q, buf, rc)) return rc;
  const char* what = to_buffer ? "clEnqueueCopyImageToBuffer" : "clEnqueueCopyBufferToImage";
  Place p{};
  if (const char* why = place(image, origin, region, p)) return invalid(q, what, why);
  const size_t row = p.w * size_t(image->layout.element_size);
  const size_t total = row * p.h * p.d;  // within the image's storage
  if (offset > buf->size || total > buf->size - offset)
    return invalid(q, what, std::to_string(total) + " bytes at offset " + std::to_string(offset) +
                                " end past the buffer's " + std::to_string(buf->size));
  Hold hi(image), hb(buf);
  return enqueue(q, to_buffer ? CL_COMMAND_COPY_IMAGE_TO_BUFFER : CL_COMMAND_COPY_BUFFER_TO_IMAGE, n, waits, event,
                 false, [hi, hb, to_buffer, p, row, offset] {
                   copy_box(hi.m, p, hb.m->data + offset, row, row * p.h, to_buffer);
                   return CL_SUCCESS;
                 });
}

cl_int CL_API_CALL EnqueueCopyImageToBuffer(cl_command_queue q, cl_mem src, cl_mem dst, const size_t* src_origin,
                                            const size_t* region, size_t dst_offset, cl_uint n,
                                            const cl_event* waits, cl_event* event) {
  return buffer_copy(q, true, src, dst, src_origin, region, dst_offset, n, waits, event);
}

cl_int CL_API_CALL EnqueueCopyBufferToImage(cl_command_queue q, cl_mem src, cl_mem dst, size_t src_offset,
                                            const size_t* dst_origin, const size_t* region, cl_uint n,
                                            const cl_event* waits, cl_event* event) {
  return buffer_copy(q, false, dst, src, dst_origin, region, src_offset, n, waits, event);
}

void* CL_API_CALL EnqueueMapImage(cl_command_queue q, cl_mem m, cl_bool blocking, cl_map_flags flags,
                                  const size_t* origin, const size_t* region, size_t* row_pitch,
                                  size_t* slice_pitch, cl_uint n, const cl_event* waits, cl_event* event,
                                  cl_int* err) {
  if (cl_int rc = validate_image(q, m)) return fail<void>(err, rc);
  const char* what = "clEnqueueMapImage";
  if (!map_flags_ok(flags)) return fail<void>(err, invalid(q, what, "unknown or conflicting map flags"));
  Place p{};
  if (const char* why = place(m, origin, region, p)) return fail<void>(err, invalid(q, what, why));
  const bool sliced = m->type == CL_MEM_OBJECT_IMAGE1D_ARRAY || m->type == CL_MEM_OBJECT_IMAGE2D_ARRAY ||
                      m->type == CL_MEM_OBJECT_IMAGE3D;
  if (!row_pitch || (sliced && !slice_pitch)) return fail<void>(err, invalid(q, what, "a null pitch pointer"));
  if (!map_allowed(m, flags))
    return fail<void>(err, refuse(q->context, CL_INVALID_OPERATION,
                                  std::string(what) + ": the image's flags forbid this host access"));
  Hold h(m);
  cl_int rc = enqueue(q, CL_COMMAND_MAP_IMAGE, n, waits, event, blocking, [h] { return CL_SUCCESS; });
  if (rc != CL_SUCCESS) return fail<void>(err, rc);
  char* mapped = texel(m, p.x, p.y, p.z);
  {
    std::lock_guard<std::mutex> g(m->lock);
    m->mapped.push_back(mapped);
    m->maps.fetch_add(1);
  }
  *row_pitch = size_t(m->layout.row_pitch);
  if (slice_pitch) *slice_pitch = sliced ? size_t(m->layout.slice_pitch) : 0;
  if (err) *err = CL_SUCCESS;
  return mapped;
}

}  // namespace

void fill_image_slots(cl_icd_dispatch& t) {
  t.clCreateImage = &CreateImage;
  t.clCreateImage2D = &CreateImage2D;
  t.clCreateImage3D = &CreateImage3D;
  t.clGetSupportedImageFormats = &GetSupportedImageFormats;
  t.clGetImageInfo = &GetImageInfo;
  t.clEnqueueReadImage = &EnqueueReadImage;
  t.clEnqueueWriteImage = &EnqueueWriteImage;
  t.clEnqueueCopyImage = &EnqueueCopyImage;
  t.clEnqueueFillImage = &EnqueueFillImage;
  t.clEnqueueCopyImageToBuffer = &EnqueueCopyImageToBuffer;
  t.clEnqueueCopyBufferToImage = &EnqueueCopyBufferToImage;
  t.clEnqueueMapImage = &EnqueueMapImage;
}

}  // namespace emu
