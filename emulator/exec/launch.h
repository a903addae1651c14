// The launch contract: what a work-group function receives and what the
// runtime knows of each kernel. The kernel compiler (codegen/) builds the
// generated code's view of the context from the field table below
// (context_type), and the offsets of that table are checked against the C++
// struct here, so a field added to one and not the other fails the build.
#pragma once

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 300
#endif
#include <CL/cl.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace llvm {
class FunctionType;
class LLVMContext;
class StructType;
}  // namespace llvm

namespace emu::exec {

// What a work-group function reads about its launch.
struct WorkContext {
  std::uint32_t work_dim;
  std::uint32_t stack_kib;  // KiB of stack each work-item context gets (exec/fiber.cpp)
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

// The fields of WorkContext in order: the index of a field in the
// generated code's struct type.
enum ContextField : unsigned {
  kWorkDim,
  kStackKib,
  kGlobalSize,
  kLocalSize,
  kNumGroups,
  kGlobalOffset,
  kGroupId,
  kLocalId,
  kPrintfSink,
  kLocalMemory,
  kCheck,
  kContextFieldCount
};

// A field's shape in the generated code and its offset in WorkContext.
struct ContextFieldShape {
  enum Kind { u32, u64x3, pointer } kind;
  std::size_t offset;
};

constexpr ContextFieldShape kContextFields[kContextFieldCount] = {
    {ContextFieldShape::u32, offsetof(WorkContext, work_dim)},
    {ContextFieldShape::u32, offsetof(WorkContext, stack_kib)},
    {ContextFieldShape::u64x3, offsetof(WorkContext, global_size)},
    {ContextFieldShape::u64x3, offsetof(WorkContext, local_size)},
    {ContextFieldShape::u64x3, offsetof(WorkContext, num_groups)},
    {ContextFieldShape::u64x3, offsetof(WorkContext, global_offset)},
    {ContextFieldShape::u64x3, offsetof(WorkContext, group_id)},
    {ContextFieldShape::u64x3, offsetof(WorkContext, local_id)},
    {ContextFieldShape::pointer, offsetof(WorkContext, printf_sink)},
    {ContextFieldShape::pointer, offsetof(WorkContext, local_memory)},
    {ContextFieldShape::pointer, offsetof(WorkContext, check)},
};

namespace launch_detail {
constexpr std::size_t size_of(ContextFieldShape::Kind k) {
  return k == ContextFieldShape::u32 ? 4 : k == ContextFieldShape::u64x3 ? 24 : sizeof(void*);
}
constexpr std::size_t align_of(ContextFieldShape::Kind k) { return k == ContextFieldShape::u32 ? 4 : 8; }
// The offset of field `i` in a struct of the table's shapes with no packing,
// as LLVM lays out the generated code's struct type.
constexpr std::size_t natural_offset(unsigned i) {
  std::size_t at = 0;
  for (unsigned f = 0; f < i; ++f) {
    const std::size_t a = align_of(kContextFields[f].kind);
    at = (at + a - 1) / a * a + size_of(kContextFields[f].kind);
  }
  const std::size_t a = i < kContextFieldCount ? align_of(kContextFields[i].kind) : 8;
  return (at + a - 1) / a * a;
}
}  // namespace launch_detail

static_assert(launch_detail::natural_offset(kWorkDim) == offsetof(WorkContext, work_dim));
static_assert(launch_detail::natural_offset(kStackKib) == offsetof(WorkContext, stack_kib));
static_assert(launch_detail::natural_offset(kGlobalSize) == offsetof(WorkContext, global_size));
static_assert(launch_detail::natural_offset(kLocalSize) == offsetof(WorkContext, local_size));
static_assert(launch_detail::natural_offset(kNumGroups) == offsetof(WorkContext, num_groups));
static_assert(launch_detail::natural_offset(kGlobalOffset) == offsetof(WorkContext, global_offset));
static_assert(launch_detail::natural_offset(kGroupId) == offsetof(WorkContext, group_id));
static_assert(launch_detail::natural_offset(kLocalId) == offsetof(WorkContext, local_id));
static_assert(launch_detail::natural_offset(kPrintfSink) == offsetof(WorkContext, printf_sink));
static_assert(launch_detail::natural_offset(kLocalMemory) == offsetof(WorkContext, local_memory));
static_assert(launch_detail::natural_offset(kCheck) == offsetof(WorkContext, check));
static_assert(launch_detail::natural_offset(kContextFieldCount) == sizeof(WorkContext),
              "every field of WorkContext is in kContextFields");

// The generated code's type of WorkContext ("emu.WorkContext"), built from
// kContextFields, one per LLVM context.
llvm::StructType* context_type(llvm::LLVMContext& c);

// Runs every work-item of the group `ctx->group_id`. args[i] points at the
// value of argument i (for a pointer argument, at the pointer).
using GroupFunction = void (*)(const WorkContext* ctx, void* const* args);

// GroupFunction as the generated code declares it.
llvm::FunctionType* group_function_type(llvm::LLVMContext& c);

// The symbols of generated code the runtime looks up: a kernel's work-group
// function is kGroupPrefix + its name; kConstantTable, in checking mode, the
// addresses of the program's __constant data; kBarrierSiteTable, in checking
// mode, the check::Site of each barrier by emu_barrier number: [n+2 x i8*],
// entries 0 and n+1 null.
constexpr char kGroupPrefix[] = "emu.group.";
constexpr char kConstantTable[] = "emu.constants";
constexpr char kBarrierSiteTable[] = "emu.check.barrier_sites";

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
  // loops between barriers (codegen/regions.cpp). Stacks are sized from it.
  std::uint64_t private_size = 0;
  // Why the device cannot run this kernel (it calls a function the built-in
  // library does not provide), as the error enqueueing it reports; empty
  // when it can.
  std::string refusal;
  GroupFunction run = nullptr;
  // Calls barrier(): its work-group function runs the work-items in loops
  // between barriers, or as contexts switched at barriers (exec/fiber.cpp).
  bool barriers = false;
  std::uint64_t static_local_size = 0;  // bytes before the __local arguments
  std::vector<LocalVariable> local_variables;
};

// The most private memory one work-item may use; a kernel that needs more is
// refused at enqueue.
constexpr std::uint64_t kMaxPrivateSize = 64u << 20;

}  // namespace emu::exec
