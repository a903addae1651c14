// Work-group functions of the kernels whose work-items run in passes:
// barrier kernels as work-item loops between barriers, barrier-free kernels
// with loops as passes over the work-items, and the work-items of a barrier
// kernel as contexts (the fallback). Used by group_functions.cpp.
#pragma once

#include "exec/launch.h"

#include <vector>

namespace llvm {
class Function;
class IRBuilderBase;
class Module;
class Value;
}  // namespace llvm

namespace emu::codegen {

// emu.group.<kernel> of a barrier kernel: work-item loops between barriers
// (regions.cpp) where the kernel allows, else the work-items as contexts.
// ORVEL_EMU_BARRIERS=contexts uses contexts for every barrier kernel.
llvm::Function* make_item_group_function(llvm::Module& m, llvm::Function* kernel, const exec::KernelInfo& info);

// The work-item loops between barriers; null when the kernel does not fit.
llvm::Function* make_region_group_function(llvm::Module& m, llvm::Function* kernel, const exec::KernelInfo& info);

// emu.group.<kernel> of a barrier-free kernel whose work-items run loops of
// a uniform trip count: the loops' iterations as passes over the
// work-items (implicit barriers at their headers); null when no loop
// qualifies or the kernel does not fit. Not for the checking mode.
llvm::Function* make_loop_group_function(llvm::Module& m, llvm::Function* kernel, const exec::KernelInfo& info);

// Appends to args the kernel's arguments (all its parameters but the last,
// the context) loaded at b from `argv`, an array of pointers to their
// values.
void load_arguments(llvm::IRBuilderBase& b, llvm::Value* argv, llvm::Function* kernel, const exec::KernelInfo& info,
                    std::vector<llvm::Value*>& args);

// The start of an emu.group.<kernel> function g at b: copies the context
// (g's first parameter) into a local, appends to args the kernel's
// arguments loaded from g's second parameter (load_arguments), and returns
// the local.
llvm::Value* load_group_entry(llvm::IRBuilderBase& b, llvm::Function* g, llvm::Function* kernel,
                              const exec::KernelInfo& info, std::vector<llvm::Value*>& args);

}  // namespace emu::codegen
