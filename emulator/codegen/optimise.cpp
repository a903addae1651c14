// Stage "optimise": LLVM's O3 pipeline for the program's instruction set,
// with the loop and SLP vectorisers.
//
// Takes the finished module (work-group functions external, everything
// else internal); leaves it optimised: the kernels and what they call
// inlined into the work-group functions, the work-item loops vectorised
// where they can be. Code generation (pipeline.cpp) follows.
#include "codegen/stages.h"

#include <llvm/Analysis/CGSCCPassManager.h>
#include <llvm/Analysis/LoopAnalysisManager.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/PassManager.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Target/TargetMachine.h>
#include <llvm/Transforms/InstCombine/InstCombine.h>
#include <llvm/Transforms/Scalar/LICM.h>
#include <llvm/Transforms/Scalar/SimplifyCFG.h>

namespace emu::codegen {

using namespace llvm;

namespace {

// Checked code: the bounds checks out of loops (hoist_checks.cpp) before
// the vectorisers, and the checks folded away in the copies that no longer
// need them.
struct HoistChecks : PassInfoMixin<HoistChecks> {
  PreservedAnalyses run(Function& f, FunctionAnalysisManager&) {
    return hoist_checks(f) ? PreservedAnalyses::none() : PreservedAnalyses::all();
  }
};

}  // namespace

void optimise(Module& m, TargetMachine& tm) {
  LoopAnalysisManager lam;
  FunctionAnalysisManager fam;
  CGSCCAnalysisManager cgam;
  ModuleAnalysisManager mam;
  PipelineTuningOptions tuning;
  tuning.LoopVectorization = true;
  tuning.SLPVectorization = true;
  PassBuilder pb(&tm, tuning);
  pb.registerModuleAnalyses(mam);
  pb.registerCGSCCAnalyses(cgam);
  pb.registerFunctionAnalyses(fam);
  pb.registerLoopAnalyses(lam);
  pb.crossRegisterProxies(lam, fam, cgam, mam);
  const bool checked = m.getFunction(kCheckInside) != nullptr;
  if (checked)
    pb.registerVectorizerStartEPCallback([](FunctionPassManager& fpm, OptimizationLevel) {
      // The bounds' loads after a check's slow path leave the loop first.
      fpm.addPass(createFunctionToLoopPassAdaptor(LICMPass(), /*UseMemorySSA=*/true));
      fpm.addPass(HoistChecks());
      fpm.addPass(SimplifyCFGPass());
      fpm.addPass(InstCombinePass());
    });
  ModulePassManager mpm = pb.buildPerModuleDefaultPipeline(OptimizationLevel::O3);
  mpm.run(m, mam);
  // Checks of code the vectorisers never saw.
  if (checked)
    for (Function& f : m) lower_check_inside(f);
}

}  // namespace emu::codegen
