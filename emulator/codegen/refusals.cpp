// Stage "refusals": kernels that reach what the host does not provide.
//
// Takes the module with the work-item functions and printf lowered, so that
// whatever is still declared must be a host function (exec/jit.h). Leaves
// the KernelInfo of every kernel that reaches, directly or not, a call of a
// declared function the host lacks with its `refusal` (enqueueing it fails
// with that reason), and such declarations with an empty body returning
// zero, internal, so that the rest of the program compiles and runs.
#include "codegen/stages.h"

#include "exec/jit.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

namespace emu::codegen {

using namespace llvm;

void refuse_missing(Module& m, std::vector<KernelInfo>& kernels, Function* host_printf) {
  std::map<Function*, std::string> missing;  // declaration -> why
  for (Function& f : m) {
    if (!f.isDeclaration() || f.isIntrinsic() || f.use_empty() || &f == host_printf) continue;
    const std::string name = f.getName().str();
    if (exec::host_symbol(name)) continue;
    missing[&f] = "calls '" + name + "', which the device's built-in library does not provide";
  }
  std::map<Function*, std::set<Function*>> callees;
  for (Function& f : m)
    for (Instruction& i : instructions(f))
      if (auto* c = dyn_cast<CallBase>(&i))
        if (auto* callee = dyn_cast<Function>(c->getCalledOperand()->stripPointerCasts()))
          callees[&f].insert(callee);
  for (KernelInfo& info : kernels) {
    Function* k = m.getFunction(info.name);
    EMU_ASSERT(k);
    std::set<Function*> seen{k};
    std::vector<Function*> work{k};
    std::string why;
    while (!work.empty() && why.empty()) {
      Function* f = work.back();
      work.pop_back();
      auto it = missing.find(f);
      if (it != missing.end()) why = it->second;
      for (Function* callee : callees[f])
        if (seen.insert(callee).second) work.push_back(callee);
    }
    if (!why.empty()) info.refusal = "error: kernel '" + info.name + "' " + why;
  }
  for (auto& [f, why] : missing) {
    BasicBlock* body = BasicBlock::Create(m.getContext(), "unsupported", f);
    IRBuilder<> b(body);
    if (f->getReturnType()->isVoidTy())
      b.CreateRetVoid();
    else
      b.CreateRet(Constant::getNullValue(f->getReturnType()));
    f->setLinkage(GlobalValue::InternalLinkage);
  }
}

std::string invariant_refusals(Module& m) {
  for (Function& f : m)
    if (f.isDeclaration() && !f.isIntrinsic() && !f.use_empty() && f.getName() != "emu_printf" &&
        !exec::host_symbol(f.getName()))
      return "'" + f.getName().str() + "' is still called and the host lacks it";
  return "";
}

}  // namespace emu::codegen
