// Part of stage "checks": the buffer arguments that cannot race.
//
// A buffer argument every access of which (in the kernel itself: a pointer
// to it that reaches a call, memory or an integer counts as unknown) is to
// argument + E × S + C, the same S for all, each access within [C, S), and E
// get_global_id(0) or get_global_id(1) × w + get_global_id(0) (w the same
// integer argument for all), is touched by each work-item at its own
// element only. In a launch of one dimension, or of two with w at least the
// global size of dimension 0, no two work-items share a byte, and the
// launch needs no race shadow for it (ArgInfo::own_element, own_row).
#include "codegen/check_classes.h"
#include "codegen/stages.h"

#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Operator.h>

namespace emu::codegen {

using namespace llvm;

namespace {

Value* uncast(Value* v) {
  for (unsigned depth = 0; depth < 4; ++depth) {
    auto* c = dyn_cast<CastInst>(v);
    if (!c || !c->isIntegerCast()) break;
    v = c->getOperand(0);
  }
  return v;
}

// v is get_global_id(d), give or take integer casts.
bool global_id(Value* v, unsigned d) {
  auto* call = dyn_cast<CallInst>(uncast(v));
  if (!call || !call->getCalledFunction() || call->getCalledFunction()->getName() != "_Z13get_global_idj")
    return false;
  auto* n = dyn_cast<ConstantInt>(call->getArgOperand(0));
  return n && n->getZExtValue() == d;
}

// The element number of v: get_global_id(0) (row -1), or
// get_global_id(1) * row + get_global_id(0) with row an integer argument of
// `f` (its number); false for anything else.
bool element(Value* v, Function* f, std::int32_t& row) {
  if (global_id(v, 0)) {
    row = -1;
    return true;
  }
  auto* add = dyn_cast<BinaryOperator>(uncast(v));
  if (!add || add->getOpcode() != Instruction::Add) return false;
  for (unsigned side = 0; side < 2; ++side) {
    if (!global_id(add->getOperand(side), 0)) continue;
    auto* mul = dyn_cast<BinaryOperator>(uncast(add->getOperand(1 - side)));
    if (!mul || mul->getOpcode() != Instruction::Mul) return false;
    for (unsigned m = 0; m < 2; ++m) {
      auto* a = dyn_cast<Argument>(uncast(mul->getOperand(1 - m)));
      if (global_id(mul->getOperand(m), 1) && a && a->getParent() == f && a->getType()->isIntegerTy()) {
        row = static_cast<std::int32_t>(a->getArgNo());
        return true;
      }
    }
    return false;
  }
  return false;
}

// Every use of `arg` an access of its own element; `stride` the S.
bool own_elements(Argument* arg, const DataLayout& dl, std::int32_t& row) {
  std::uint64_t stride = 0;
  bool first = true;
  std::vector<std::pair<Value*, std::int64_t>> work;  // (pointer, constant offset of the element)
  std::vector<Value*> elements;
  for (User* u : arg->users()) {
    auto* gep = dyn_cast<GEPOperator>(u);
    if (!gep || gep->getPointerOperand() != arg || gep->getNumIndices() < 1) return false;
    std::int32_t r = -1;
    if (!element(gep->getOperand(1), arg->getParent(), r) || (!first && r != row)) return false;
    row = r;
    first = false;
    const std::uint64_t s = dl.getTypeAllocSize(gep->getSourceElementType());
    if (stride && s != stride) return false;
    stride = s;
    // Constant indices after the first: an offset inside the element.
    SmallVector<Value*, 4> rest{ConstantInt::get(Type::getInt64Ty(arg->getContext()), 0)};
    for (unsigned i = 2; i < gep->getNumOperands(); ++i) {
      if (!isa<ConstantInt>(gep->getOperand(i))) return false;
      rest.push_back(gep->getOperand(i));
    }
    const std::int64_t offset = dl.getIndexedOffsetInType(gep->getSourceElementType(), rest);
    work.push_back({gep, offset});
  }
  if (!stride) return false;
  while (!work.empty()) {
    auto [v, offset] = work.back();
    work.pop_back();
    for (User* u : v->users()) {
      std::uint64_t size = 0;
      if (auto* l = dyn_cast<LoadInst>(u)) {
        size = dl.getTypeStoreSize(l->getType());
      } else if (auto* s = dyn_cast<StoreInst>(u)) {
        if (s->getValueOperand() == v) return false;
        size = dl.getTypeStoreSize(s->getValueOperand()->getType());
      } else if (auto* c = dyn_cast<BitCastOperator>(u)) {
        work.push_back({c, offset});
        continue;
      } else if (auto* g = dyn_cast<GEPOperator>(u)) {
        APInt more(64, 0);
        if (!g->accumulateConstantOffset(dl, more)) return false;
        work.push_back({g, offset + more.getSExtValue()});
        continue;
      } else if (auto* call = dyn_cast<CallInst>(u)) {
        // The marks of vector accesses read nothing.
        if (call->getCalledFunction() && call->getCalledFunction()->getName().startswith("emu.check.vector.p"))
          continue;
        return false;
      } else {
        return false;
      }
      if (offset < 0 || std::uint64_t(offset) + size > stride) return false;
    }
  }
  return true;
}

}  // namespace

void find_own_elements(Module& m, std::vector<KernelInfo>& kernels) {
  for (KernelInfo& info : kernels) {
    Function* f = m.getFunction(info.name);
    if (!f || f->isDeclaration()) continue;
    for (unsigned i = 0; i < info.args.size() && i < f->arg_size(); ++i)
      if (info.args[i].kind == exec::ArgKind::global && f->getArg(i)->getType()->isPointerTy())
        info.args[i].own_element = own_elements(f->getArg(i), m.getDataLayout(), info.args[i].own_row);
  }
}

}  // namespace emu::codegen
