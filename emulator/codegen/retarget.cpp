// Stage "retarget": from SPIR to the host.
//
// Takes the linked module; leaves it with the host's triple and data
// layout, every function and call of the C calling convention, and no
// function attribute that would keep a function from being optimised,
// inlined or reshaped for the host: target-cpu and target-features,
// optnone, noinline and convergent go. Nothing needs to stay convergent:
// barrier() becomes a call of the runtime (work_groups.cpp), and the
// attribute keeps the optimiser from reshaping loops.
#include "codegen/stages.h"

#include "exec/jit.h"

#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

namespace emu::codegen {

using namespace llvm;

void retarget(Module& m, const DataLayout& host) {
  m.setTargetTriple(exec::kTriple);
  m.setDataLayout(host);
  for (Function& f : m) {
    f.setCallingConv(CallingConv::C);
    f.removeFnAttr("target-cpu");
    f.removeFnAttr("target-features");
    f.removeFnAttr(Attribute::OptimizeNone);
    f.removeFnAttr(Attribute::NoInline);
    f.removeFnAttr(Attribute::Convergent);
    for (Instruction& i : instructions(f))
      if (auto* c = dyn_cast<CallBase>(&i)) {
        c->setCallingConv(CallingConv::C);
        c->removeFnAttr(Attribute::Convergent);
      }
  }
}

std::string invariant_retarget(Module& m) {
  if (m.getTargetTriple() != exec::kTriple) return "the module's triple is " + m.getTargetTriple();
  for (Function& f : m)
    if (f.getCallingConv() != CallingConv::C || f.hasFnAttribute(Attribute::Convergent))
      return "'" + f.getName().str() + "' keeps its SPIR calling convention or convergent";
  return "";
}

}  // namespace emu::codegen
