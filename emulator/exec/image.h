// Host code of a program: its bitcode linked with the built-in library,
// rewritten so that each kernel becomes a work-group function, optimised and
// compiled for the program's instruction set with LLVM's JIT.
#pragma once

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 300
#endif
#include <CL/cl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace llvm::orc {
class LLJIT;
}

namespace emu::exec {

// What a work-group function reads about its launch. The layout is shared
// with the code generated in image.cpp (kContextType there).
struct WorkContext {
  std::uint32_t work_dim;
  std::uint32_t stack_kib;  // KiB of stack each work-item context gets (wg/fiber.cpp)
  std::uint64_t global_size[3];
  std::uint64_t local_size[3];
  std::uint64_t num_groups[3];
  std::uint64_t global_offset[3];
  std::uint64_t group_id[3];
  std::uint64_t local_id[3];  // set by the work-group function itself
  void* printf_sink;          // PrintfSink of the running group, or null
  void* local_memory;         // the group's __local memory: static variables, then arguments
  void* check;                // check::Group of the running group in checking mode, or null
};

// Runs every work-item of the group `ctx->group_id`. args[i] points at the
// value of argument i (for a pointer argument, at the pointer).
using GroupFunction = void (*)(const WorkContext* ctx, void* const* args);

// image: a pointer to the image's descriptor (builtins/image_desc.h);
// sampler: the sampler's CLK_* bits in a pointer-sized value.
enum class ArgKind { global, constant, local, value, image, sampler };

struct ArgInfo {
  ArgKind kind = ArgKind::value;
  std::size_t size = 0;   // bytes clSetKernelArg must be given
  std::size_t align = 1;  // alignment of the value in the argument block
  cl_kernel_arg_address_qualifier address = CL_KERNEL_ARG_ADDRESS_PRIVATE;
  cl_kernel_arg_access_qualifier access = CL_KERNEL_ARG_ACCESS_NONE;
  cl_kernel_arg_type_qualifier type_qualifier = CL_KERNEL_ARG_TYPE_NONE;
  std::string type_name;
  std::string name;
};

// A static __local variable of a kernel, in the group's local memory.
struct LocalVariable {
  std::string name;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

struct KernelInfo {
  std::string name;
  std::vector<ArgInfo> args;
  bool arg_names = false;        // built with -cl-kernel-arg-info
  std::size_t required_size[3] = {0, 0, 0};  // reqd_work_group_size, 0 if none
  std::string attributes;        // CL_KERNEL_ATTRIBUTES
  // Private memory of one work-item, measured at build time: the stack
  // frames of the kernel and what it calls, and its frame of the work-item
  // loops between barriers (wg/regions.cpp). Stacks are sized from it.
  std::uint64_t private_size = 0;
  // Why the device cannot run this kernel yet (it calls barrier(), ...);
  // empty when it can.
  std::string refusal;
  GroupFunction run = nullptr;
  // Calls barrier(): work-items run as contexts switched at barriers (wg/).
  bool barriers = false;
  std::uint64_t static_local_size = 0;  // bytes before the __local arguments
  std::vector<LocalVariable> local_variables;
};

// The most private memory one work-item may use; a kernel that needs more is
// refused at enqueue.
constexpr std::uint64_t kMaxPrivateSize = 64u << 20;

struct Image {
  std::vector<KernelInfo> kernels;
  std::uint32_t target = 0;  // instruction set the code was generated for
  std::unique_ptr<llvm::orc::LLJIT> jit;
  // Built in checking mode: every access is checked (check/). `constants`
  // are the program's __constant data, which accesses are checked against.
  bool checked = false;
  struct Constant {
    std::string name;
    const char* address = nullptr;
    std::uint64_t size = 0;
  };
  std::vector<Constant> constants;
  Image();
  ~Image();
  const KernelInfo* find(const std::string& name) const;
};

// Compiles an executable's bitcode, with the checks of the checking mode when
// `checking` is set or ORVEL_EMU_CHECK=1. The caller holds compiler_lock(). On
// failure returns null and appends the reason to `log`.
// `native`, if not empty, is the host object code a build made of this
// bitcode for `target` (a program binary carries it): it is loaded as it is
// instead of generating code again, unless this processor lacks `target`.
// `native_out`, if given, receives the object code generated here for
// `target`, or stays empty when code for another instruction set was made.
// In checking mode stored code is neither used nor made. Notes (code made
// for another instruction set or build) reach `log` only when `verbose`.
std::shared_ptr<Image> build_image(const std::string& bitcode, std::uint32_t target,
                                   std::string& log, const std::string& native = {},
                                   std::string* native_out = nullptr, bool checking = false,
                                   bool verbose = false);

// Loads an executable's stored host code as it is, without its bitcode: the
// kernels are described by the table the build stored with the code
// (exec/kernel_table.h). Returns null, with the reason in `why`, when the
// code cannot run here that way: this processor lacks `target`, another
// build of the runtime made it, or its table or symbols are unusable. The
// caller holds compiler_lock().
std::shared_ptr<Image> load_image(const std::string& native, std::uint32_t target, std::string& why);

}  // namespace emu::exec
