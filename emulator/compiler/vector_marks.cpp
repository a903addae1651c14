// The checking mode's marks of source vector accesses (vector_marks.h).
#include "compiler/vector_marks.h"

#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/Passes/PassBuilder.h>

#include <string>

namespace emu {

using namespace llvm;

namespace {

void mark(Module& m) {
  LLVMContext& c = m.getContext();
  std::vector<Instruction*> work;
  for (Function& f : m)
    for (Instruction& i : instructions(f))
      if (isa<LoadInst>(i) || isa<StoreInst>(i)) work.push_back(&i);
  const DataLayout& dl = m.getDataLayout();
  for (Instruction* i : work) {
    auto* l = dyn_cast<LoadInst>(i);
    auto* s = dyn_cast<StoreInst>(i);
    Type* t = l ? l->getType() : s->getValueOperand()->getType();
    if (!t->isVectorTy()) continue;
    Value* p = l ? l->getPointerOperand() : s->getPointerOperand();
    const unsigned as = p->getType()->getPointerAddressSpace();
    if (as < 1 || as > 3) continue;
    Type* i8p = Type::getInt8PtrTy(c, as);
    Type* i64 = Type::getInt64Ty(c);
    const std::string name = kVectorMark + std::to_string(as);
    FunctionCallee callee = m.getOrInsertFunction(name, Type::getVoidTy(c), i8p, i64, i64, Type::getInt32Ty(c));
    auto* f = cast<Function>(callee.getCallee());
    f->addFnAttr(Attribute::NoUnwind);
    f->addFnAttr(Attribute::WillReturn);
    f->addFnAttr(Attribute::InaccessibleMemOnly);
    IRBuilder<> b(i);
    const Align align = l ? l->getAlign() : s->getAlign();
    CallInst* call = b.CreateCall(callee, {b.CreatePointerCast(p, i8p), b.getInt64(dl.getTypeStoreSize(t)),
                                           b.getInt64(align.value()), b.getInt32(l ? 1 : 2)});
    call->setDebugLoc(i->getDebugLoc());
  }
}

}  // namespace

void mark_and_optimise(Module& m, unsigned level) {
  mark(m);
  // As the front end's own pipeline: vectorising waits for the work-group
  // functions.
  PipelineTuningOptions tuning;
  tuning.LoopVectorization = false;
  tuning.SLPVectorization = false;
  PassBuilder pb(nullptr, tuning);
  LoopAnalysisManager lam;
  FunctionAnalysisManager fam;
  CGSCCAnalysisManager cgam;
  ModuleAnalysisManager mam;
  pb.registerModuleAnalyses(mam);
  pb.registerCGSCCAnalyses(cgam);
  pb.registerFunctionAnalyses(fam);
  pb.registerLoopAnalyses(lam);
  pb.crossRegisterProxies(lam, fam, cgam, mam);
  static const OptimizationLevel levels[] = {OptimizationLevel::O0, OptimizationLevel::O1, OptimizationLevel::O2,
                                             OptimizationLevel::O3};
  const OptimizationLevel o = levels[level > 3 ? 3 : level];
  ModulePassManager mpm = level == 0 ? pb.buildO0DefaultPipeline(o) : pb.buildPerModuleDefaultPipeline(o);
  mpm.run(m, mam);
}

}  // namespace emu
