// Buffers and sub-buffers (images: api/image.cpp).
#include "api/objects.h"
#include "exec/pool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace emu {
namespace {

constexpr cl_mem_flags kAccessFlags = CL_MEM_READ_WRITE | CL_MEM_WRITE_ONLY | CL_MEM_READ_ONLY;
constexpr cl_mem_flags kHostAccessFlags =
    CL_MEM_HOST_WRITE_ONLY | CL_MEM_HOST_READ_ONLY | CL_MEM_HOST_NO_ACCESS;
constexpr cl_mem_flags kHostPtrFlags = CL_MEM_USE_HOST_PTR | CL_MEM_ALLOC_HOST_PTR | CL_MEM_COPY_HOST_PTR;

bool at_most_one(cl_mem_flags f) { return (f & (f - 1)) == 0; }


// A size rounded up to whole blocks of `align`, as aligned_alloc needs.
std::size_t rounded_size(std::size_t size, std::size_t align = kBufferAlign) {
  return (size + align - 1) / align * align;
}

// Buffers of at least one huge page start on a huge page and ask for huge
// pages: a transfer or a kernel that sweeps the buffer then takes a page
// fault and a TLB entry per 2 MiB instead of per 4 KiB.
constexpr std::size_t kHugePage = std::size_t(2) << 20;

char* allocate(std::size_t size) {
  if (size < kHugePage) return static_cast<char*>(std::aligned_alloc(kBufferAlign, rounded_size(size)));
  const std::size_t whole = rounded_size(size, kHugePage);
  void* p = std::aligned_alloc(kHugePage, whole);
  if (p) madvise(p, whole, MADV_HUGEPAGE);  // advice only: without it, small pages
  return static_cast<char*>(p);
}

cl_mem new_mem(cl_context c) {
  auto* m = new (std::nothrow) _cl_mem;
  if (!m) return nullptr;
  m->dispatch = &dispatch_table;
  m->tag = Tag::mem;
  m->context = c;
  retain_context(c);
  return m;
}

cl_mem CL_API_CALL CreateBuffer(cl_context c, cl_mem_flags flags, size_t size, void* host_ptr,
                                cl_int* err) {
  if (!valid(c)) return fail<_cl_mem>(err, CL_INVALID_CONTEXT);
  if (flags == 0) flags = CL_MEM_READ_WRITE;
  if (!mem_flags_ok(flags)) return fail<_cl_mem>(err, CL_INVALID_VALUE);
  if (size == 0 || size > max_alloc_size()) return fail<_cl_mem>(err, CL_INVALID_BUFFER_SIZE);
  const bool wants_ptr = flags & (CL_MEM_USE_HOST_PTR | CL_MEM_COPY_HOST_PTR);
  if (wants_ptr != (host_ptr != nullptr)) return fail<_cl_mem>(err, CL_INVALID_HOST_PTR);
  cl_mem m = new_mem(c);
  if (!m) return fail<_cl_mem>(err, CL_OUT_OF_HOST_MEMORY);
  m->flags = flags;
  m->size = size;
  if (flags & CL_MEM_USE_HOST_PTR) {
    m->host_ptr = host_ptr;
    m->data = static_cast<char*>(host_ptr);
    if (reinterpret_cast<std::uintptr_t>(host_ptr) % kBufferAlign) {
      m->aligned = allocate(size);
      if (!m->aligned) {
        release_mem(m);
        return fail<_cl_mem>(err, CL_MEM_OBJECT_ALLOCATION_FAILURE);
      }
      std::memcpy(m->aligned, host_ptr, size);
    }
  } else {
    m->data = allocate(size);
    if (!m->data) {
      release_mem(m);
      return fail<_cl_mem>(err, CL_MEM_OBJECT_ALLOCATION_FAILURE);
    }
    m->owns = true;
    if (flags & CL_MEM_COPY_HOST_PTR) std::memcpy(m->data, host_ptr, size);
  }
  if (err) *err = CL_SUCCESS;
  return m;
}

cl_mem CL_API_CALL CreateSubBuffer(cl_mem parent, cl_mem_flags flags, cl_buffer_create_type type,
                                   const void* info, cl_int* err) {
  if (!valid(parent) || parent->parent || is_image(parent)) return fail<_cl_mem>(err, CL_INVALID_MEM_OBJECT);
  if (type != CL_BUFFER_CREATE_TYPE_REGION || !info) return fail<_cl_mem>(err, CL_INVALID_VALUE);
  if (flags & ~(kAccessFlags | kHostAccessFlags) || !at_most_one(flags & kAccessFlags) ||
      !at_most_one(flags & kHostAccessFlags))
    return fail<_cl_mem>(err, CL_INVALID_VALUE);
  const cl_mem_flags pf = parent->flags;
  if (grants_more(pf, flags)) return fail<_cl_mem>(err, CL_INVALID_VALUE);
  const auto* region = static_cast<const cl_buffer_region*>(info);
  if (region->size == 0) return fail<_cl_mem>(err, CL_INVALID_BUFFER_SIZE);
  if (region->origin > parent->size || region->size > parent->size - region->origin)
    return fail<_cl_mem>(err, CL_INVALID_VALUE);
  if (region->origin % kBufferAlign) return fail<_cl_mem>(err, CL_MISALIGNED_SUB_BUFFER_OFFSET);
  cl_mem m = new_mem(parent->context);
  if (!m) return fail<_cl_mem>(err, CL_OUT_OF_HOST_MEMORY);
  if (!(flags & kAccessFlags)) flags |= pf & kAccessFlags;
  if (!(flags & kHostAccessFlags)) flags |= pf & kHostAccessFlags;
  flags |= pf & kHostPtrFlags;
  m->flags = flags;
  m->size = region->size;
  m->parent = parent;
  m->offset = region->origin;
  m->data = parent->data + region->origin;
  if (parent->host_ptr) m->host_ptr = static_cast<char*>(parent->host_ptr) + region->origin;
  retain_mem(parent);
  if (err) *err = CL_SUCCESS;
  return m;
}

cl_int CL_API_CALL RetainMemObject(cl_mem m) {
  if (!valid(m)) return CL_INVALID_MEM_OBJECT;
  retain_mem(m);
  return CL_SUCCESS;
}

cl_int CL_API_CALL ReleaseMemObject(cl_mem m) {
  if (!valid(m)) return CL_INVALID_MEM_OBJECT;
  release_mem(m);
  return CL_SUCCESS;
}

cl_int CL_API_CALL SetMemObjectDestructorCallback(cl_mem m, void(CL_CALLBACK* fn)(cl_mem, void*),
                                                  void* data) {
  if (!valid(m)) return CL_INVALID_MEM_OBJECT;
  if (!fn) return CL_INVALID_VALUE;
  std::lock_guard<std::mutex> g(m->lock);
  m->destructors.emplace_back(fn, data);
  return CL_SUCCESS;
}

cl_int CL_API_CALL GetMemObjectInfo(cl_mem m, cl_mem_info param, size_t size, void* value,
                                    size_t* size_ret) {
  if (!valid(m)) return CL_INVALID_MEM_OBJECT;
  switch (param) {
    case CL_MEM_TYPE: return answer_value(m->type, size, value, size_ret);
    case CL_MEM_FLAGS: return answer_value(m->flags, size, value, size_ret);
    case CL_MEM_SIZE: return answer_value(m->size, size, value, size_ret);
    case CL_MEM_HOST_PTR: return answer_value(m->host_ptr, size, value, size_ret);
    case CL_MEM_MAP_COUNT: return answer_value(cl_uint(m->maps.load()), size, value, size_ret);
    case CL_MEM_REFERENCE_COUNT: return answer_value(cl_uint(m->refs.load()), size, value, size_ret);
    case CL_MEM_CONTEXT: return answer_value(m->context, size, value, size_ret);
    case CL_MEM_ASSOCIATED_MEMOBJECT: return answer_value(m->parent, size, value, size_ret);
    case CL_MEM_OFFSET: return answer_value(m->offset, size, value, size_ret);
    default: return CL_INVALID_VALUE;
  }
}

}  // namespace

