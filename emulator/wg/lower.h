// Module rewrites for work-groups: barrier() and the memory fences, static
// __local variables placed in the group's local memory, work-group functions
// of barrier kernels, and (checking mode) the checks of every access.
#pragma once

#include "exec/image.h"

#include <vector>

namespace llvm {
class Function;
class IRBuilderBase;
class Module;
class StringRef;
class StructType;
class Value;
}  // namespace llvm

namespace emu::wg {

// Runs on the linked module before the work-item context becomes a hidden
// parameter. Fills each kernel's `barriers`, `static_local_size` and
// `local_variables`; with `check`, instruments every access and division.
// Returns the declarations that take the context as their last parameter
// (they must join the functions that get it).
std::vector<llvm::Function*> lower(llvm::Module& m, std::vector<exec::KernelInfo>& kernels, bool check);

// Runs once the context is a parameter: the group's local memory becomes a
// load from it.
void lower_context_calls(llvm::Module& m);

// emu.group.<kernel> of a barrier kernel: work-item loops between barriers
// (regions.cpp) where the kernel allows, else the work-items as contexts.
// ORVEL_EMU_BARRIERS=contexts uses contexts for every barrier kernel.
llvm::Function* make_item_group_function(llvm::Module& m, llvm::Function* kernel, const exec::KernelInfo& info);

// The start of an emu.group.<kernel> function g at b: copies the context
// (g's first parameter) into a local of ctx_type, appends to args the
// kernel's arguments (all its parameters but the last) loaded from the
// array of pointers in g's second parameter, and returns the local.
llvm::Value* load_group_entry(llvm::IRBuilderBase& b, llvm::Function* g, llvm::Function* kernel,
                              llvm::StructType* ctx_type, const exec::KernelInfo& info,
                              std::vector<llvm::Value*>& args);

// The work-item loops between barriers; null when the kernel does not fit.
llvm::Function* make_region_group_function(llvm::Module& m, llvm::Function* kernel, const exec::KernelInfo& info);

// emu.group.<kernel> of a barrier-free kernel whose work-items run loops of
// a uniform trip count: the loops' iterations as passes over the
// work-items (implicit barriers at their headers); null when no loop
// qualifies or the kernel does not fit. Not for the checking mode.
llvm::Function* make_loop_group_function(llvm::Module& m, llvm::Function* kernel, const exec::KernelInfo& info);

// Checking mode: a table of the program's __constant data, read back from
// the JIT into image.constants.
void add_constant_table(llvm::Module& m, exec::Image& image);
void read_constant_table(exec::Image& image);

// Host functions of this layer that kernel code may call.
void* host_symbol(llvm::StringRef name);

}  // namespace emu::wg
