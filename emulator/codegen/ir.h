// Small helpers the kernel compiler's stages share.
#pragma once

#include <llvm/ADT/ArrayRef.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include <vector>

namespace emu::codegen {

// The direct calls of `f` (none for null).
inline std::vector<llvm::CallBase*> calls_to(llvm::Function* f) {
  std::vector<llvm::CallBase*> calls;
  if (f)
    for (llvm::User* u : f->users())
      if (auto* c = llvm::dyn_cast<llvm::CallBase>(u))
        if (c->getCalledOperand() == f) calls.push_back(c);
  return calls;
}

// The function `name` of this type, declared if the module lacks it.
inline llvm::Function* declare(llvm::Module& m, const char* name, llvm::Type* result,
                               llvm::ArrayRef<llvm::Type*> params) {
  return llvm::cast<llvm::Function>(
      m.getOrInsertFunction(name, llvm::FunctionType::get(result, params, false)).getCallee()->stripPointerCasts());
}

}  // namespace emu::codegen