bool mem_flags_ok(cl_mem_flags f) {
  if (f & ~(kAccessFlags | kHostAccessFlags | kHostPtrFlags)) return false;
  if (!at_most_one(f & kAccessFlags) || !at_most_one(f & kHostAccessFlags)) return false;
  if ((f & CL_MEM_USE_HOST_PTR) && (f & (CL_MEM_ALLOC_HOST_PTR | CL_MEM_COPY_HOST_PTR))) return false;
  return true;
}

bool grants_more(cl_mem_flags parent, cl_mem_flags flags) {
  return ((parent & CL_MEM_WRITE_ONLY) && (flags & (CL_MEM_READ_WRITE | CL_MEM_READ_ONLY))) ||
         ((parent & CL_MEM_READ_ONLY) && (flags & (CL_MEM_READ_WRITE | CL_MEM_WRITE_ONLY))) ||
         ((parent & CL_MEM_HOST_WRITE_ONLY) && (flags & CL_MEM_HOST_READ_ONLY)) ||
         ((parent & CL_MEM_HOST_READ_ONLY) && (flags & CL_MEM_HOST_WRITE_ONLY)) ||
         ((parent & CL_MEM_HOST_NO_ACCESS) && (flags & (CL_MEM_HOST_READ_ONLY | CL_MEM_HOST_WRITE_ONLY)));
}

