// The checks of stage "checks" (instrument_checks.cpp) that have files of
// their own.
#pragma once

#include <llvm/IR/Function.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "exec/launch.h"

#include <set>
#include <vector>

namespace emu::codegen {

class Sites;

// check_private.cpp: emu_check_private(base, p, size, flags, alloca size,
// description, site), which needs the context.
llvm::Function* declare_private_check(llvm::Module& m);
// Bounds and unwritten reads of the private memory of `f` that is kept in
// memory, reported through `report` (declare_private_check).
void check_private(llvm::Function& f, llvm::Function* report, Sites& sites);

// check_vectors.cpp: emu_check_vector(base, p, size, align, flags, site),
// which needs the context.
llvm::Function* declare_vector_check(llvm::Module& m);
// The marks of the source's vector accesses in `f` checked (`region` is
// emu.check.region), the vector accesses made unaligned.
void check_vectors(llvm::Function& f, llvm::Function* region, llvm::Function* report, Sites& sites);
// An executable without checks: the marks removed.
void drop_vector_marks(llvm::Module& m);

// check_races.cpp: ArgInfo::own_element of the kernels' buffer arguments.
void find_own_elements(llvm::Module& m, std::vector<exec::KernelInfo>& kernels);

// instrument_checks.cpp: the memory an address derives from.
llvm::Value* check_provenance(llvm::Value* p);
// A vector load whose value only goes, some lanes replaced, back to where
// it came from: the load of a partial vector store.
bool merged_into_store(llvm::LoadInst* l);
// With check::kRead, the flags of such a load: it is no unwritten read.
constexpr unsigned kPartialRead = 4;

// check_passes.cpp: the __local loads of kernel `f` whose region no code
// that may run in the same pass writes (`checks`: the check functions whose
// calls write nothing); none if `f` calls code of its own or is called.
std::set<const llvm::Instruction*> unraced_local_reads(llvm::Function& f,
                                                      const std::set<const llvm::Function*>& checks);

}  // namespace emu::codegen
