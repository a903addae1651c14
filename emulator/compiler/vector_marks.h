// The checking mode's marks of the vector accesses a program's source makes.
//
// The front end's optimiser narrows a vector load whose lanes are not all
// used to loads of the lanes that are, and drops the alignment the source's
// type promised with it; the checks (codegen/) would see a 4-byte read where
// the source reads 16 bytes. So a checking build optimises the front end's
// code itself, after putting before each vector load and store of global,
// constant or local memory a call
//   emu.check.vector.p<address space>(i8 addrspace(N)* p, i64 size, i64 align, i32 flags)
// (flags 1 read, 2 write) that the optimiser keeps in place. The kernel
// compiler turns each into a check of the whole access (codegen/check_vectors.cpp),
// or drops it when the executable is not checked.
#pragma once

#include <llvm/IR/Module.h>

namespace emu {

constexpr char kVectorMark[] = "emu.check.vector.p";

// Marks the vector accesses of the front end's unoptimised `m` and
// optimises it as the front end would at `level` (0 to 3).
void mark_and_optimise(llvm::Module& m, unsigned level);

}  // namespace emu