cl_ulong global_mem_size() {
  static const cl_ulong size = [] {
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page <= 0) return cl_ulong(1) << 30;
    return cl_ulong(pages) * cl_ulong(page) / 2;
  }();
  return size;
}

cl_ulong max_alloc_size() {
  const cl_ulong quarter = global_mem_size() / 4;
  return quarter > (cl_ulong(128) << 20) ? quarter : cl_ulong(128) << 20;
}

void retain_mem(cl_mem m) { m->refs.fetch_add(1); }

void release_mem(cl_mem m) {
  if (m->refs.fetch_sub(1) != 1) return;
  // Destructor callbacks run newest first, before the memory goes.
  for (auto it = m->destructors.rbegin(); it != m->destructors.rend(); ++it) it->first(m, it->second);
  cl_mem parent = m->parent;
  cl_context c = m->context;
  if (m->owns) std::free(m->data);
  std::free(m->aligned);
  m->aligned = nullptr;
  m->tag = Tag{};
  m->data = nullptr;
  if (parent) release_mem(parent);
  release_context(c);
  drop_mem(m);
}

void hold_mem(cl_mem m) { m->holds.fetch_add(1); }

void drop_mem(cl_mem m) {
  if (m->holds.fetch_sub(1) == 1) delete m;
}

bool try_retain_mem(cl_mem m) {
  cl_uint r = m->refs.load();
  while (r != 0)
    if (m->refs.compare_exchange_weak(r, r + 1)) return true;
  return false;
}

char* kernel_memory(cl_mem m) {
  const cl_mem root = m->parent ? m->parent : m;
  return root->aligned ? root->aligned + m->offset : m->data;
}

void copy_bytes(void* dst, const void* src, std::size_t size) {
  // Below this, or for overlapping memory, one memmove; above it the pool's
  // threads copy pieces side by side, which one core's bandwidth does not
  // match.
  constexpr std::size_t kParallelCopy = std::size_t(8) << 20, kPiece = std::size_t(1) << 20;
  char* d = static_cast<char*>(dst);
  const char* s = static_cast<const char*>(src);
  if (size < kParallelCopy || exec::workers() == 1 || (d < s + size && s < d + size)) {
    std::memmove(dst, src, size);
    return;
  }
  const std::size_t piece = std::max(kPiece, size / (std::size_t(4) * exec::workers()) / 4096 * 4096);
  exec::parallel_for((size + piece - 1) / piece, [&](std::size_t i, unsigned) {
    const std::size_t at = i * piece;
    std::memcpy(d + at, s + at, std::min(piece, size - at));
  });
}

void to_kernel(cl_mem m) {
  char* copy = kernel_memory(m);
  if (copy != m->data) std::memcpy(copy, m->data, m->size);
}

void from_kernel(cl_mem m) {
  const char* copy = kernel_memory(m);
  if (copy != m->data) std::memcpy(m->data, copy, m->size);
}

void fill_memory_slots(cl_icd_dispatch& t) {
  t.clCreateBuffer = &CreateBuffer;
  t.clCreateSubBuffer = &CreateSubBuffer;
  t.clRetainMemObject = &RetainMemObject;
  t.clReleaseMemObject = &ReleaseMemObject;
  t.clSetMemObjectDestructorCallback = &SetMemObjectDestructorCallback;
  t.clGetMemObjectInfo = &GetMemObjectInfo;
}

}  // namespace emu
