// The loader-facing side: the dispatch table, the stubs that fill its
// unsupported slots, and the two exported entry points the loader looks up.
#include "api/explain.h"
#include "runtime.h"

#include <cstring>
#include <type_traits>

namespace emu {
namespace {

// A stub for one dispatch slot, made from the slot's own function type: it
// reports CL_INVALID_OPERATION the way that function reports errors (return
// value, or every cl_int* argument of a function returning a handle).
template <typename F>
struct Stub;

template <typename R, typename... A>
struct Stub<R(CL_API_CALL*)(A...)> {
  template <typename T>
  static void flag(T arg) {
    if constexpr (std::is_same_v<T, cl_int*>) {
      if (arg) *arg = CL_INVALID_OPERATION;
    }
  }
  static R CL_API_CALL call(A... args) {
    explain(CL_INVALID_OPERATION, "the platform does not implement this function");
    if constexpr (std::is_same_v<R, cl_int>) {
      return CL_INVALID_OPERATION;
    } else {
      (flag(args), ...);
      if constexpr (!std::is_void_v<R>) return R{};
    }
  }
  static R(CL_API_CALL* get())(A...) { return &call; }
};

// Slots typed void* (entries of other systems or versions the headers leave
// out) get a function that only reports the error.
cl_int CL_API_CALL unsupported() { return CL_INVALID_OPERATION; }

template <>
struct Stub<void*> {
  static void* get() { return reinterpret_cast<void*>(&unsupported); }
};

cl_icd_dispatch make_table() {
  cl_icd_dispatch t;
  std::memset(&t, 0, sizeof t);
#define EMU_SLOT(name) t.name = Stub<decltype(t.name)>::get();
#include "dispatch_slots.inc"
#undef EMU_SLOT
  fill_platform_slots(t);
  fill_program_slots(t);
  fill_api_slots(t);
  return t;
}

}  // namespace

cl_icd_dispatch dispatch_table = make_table();
_cl_platform_id the_platform{&dispatch_table, Tag::platform};
_cl_device_id the_device{&dispatch_table, Tag::device};

cl_int answer(const void* data, size_t size, size_t value_size, void* value,
              size_t* size_ret) {
  if (value) {
    if (value_size < size)
      return explain(CL_INVALID_VALUE, "param_value_size is %zu bytes; the answer needs %zu", value_size, size);
    if (size) std::memcpy(value, data, size);
  }
  if (size_ret) *size_ret = size;
  return CL_SUCCESS;
}

cl_int answer_string(const std::string& s, size_t value_size, void* value,
                     size_t* size_ret) {
  return answer(s.c_str(), s.size() + 1, value_size, value, size_ret);
}

void* CL_API_CALL GetExtensionFunctionAddress(const char* name) {
  if (!name) return nullptr;
  // The loader's first call: the table takes its final form here.
  arm_explanations(dispatch_table);
  if (!std::strcmp(name, "clIcdGetPlatformIDsKHR"))
    return reinterpret_cast<void*>(dispatch_table.clGetPlatformIDs);
  if (!std::strcmp(name, "clGetPlatformInfo"))
    return reinterpret_cast<void*>(dispatch_table.clGetPlatformInfo);
  if (!std::strcmp(name, "clCreateProgramWithILKHR"))
    return reinterpret_cast<void*>(dispatch_table.clCreateProgramWithIL);
  return nullptr;
}

void* CL_API_CALL GetExtensionFunctionAddressForPlatform(cl_platform_id platform,
                                                         const char* name) {
  if (!valid(platform)) return nullptr;
  return GetExtensionFunctionAddress(name);
}

}  // namespace emu

// The only symbols the library exports (see orvelemu.map): the loader finds
// the platform through them.
extern "C" {
__attribute__((visibility("default"))) cl_int CL_API_CALL
clIcdGetPlatformIDsKHR(cl_uint n, cl_platform_id* platforms, cl_uint* count) {
  emu::arm_explanations(emu::dispatch_table);
  return emu::dispatch_table.clGetPlatformIDs(n, platforms, count);
}

__attribute__((visibility("default"))) void* CL_API_CALL
clGetExtensionFunctionAddress(const char* name) {
  return emu::GetExtensionFunctionAddress(name);
}
}
