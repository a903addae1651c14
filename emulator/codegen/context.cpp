// Stage "context": the hidden context parameter.
//
// Takes the module after the rewrites that call functions needing the
// work-item context (work_groups.cpp, instrument_checks.cpp, image_hooks.cpp).
// Leaves every kernel, every function it is given and every function that
// calls one of the seeds (the work-item functions, printf, those rewrites'
// declarations) or a function that has the parameter, directly or not, with
// one more parameter, last: a pointer to the launch's WorkContext
// (exec/launch.h), named "emu.ctx" in definitions. Every call of such a
// function passes its caller's. Nothing reads the parameter yet.
#include "codegen/stages.h"

#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

namespace emu::codegen {
namespace {

using namespace llvm;

bool is_call_to(const Instruction& i, const std::set<Function*>& set) {
  auto* call = dyn_cast<CallBase>(&i);
  if (!call) return false;
  auto* callee = dyn_cast<Function>(call->getCalledOperand()->stripPointerCasts());
  return callee && set.count(callee);
}

// Gives every function of `needs` a last parameter of type `ctx_ptr` and
// passes it on at every call. Returns the old-to-new map.
std::map<Function*, Function*> add_context_parameter(Module& m, const std::set<Function*>& needs,
                                                     PointerType* ctx_ptr) {
  std::map<Function*, Function*> renamed;
  for (Function* f : needs) {
    std::vector<Type*> params(f->getFunctionType()->param_begin(), f->getFunctionType()->param_end());
    params.push_back(ctx_ptr);
    auto* type = FunctionType::get(f->getReturnType(), params, f->isVarArg());
    Function* nf = Function::Create(type, f->getLinkage(), f->getAddressSpace(), "", &m);
    nf->copyAttributesFrom(f);
    SmallVector<std::pair<unsigned, MDNode*>, 8> mds;
    f->getAllMetadata(mds);
    for (auto& md : mds) nf->setMetadata(md.first, md.second);
    nf->takeName(f);
    nf->getBasicBlockList().splice(nf->begin(), f->getBasicBlockList());
    auto new_arg = nf->arg_begin();
    for (Argument& old : f->args()) {
      old.replaceAllUsesWith(&*new_arg);
      new_arg->takeName(&old);
      ++new_arg;
    }
    new_arg->setName("emu.ctx");
    renamed[f] = nf;
  }
  for (auto& [f, nf] : renamed) {
    std::vector<CallBase*> calls;
    for (User* u : f->users())
      if (auto* c = dyn_cast<CallBase>(u))
        if (c->getCalledOperand() == f) calls.push_back(c);
    for (CallBase* c : calls) {
      Function* caller = c->getFunction();
      std::vector<Value*> args(c->arg_begin(), c->arg_end());
      args.push_back(caller->getArg(caller->arg_size() - 1));
      auto* call = CallInst::Create(nf->getFunctionType(), nf, args, "", c);
      call->setCallingConv(c->getCallingConv());
      call->setAttributes(c->getAttributes());
      call->setDebugLoc(c->getDebugLoc());
      if (!c->getType()->isVoidTy()) call->takeName(c);
      c->replaceAllUsesWith(call);
      c->eraseFromParent();
    }
  }
  return renamed;
}

}  // namespace

std::set<Function*> add_context(Module& m, const std::vector<KernelInfo>& kernels, const std::vector<Function*>& needs,
                                std::set<Function*> seeds) {
  std::set<Function*> context_users;
  for (const KernelInfo& k : kernels) context_users.insert(m.getFunction(k.name));
  for (Function* f : needs) {
    seeds.insert(f);
    context_users.insert(f);
  }
  for (bool grew = true; grew;) {
    grew = false;
    for (Function& f : m) {
      if (f.isDeclaration() || context_users.count(&f)) continue;
      for (Instruction& i : instructions(f))
        if (is_call_to(i, seeds) || is_call_to(i, context_users)) {
          context_users.insert(&f);
          grew = true;
          break;
        }
    }
  }
  PointerType* ctx_ptr = exec::context_type(m.getContext())->getPointerTo();
  std::map<Function*, Function*> renamed = add_context_parameter(m, context_users, ctx_ptr);
  std::set<Function*> with_context;
  for (auto& [old, nf] : renamed) {
    EMU_ASSERT(old->use_empty());
    old->eraseFromParent();
    with_context.insert(nf);
  }
  return with_context;
}

std::string invariant_context(Module& m, const std::vector<KernelInfo>& kernels) {
  PointerType* ctx_ptr = exec::context_type(m.getContext())->getPointerTo();
  for (const KernelInfo& k : kernels) {
    Function* f = m.getFunction(k.name);
    if (!f) return "kernel '" + k.name + "' is gone";
    if (f->arg_size() != k.args.size() + 1 || f->getArg(f->arg_size() - 1)->getType() != ctx_ptr)
      return "kernel '" + k.name + "' does not take the context last";
  }
  return "";
}

}  // namespace emu::codegen
