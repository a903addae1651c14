// Stage "image-hooks": the image built-ins' hooks; see image_hooks.h.
//
// Takes the retargeted module; leaves no call of the hooks but, in checking
// mode, those of __emu_image_outside, which need the context: after
// context.cpp, lower_image_reports makes them calls of emu_check_image.
#include "codegen/image_hooks.h"

#include "codegen/ir.h"

#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

namespace emu::codegen {

using namespace llvm;

namespace {

void replace(CallBase* c, Value* v) {
  c->replaceAllUsesWith(v);
  c->eraseFromParent();
}

}  // namespace

Function* lower_image_hooks(Module& m, bool checked) {
  Function* report = nullptr;
  std::vector<Function*> done;
  for (Function& f : m) {
    if (!f.isDeclaration()) continue;
    const StringRef name = f.getName();
    if (name.startswith("__translate_sampler_initializer")) {
      for (CallBase* c : calls_to(&f)) {
        IRBuilder<> b(c);
        Value* bits = b.CreateZExtOrTrunc(c->getArgOperand(0), b.getInt64Ty());
        replace(c, b.CreateIntToPtr(bits, c->getType()));
      }
      done.push_back(&f);
    } else if (name.startswith("__emu_sampler_bits")) {
      for (CallBase* c : calls_to(&f)) {
        IRBuilder<> b(c);
        replace(c, b.CreateTrunc(b.CreatePtrToInt(c->getArgOperand(0), b.getInt64Ty()), c->getType()));
      }
      done.push_back(&f);
    } else if (name.startswith("__emu_desc_")) {
      for (CallBase* c : calls_to(&f)) {
        IRBuilder<> b(c);
        replace(c, b.CreatePointerBitCastOrAddrSpaceCast(c->getArgOperand(0), c->getType()));
      }
      done.push_back(&f);
    } else if (name == "__emu_image_outside") {
      if (checked) {
        report = &f;
        continue;
      }
      for (CallBase* c : calls_to(&f)) c->eraseFromParent();
      done.push_back(&f);
    }
  }
  for (Function* f : done)
    if (f->use_empty()) f->eraseFromParent();
  return report;
}

void lower_image_reports(Module& m, Function* hook) {
  if (!hook) return;
  LLVMContext& c = m.getContext();
  std::vector<Type*> params(hook->getFunctionType()->param_begin(), hook->getFunctionType()->param_end());
  params.push_back(Type::getInt8PtrTy(c));
  FunctionCallee host = m.getOrInsertFunction("emu_check_image", FunctionType::get(Type::getVoidTy(c), params, false));
  for (CallBase* call : calls_to(hook)) {
    Function* caller = call->getFunction();
    IRBuilder<> b(call);
    std::vector<Value*> args(call->arg_begin(), call->arg_end());
    args.push_back(b.CreatePointerCast(caller->getArg(caller->arg_size() - 1), Type::getInt8PtrTy(c)));
    b.CreateCall(host, args);
    call->eraseFromParent();
  }
  if (hook->use_empty()) hook->eraseFromParent();
}

}  // namespace emu::codegen
