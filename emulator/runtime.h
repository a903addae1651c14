// Internal objects of the emulation platform's OpenCL runtime.
//
// Every handle the runtime gives out points at a struct whose first member is
// the loader's dispatch table; the loader reads that pointer to route calls.
// A second member, a tag, lets entry points refuse handles of the wrong kind.
#pragma once

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 300
#endif
#define CL_USE_DEPRECATED_OPENCL_1_0_APIS
#define CL_USE_DEPRECATED_OPENCL_1_1_APIS
#define CL_USE_DEPRECATED_OPENCL_1_2_APIS
#define CL_USE_DEPRECATED_OPENCL_2_0_APIS
#define CL_USE_DEPRECATED_OPENCL_2_1_APIS
#define CL_USE_DEPRECATED_OPENCL_2_2_APIS
#include <CL/cl_icd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace emu {

enum class Tag : std::uint32_t {
  platform = 0x504c4154,
  device = 0x44455643,
  context = 0x43545854,
  program = 0x50524f47,
  kernel = 0x4b45524e,
  mem = 0x4d454d4f,
  queue = 0x51554555,
  event = 0x4556454e,
  sampler = 0x53414d50,
};

namespace exec {
class PendingImage;
struct Image;
struct KernelInfo;
}
struct KernelData;

}  // namespace emu

struct _cl_platform_id {
  cl_icd_dispatch* dispatch;
  emu::Tag tag;
};

struct _cl_device_id {
  cl_icd_dispatch* dispatch;
  emu::Tag tag;
};

struct _cl_context {
  cl_icd_dispatch* dispatch = nullptr;
  emu::Tag tag{};
  std::atomic<cl_uint> refs{1};
  std::vector<cl_context_properties> properties;  // as given, with the 0 end
  void(CL_CALLBACK* notify)(const char*, const void*, size_t, void*) = nullptr;
  void* notify_data = nullptr;
};

namespace emu {

// What a program's binary holds, in the numbering of CL_PROGRAM_BINARY_TYPE.
enum class BinaryKind : std::uint32_t {
  none = CL_PROGRAM_BINARY_TYPE_NONE,
  object = CL_PROGRAM_BINARY_TYPE_COMPILED_OBJECT,
  library = CL_PROGRAM_BINARY_TYPE_LIBRARY,
  executable = CL_PROGRAM_BINARY_TYPE_EXECUTABLE,
};

// The state of a program after its last compile, link or build.
struct ProgramState {
  std::string source;  // OpenCL C text (programs made from source)
  bool from_source = false;
  bool from_binary = false;
  bool from_il = false;
  std::string il;         // SPIR-V module as given (programs made from IL)
  std::string il_bitcode; // that module, translated when the program was made
  BinaryKind kind = BinaryKind::none;
  std::uint32_t target = 0;  // instruction set the binary was made for
  std::string bitcode;       // LLVM bitcode of the binary, empty if none
  std::string native;        // host object code of an executable, empty if none
  std::string container;     // the binary as CL_PROGRAM_BINARIES returns it
  cl_build_status status = CL_BUILD_NONE;
  std::string options;  // options of the last compile, link or build
  std::string log;
  std::vector<std::string> kernels;  // kernel names of an executable
  bool check = false;  // built or linked with -orvel-emu-check
  bool verbose = false;  // the log names the target and adds notes (-orvel-emu-verbose)
  // Host code of the executable: made by a build or link, loaded from a
  // binary's native code, or else made when its first kernel is created.
  std::shared_ptr<exec::Image> image;
  // A binary loaded through its native code alone: its bitcode has not been
  // read yet, and is validated (validate_binary_bitcode) before anything in
  // this process parses it.
  bool bitcode_unvalidated = false;
  // Host code a build or link left to be made on threads of its own after
  // it returned; whatever needs the code or the binary waits for it
  // (finish_host_code). The build's compile-cache entry, if it takes part,
  // is stored then, with the log from `pending_log_start` on.
  std::shared_ptr<exec::PendingImage> pending;
  std::string pending_cache;
  std::size_t pending_log_start = 0;
  // The build's host code could not be made (the log says why): creating a
  // kernel is refused without trying again.
  bool host_code_failed = false;
};

// Waits for host code still being made (ProgramState::pending) and takes it
// in: the image, the native code of the binary, the log, the cache entry.
// The caller holds the program's lock.
void finish_host_code(ProgramState& s);

// Validates a program binary's bitcode before it is read in-process: in the
// helper process first (LLVM may end its process on damaged bitcode), then
// here; an executable's one module is linked again, which gives its kernel
// names and makes sure that nothing is left undefined. On refusal returns
// false with the text for the build log or the context's notification.
bool validate_binary_bitcode(const std::string& bitcode, bool executable, std::vector<std::string>& kernels,
                             std::string& message);
// The same for a program whose validation was put off; true if it was done
// before.
bool validate_put_off_bitcode(ProgramState& s);

}  // namespace emu

struct _cl_program {
  cl_icd_dispatch* dispatch = nullptr;
  emu::Tag tag{};
  std::atomic<cl_uint> refs{1};
  std::atomic<cl_uint> kernels_attached{0};
  cl_context context = nullptr;
  std::mutex lock;  // guards state
  emu::ProgramState state;
};

struct _cl_kernel {
  cl_icd_dispatch* dispatch = nullptr;
  emu::Tag tag{};
  std::atomic<cl_uint> refs{1};
  cl_program program = nullptr;
  std::string name;
  emu::KernelData* data = nullptr;  // arguments and compiled code (api/kernel.cpp)
};

namespace emu {

extern cl_icd_dispatch dispatch_table;
extern _cl_platform_id the_platform;
extern _cl_device_id the_device;

inline bool valid(cl_platform_id p) { return p == &the_platform; }
inline bool valid(cl_device_id d) { return d == &the_device; }
inline bool valid(cl_context c) { return c && c->tag == Tag::context; }
inline bool valid(cl_program p) { return p && p->tag == Tag::program; }
inline bool valid(cl_kernel k) { return k && k->tag == Tag::kernel; }

// Copies a query result the OpenCL way: size check, optional copy, size out.
cl_int answer(const void* data, size_t size, size_t value_size, void* value,
              size_t* size_ret);
cl_int answer_string(const std::string& s, size_t value_size, void* value,
                     size_t* size_ret);
template <typename T>
cl_int answer_value(const T& v, size_t value_size, void* value, size_t* size_ret) {
  return answer(&v, sizeof v, value_size, value, size_ret);
}

// A failed create call: the code through `err` (when given), no object.
template <typename T>
T* fail(cl_int* err, cl_int code) {
  if (err) *err = code;
  return nullptr;
}

void retain_context(cl_context c);
void release_context(cl_context c);

// Entry points of each area, in the loader's calling convention.
cl_int CL_API_CALL GetPlatformIDs(cl_uint, cl_platform_id*, cl_uint*);
cl_int CL_API_CALL GetPlatformInfo(cl_platform_id, cl_platform_info, size_t, void*, size_t*);
void* CL_API_CALL GetExtensionFunctionAddress(const char* name);
void* CL_API_CALL GetExtensionFunctionAddressForPlatform(cl_platform_id, const char* name);
void fill_platform_slots(cl_icd_dispatch& t);
void fill_program_slots(cl_icd_dispatch& t);
void fill_api_slots(cl_icd_dispatch& t);
cl_program CL_API_CALL CreateProgramWithIL(cl_context, const void*, size_t, cl_int*);

}  // namespace emu
