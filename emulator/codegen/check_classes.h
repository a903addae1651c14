// The checks of stage "checks" (instrument_checks.cpp) that have files of
// their own.
#pragma once

#include <llvm/IR/Function.h>
#include <llvm/IR/Module.h>

namespace emu::codegen {

class Sites;

// check_private.cpp: emu_check_private(base, p, size, flags, alloca size,
// description, site), which needs the context.
llvm::Function* declare_private_check(llvm::Module& m);
// Bounds and unwritten reads of the private memory of `f` that is kept in
// memory, reported through `report` (declare_private_check).
void check_private(llvm::Function& f, llvm::Function* report, Sites& sites);

}  // namespace emu::codegen
