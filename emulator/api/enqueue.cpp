// Transfer commands: read, write, copy and fill of buffers and rectangles,
// map and unmap, migration.
#include "api/objects.h"

#include <algorithm>
#include <cstring>

namespace emu {
namespace {

// The validation shared by every memory command: queue, memory object,
// context; buffer commands take no image.
cl_int validate_mem_object(cl_command_queue q, cl_mem m) {
  if (!valid(q)) return CL_INVALID_COMMAND_QUEUE;
  if (!valid(m)) return refuse(q->context, CL_INVALID_MEM_OBJECT, "a command names no valid memory object");
  if (m->context != q->context)
    return refuse(q->context, CL_INVALID_CONTEXT, "a command's memory object is of another context");
  return CL_SUCCESS;
}
cl_int validate_mem(cl_command_queue q, cl_mem m) {
  cl_int rc = validate_mem_object(q, m);
  return rc == CL_SUCCESS && is_image(m) ? CL_INVALID_MEM_OBJECT : rc;
}

bool in_range(const cl_mem m, size_t offset, size_t size) {
  return offset <= m->size && size <= m->size - offset;
}

// Validates `size` bytes at `offset` of a buffer for command `what`, and that
// the caller's memory at `host` (when given) holds as many before the end
// of the address range.
cl_int validate_range(cl_context c, const char* what, cl_mem m, size_t offset, size_t size,
                      const void* host = nullptr) {
  std::string why;
  if (size == 0)
    why = "a size of 0";
  else if (!in_range(m, offset, size))
    why = std::to_string(size) + " bytes at offset " + std::to_string(offset) + " end past the buffer's " +
          std::to_string(m->size);
  else if (host && size > UINTPTR_MAX - reinterpret_cast<uintptr_t>(host))
    why = std::to_string(size) + " bytes of host memory run past the end of the address range";
  return why.empty() ? CL_SUCCESS : refuse(c, CL_INVALID_VALUE, std::string(what) + ": " + why);
}

// Holds a buffer for as long as a command that uses it is queued.
struct Hold {
  cl_mem m;
  explicit Hold(cl_mem mem) : m(mem) { retain_mem(m); }
  Hold(const Hold& o) : m(o.m) { retain_mem(m); }
  Hold& operator=(const Hold&) = delete;
  ~Hold() { release_mem(m); }
};

cl_int CL_API_CALL EnqueueReadBuffer(cl_command_queue q, cl_mem m, cl_bool blocking, size_t offset,
                                     size_t size, void* ptr, cl_uint n, const cl_event* waits,
                                     cl_event* event) {
  if (cl_int rc = validate_mem(q, m)) return rc;
  if (!ptr) return refuse(q->context, CL_INVALID_VALUE, "clEnqueueReadBuffer: a null host pointer");
  if (cl_int rc = validate_range(q->context, "clEnqueueReadBuffer", m, offset, size, ptr)) return rc;
  if (m->flags & (CL_MEM_HOST_WRITE_ONLY | CL_MEM_HOST_NO_ACCESS))
    return refuse(q->context, CL_INVALID_OPERATION, "clEnqueueReadBuffer: the buffer's flags forbid host reads");
  Hold h(m);
  return enqueue(q, CL_COMMAND_READ_BUFFER, n, waits, event, blocking, [h, offset, size, ptr] {
    copy_bytes(ptr, h.m->data + offset, size);
    return CL_SUCCESS;
  });
}

cl_int CL_API_CALL EnqueueWriteBuffer(cl_command_queue q, cl_mem m, cl_bool blocking, size_t offset,
                                      size_t size, const void* ptr, cl_uint n, const cl_event* waits,
                                      cl_event* event) {
  if (cl_int rc = validate_mem(q, m)) return rc;
  if (!ptr) return refuse(q->context, CL_INVALID_VALUE, "clEnqueueWriteBuffer: a null host pointer");
  if (cl_int rc = validate_range(q->context, "clEnqueueWriteBuffer", m, offset, size, ptr)) return rc;
  if (m->flags & (CL_MEM_HOST_READ_ONLY | CL_MEM_HOST_NO_ACCESS))
    return refuse(q->context, CL_INVALID_OPERATION, "clEnqueueWriteBuffer: the buffer's flags forbid host writes");
  Hold h(m);
  return enqueue(q, CL_COMMAND_WRITE_BUFFER, n, waits, event, blocking, [h, offset, size, ptr] {
    copy_bytes(h.m->data + offset, ptr, size);
    return CL_SUCCESS;
  });
}

// Whether [a, a+n) and [b, b+n) overlap in the same memory.
bool overlap(const char* a, const char* b, size_t n) { return a < b + n && b < a + n; }

cl_int CL_API_CALL EnqueueCopyBuffer(cl_command_queue q, cl_mem src, cl_mem dst, size_t src_offset,
                                     size_t dst_offset, size_t size, cl_uint n, const cl_event* waits,
                                     cl_event* event) {
  if (cl_int rc = validate_mem(q, src)) return rc;
  if (cl_int rc = validate_mem(q, dst)) return rc;
  if (cl_int rc = validate_range(q->context, "clEnqueueCopyBuffer (source)", src, src_offset, size)) return rc;
  if (cl_int rc = validate_range(q->context, "clEnqueueCopyBuffer (destination)", dst, dst_offset, size)) return rc;
  if (overlap(src->data + src_offset, dst->data + dst_offset, size))
    return refuse(q->context, CL_MEM_COPY_OVERLAP, "clEnqueueCopyBuffer: the source and destination overlap");
  Hold hs(src), hd(dst);
  return enqueue(q, CL_COMMAND_COPY_BUFFER, n, waits, event, false, [hs, hd, src_offset, dst_offset, size] {
    copy_bytes(hd.m->data + dst_offset, hs.m->data + src_offset, size);
    return CL_SUCCESS;
  });
}

cl_int CL_API_CALL EnqueueFillBuffer(cl_command_queue q, cl_mem m, const void* pattern, size_t pattern_size,
                                     size_t offset, size_t size, cl_uint n, const cl_event* waits,
                                     cl_event* event) {
  if (cl_int rc = validate_mem(q, m)) return rc;
  const bool pattern_ok = pattern && pattern_size && pattern_size <= 128 &&
                          (pattern_size & (pattern_size - 1)) == 0;
  if (!pattern_ok)
    return refuse(q->context, CL_INVALID_VALUE,
                  "clEnqueueFillBuffer: the pattern must be 1 to 128 bytes, a power of 2");
  if (offset % pattern_size || size % pattern_size)
    return refuse(q->context, CL_INVALID_VALUE,
                  "clEnqueueFillBuffer: the offset and size must be multiples of the pattern's size");
  if (cl_int rc = validate_range(q->context, "clEnqueueFillBuffer", m, offset, size)) return rc;
  std::vector<unsigned char> bytes(static_cast<const unsigned char*>(pattern),
                                   static_cast<const unsigned char*>(pattern) + pattern_size);
  Hold h(m);
  return enqueue(q, CL_COMMAND_FILL_BUFFER, n, waits, event, false, [h, bytes, offset, size] {
    for (size_t at = 0; at < size; at += bytes.size()) std::memcpy(h.m->data + offset + at, bytes.data(), bytes.size());
    return CL_SUCCESS;
  });
}

// ---- Rectangles ----

// a + b and a * b into `out`; false when the result wraps.
bool add(size_t a, size_t b, size_t& out) { return !__builtin_add_overflow(a, b, &out); }
bool mul(size_t a, size_t b, size_t& out) { return !__builtin_mul_overflow(a, b, &out); }

struct Rect {
  size_t origin[3], region[3], row, slice;
  // Fills in default pitches and validates them; sets `extent` to the offset
  // of the last byte + 1 of the rectangle in its memory. Every step is
  // checked, so that no origin, region or pitch can wrap the extent back
  // into range. Returns why the rectangle is refused, or null.
  const char* fix(size_t& extent) {
    if (region[0] == 0 || region[1] == 0 || region[2] == 0) return "a region of size 0";
    if (row == 0) row = region[0];
    size_t plane = 0;
    if (!mul(region[1], row, plane)) return "the row pitch times the region's height wraps";
    if (slice == 0) slice = plane;
    if (row < region[0]) return "a row pitch below the region's width";
    if (slice < plane || slice % row) return "a slice pitch below one plane of rows or not a multiple of the row pitch";
    size_t z = 0, y = 0, x = 0, planes = 0, rows = 0;
    if (!add(origin[2], region[2] - 1, z) || !mul(z, slice, planes) || !add(origin[1], region[1] - 1, y) ||
        !mul(y, row, rows) || !add(origin[0], region[0], x) || !add(planes, rows, extent) ||
        !add(extent, x, extent))
      return "its origin, region and pitches wrap around the address range";
    return nullptr;
  }
  size_t at(size_t y, size_t z) const { return (origin[2] + z) * slice + (origin[1] + y) * row + origin[0]; }
};

// Validates the rectangle `r` of command `what` against `size` bytes of memory
// (the buffer's) or against the address range after `host` (the caller's);
// sets `extent` as Rect::fix does.
cl_int validate_rect(cl_context c, const char* what, const char* side, Rect& r, size_t size, const void* host,
                     size_t& extent) {
  std::string why;
  if (const char* bad = r.fix(extent))
    why = bad;
  else if (!host && extent > size)
    why = "it ends at byte " + std::to_string(extent) + " of a buffer of " + std::to_string(size);
  else if (host && extent > UINTPTR_MAX - reinterpret_cast<uintptr_t>(host))
    why = "it ends past the end of the address range";
  if (why.empty()) return CL_SUCCESS;
  return refuse(c, CL_INVALID_VALUE, std::string(what) + ": the " + side + " rectangle is refused: " + why);
}

Rect make_rect(const size_t* origin, const size_t* region, size_t row, size_t slice) {
  Rect r{};
  for (int i = 0; i < 3; ++i) {
    r.origin[i] = origin[i];
    r.region[i] = region[i];
  }
  r.row = row;
  r.slice = slice;
  return r;
}

void copy_rect(char* dst, const Rect& d, const char* src, const Rect& s) {
  for (size_t z = 0; z < d.region[2]; ++z)
    for (size_t y = 0; y < d.region[1]; ++y) std::memmove(dst + d.at(y, z), src + s.at(y, z), d.region[0]);
}

cl_int rect_command(cl_command_queue q, cl_mem m, bool blocking, bool read, const size_t* buffer_origin,
                    const size_t* host_origin, const size_t* region, size_t buffer_row, size_t buffer_slice,
                    size_t host_row, size_t host_slice, void* ptr, cl_uint n, const cl_event* waits,
                    cl_event* event) {
  if (cl_int rc = validate_mem(q, m)) return rc;
  const char* what = read ? "clEnqueueReadBufferRect" : "clEnqueueWriteBufferRect";
  if (!ptr || !buffer_origin || !host_origin || !region)
    return refuse(q->context, CL_INVALID_VALUE, std::string(what) + ": a null pointer, origin or region");
  Rect b = make_rect(buffer_origin, region, buffer_row, buffer_slice);
  Rect h = make_rect(host_origin, region, host_row, host_slice);
  size_t extent = 0, host_extent = 0;
  if (cl_int rc = validate_rect(q->context, what, "buffer", b, m->size, nullptr, extent)) return rc;
  if (cl_int rc = validate_rect(q->context, what, "host", h, 0, ptr, host_extent)) return rc;
  const cl_mem_flags forbidden = read ? (CL_MEM_HOST_WRITE_ONLY | CL_MEM_HOST_NO_ACCESS)
                                      : (CL_MEM_HOST_READ_ONLY | CL_MEM_HOST_NO_ACCESS);
  if (m->flags & forbidden)
    return refuse(q->context, CL_INVALID_OPERATION, std::string(what) + ": the buffer's flags forbid this host access");
  Hold hold(m);
  char* host = static_cast<char*>(ptr);
  return enqueue(q, read ? CL_COMMAND_READ_BUFFER_RECT : CL_COMMAND_WRITE_BUFFER_RECT, n, waits, event,
                 blocking, [hold, read, b, h, host] {
                   if (read)
                     copy_rect(host, h, hold.m->data, b);
                   else
                     copy_rect(hold.m->data, b, host, h);
                   return CL_SUCCESS;
                 });
}

cl_int CL_API_CALL EnqueueReadBufferRect(cl_command_queue q, cl_mem m, cl_bool blocking, const size_t* bo,
                                         const size_t* ho, const size_t* region, size_t br, size_t bs,
                                         size_t hr, size_t hs, void* ptr, cl_uint n, const cl_event* waits,
                                         cl_event* event) {
  return rect_command(q, m, blocking, true, bo, ho, region, br, bs, hr, hs, ptr, n, waits, event);
}

cl_int CL_API_CALL EnqueueWriteBufferRect(cl_command_queue q, cl_mem m, cl_bool blocking, const size_t* bo,
                                          const size_t* ho, const size_t* region, size_t br, size_t bs,
                                          size_t hr, size_t hs, const void* ptr, cl_uint n,
                                          const cl_event* waits, cl_event* event) {
  return rect_command(q, m, blocking, false, bo, ho, region, br, bs, hr, hs, const_cast<void*>(ptr), n,
                      waits, event);
}

cl_int CL_API_CALL EnqueueCopyBufferRect(cl_command_queue q, cl_mem src, cl_mem dst, const size_t* so,
                                         const size_t* dso, const size_t* region, size_t sr, size_t ss,
                                         size_t dr, size_t ds, cl_uint n, const cl_event* waits,
                                         cl_event* event) {
  if (cl_int rc = validate_mem(q, src)) return rc;
  if (cl_int rc = validate_mem(q, dst)) return rc;
  const char* what = "clEnqueueCopyBufferRect";
  if (!so || !dso || !region)
    return refuse(q->context, CL_INVALID_VALUE, std::string(what) + ": a null origin or region");
  Rect s = make_rect(so, region, sr, ss), d = make_rect(dso, region, dr, ds);
  size_t s_extent = 0, d_extent = 0;
  if (cl_int rc = validate_rect(q->context, what, "source", s, src->size, nullptr, s_extent)) return rc;
  if (cl_int rc = validate_rect(q->context, what, "destination", d, dst->size, nullptr, d_extent)) return rc;
  if (src == dst) {
    if (s.row != d.row || s.slice != d.slice)
      return refuse(q->context, CL_INVALID_VALUE,
                    std::string(what) + ": a copy within one buffer needs the same pitches on both sides");
    // Same pitches: the rectangles overlap when their boxes do.
    const size_t sb = s.at(0, 0), db = d.at(0, 0);
    if (overlap(src->data + sb, src->data + db, std::max(s_extent - sb, d_extent - db))) {
      bool apart = false;
      for (int i = 0; i < 3; ++i)
        apart = apart || so[i] + region[i] <= dso[i] || dso[i] + region[i] <= so[i];
      if (!apart)
        return refuse(q->context, CL_MEM_COPY_OVERLAP, std::string(what) + ": the source and destination overlap");
    }
  }
  Hold hs(src), hd(dst);
  return enqueue(q, CL_COMMAND_COPY_BUFFER_RECT, n, waits, event, false, [hs, hd, s, d] {
    copy_rect(hd.m->data, d, hs.m->data, s);
    return CL_SUCCESS;
  });
}

// ---- Map and unmap: device memory is host memory, so a map is a pointer. ----

void* CL_API_CALL EnqueueMapBuffer(cl_command_queue q, cl_mem m, cl_bool blocking, cl_map_flags flags,
                                   size_t offset, size_t size, cl_uint n, const cl_event* waits,
                                   cl_event* event, cl_int* err) {
  if (cl_int rc = validate_mem(q, m)) return fail<void>(err, rc);
  if (!map_flags_ok(flags))
    return fail<void>(err,
                      refuse(q->context, CL_INVALID_VALUE, "clEnqueueMapBuffer: unknown or conflicting map flags"));
  if (cl_int rc = validate_range(q->context, "clEnqueueMapBuffer", m, offset, size)) return fail<void>(err, rc);
  if (!map_allowed(m, flags))
    return fail<void>(err, refuse(q->context, CL_INVALID_OPERATION,
                                  "clEnqueueMapBuffer: the buffer's flags forbid this host access"));
  Hold h(m);
  cl_int rc = enqueue(q, CL_COMMAND_MAP_BUFFER, n, waits, event, blocking, [h] { return CL_SUCCESS; });
  if (rc != CL_SUCCESS) return fail<void>(err, rc);
  char* mapped = m->data + offset;
  {
    std::lock_guard<std::mutex> g(m->lock);
    m->mapped.push_back(mapped);
    m->maps.fetch_add(1);
  }
  if (err) *err = CL_SUCCESS;
  return mapped;
}

cl_int CL_API_CALL EnqueueUnmapMemObject(cl_command_queue q, cl_mem m, void* ptr, cl_uint n,
                                         const cl_event* waits, cl_event* event) {
  if (cl_int rc = validate_mem_object(q, m)) return rc;
  {
    // Only a pointer a map of this buffer or image returned, once per map.
    std::lock_guard<std::mutex> g(m->lock);
    auto it = std::find(m->mapped.begin(), m->mapped.end(), static_cast<char*>(ptr));
    if (it == m->mapped.end())
      return refuse(q->context, CL_INVALID_VALUE,
                    "clEnqueueUnmapMemObject: the pointer is not one a map of this memory object returned");
    m->mapped.erase(it);
    m->maps.fetch_sub(1);
  }
  Hold h(m);
  return enqueue(q, CL_COMMAND_UNMAP_MEM_OBJECT, n, waits, event, false, [h] { return CL_SUCCESS; });
}

cl_int CL_API_CALL EnqueueMigrateMemObjects(cl_command_queue q, cl_uint count, const cl_mem* mems,
                                            cl_mem_migration_flags flags, cl_uint n, const cl_event* waits,
                                            cl_event* event) {
  if (!valid(q)) return CL_INVALID_COMMAND_QUEUE;
  if (count == 0 || !mems) return CL_INVALID_VALUE;
  if (flags & ~(CL_MIGRATE_MEM_OBJECT_HOST | CL_MIGRATE_MEM_OBJECT_CONTENT_UNDEFINED)) return CL_INVALID_VALUE;
  for (cl_uint i = 0; i < count; ++i)
    if (cl_int rc = validate_mem_object(q, mems[i])) return rc;
  return enqueue(q, CL_COMMAND_MIGRATE_MEM_OBJECTS, n, waits, event, false, nullptr);
}

}  // namespace

bool map_flags_ok(cl_map_flags f) {
  const cl_map_flags known = CL_MAP_READ | CL_MAP_WRITE | CL_MAP_WRITE_INVALIDATE_REGION;
  return !(f & ~known) && !((f & CL_MAP_WRITE_INVALIDATE_REGION) && (f & (CL_MAP_READ | CL_MAP_WRITE)));
}

bool map_allowed(cl_mem m, cl_map_flags f) {
  return !((f & CL_MAP_READ) && (m->flags & (CL_MEM_HOST_WRITE_ONLY | CL_MEM_HOST_NO_ACCESS))) &&
         !((f & (CL_MAP_WRITE | CL_MAP_WRITE_INVALIDATE_REGION)) &&
           (m->flags & (CL_MEM_HOST_READ_ONLY | CL_MEM_HOST_NO_ACCESS)));
}

void fill_enqueue_slots(cl_icd_dispatch& t) {
  t.clEnqueueReadBuffer = &EnqueueReadBuffer;
  t.clEnqueueWriteBuffer = &EnqueueWriteBuffer;
  t.clEnqueueCopyBuffer = &EnqueueCopyBuffer;
  t.clEnqueueFillBuffer = &EnqueueFillBuffer;
  t.clEnqueueReadBufferRect = &EnqueueReadBufferRect;
  t.clEnqueueWriteBufferRect = &EnqueueWriteBufferRect;
  t.clEnqueueCopyBufferRect = &EnqueueCopyBufferRect;
  t.clEnqueueMapBuffer = &EnqueueMapBuffer;
  t.clEnqueueUnmapMemObject = &EnqueueUnmapMemObject;
  t.clEnqueueMigrateMemObjects = &EnqueueMigrateMemObjects;
}

}  // namespace emu
