// Part of stage "checks": the vector accesses the source makes.
//
// The front end of a checking build marks each vector load and store of
// global, constant or local memory the source makes (compiler/vector_marks.h)
// before its optimiser narrows some to the lanes used. Each mark becomes a
// check of the whole access: inside its region, allowed there, and aligned
// to what its type promises (vload and vstore are not vector accesses of the
// source and may be unaligned). A failing mark calls emu_check_vector, which
// reports it; the accesses it covers then give no report of their own. The
// vector accesses themselves are made unaligned, so that a misaligned one
// runs. Unchecked, the marks are dropped.
#include "codegen/check_classes.h"

#include "codegen/ir.h"
#include "codegen/sites.h"
#include "compiler/vector_marks.h"

#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/MDBuilder.h>
#include <llvm/Transforms/Utils/BasicBlockUtils.h>

namespace emu::codegen {

using namespace llvm;

namespace {

std::vector<CallInst*> marks(Function& f) {
  std::vector<CallInst*> found;
  for (Instruction& i : instructions(f))
    if (auto* c = dyn_cast<CallInst>(&i))
      if (Function* callee = c->getCalledFunction())
        if (callee->getName().startswith(kVectorMark)) found.push_back(c);
  return found;
}

Value* field(IRBuilder<>& b, Value* bounds, unsigned offset, Type* t) {
  Value* at = b.CreateConstInBoundsGEP1_64(b.getInt8Ty(), bounds, offset);
  LoadInst* l = b.CreateAlignedLoad(t, b.CreateBitCast(at, t->getPointerTo()), Align(8));
  l->setMetadata(LLVMContext::MD_invariant_load, MDNode::get(b.getContext(), {}));
  return l;
}

}  // namespace

Function* declare_vector_check(Module& m) {
  LLVMContext& c = m.getContext();
  Type* i8p = Type::getInt8PtrTy(c);
  Type* i64 = Type::getInt64Ty(c);
  Function* f = declare(m, "emu_check_vector", Type::getVoidTy(c), {i8p, i8p, i64, i64, Type::getInt32Ty(c), i8p});
  f->addFnAttr(Attribute::NoUnwind);
  return f;
}

void check_vectors(Function& f, Function* region, Function* report, Sites& sites) {
  LLVMContext& c = f.getContext();
  for (CallInst* mark : marks(f)) {
    IRBuilder<> b(mark);
    Type* i8p = b.getInt8PtrTy();
    Type* i64 = b.getInt64Ty();
    Value* p = mark->getArgOperand(0);
    Value* base = b.CreatePointerBitCastOrAddrSpaceCast(check_provenance(p), i8p);
    Value* raw = b.CreatePointerBitCastOrAddrSpaceCast(p, i8p);
    Value* size = mark->getArgOperand(1);
    Value* align = mark->getArgOperand(2);
    Value* flags = mark->getArgOperand(3);
    auto* n = cast<ConstantInt>(size);
    Constant* site = sites.get(mark, check::site_access, static_cast<std::uint32_t>(n->getZExtValue()),
                               static_cast<std::uint32_t>(cast<ConstantInt>(flags)->getZExtValue()));
    Value* bounds = b.CreateCall(region, {base});
    Value* start = field(b, bounds, 0, i8p);
    Value* length = field(b, bounds, 8, i64);
    Value* deny = field(b, bounds, 32, b.getInt32Ty());
    Value* address = b.CreatePtrToInt(raw, i64);
    Value* offset = b.CreateSub(address, b.CreatePtrToInt(start, i64));
    Value* good = b.CreateAnd(b.CreateICmpULE(offset, length), b.CreateICmpUGE(b.CreateSub(length, offset), size));
    good = b.CreateAnd(good, b.CreateICmpEQ(b.CreateAnd(deny, flags), b.getInt32(0)));
    good = b.CreateAnd(good, b.CreateICmpEQ(b.CreateAnd(address, b.CreateSub(align, b.getInt64(1))), b.getInt64(0)));
    Instruction* bad = SplitBlockAndInsertIfThen(b.CreateNot(good), mark, false,
                                                 MDBuilder(c).createBranchWeights(1, 1 << 20));
    IRBuilder<>(bad).CreateCall(report, {base, raw, size, align, flags, site});
    mark->eraseFromParent();
  }
  // Vector accesses may be misaligned now that the checks let them run.
  for (Instruction& i : instructions(f)) {
    auto set = [&](Type* t, unsigned as, auto* access) {
      if (!t->isVectorTy() || as < 1 || as > 3) return;
      const Align element(f.getParent()->getDataLayout().getTypeStoreSize(t->getScalarType()));
      if (access->getAlign() > element) access->setAlignment(element);
    };
    if (auto* l = dyn_cast<LoadInst>(&i)) set(l->getType(), l->getPointerAddressSpace(), l);
    if (auto* s = dyn_cast<StoreInst>(&i)) set(s->getValueOperand()->getType(), s->getPointerAddressSpace(), s);
  }
}

void drop_vector_marks(Module& m) {
  std::vector<Function*> gone;
  for (Function& f : m)
    if (f.getName().startswith(kVectorMark)) gone.push_back(&f);
  for (Function* f : gone) {
    for (CallBase* call : calls_to(f)) call->eraseFromParent();
    if (f->use_empty()) f->eraseFromParent();
  }
}

}  // namespace emu::codegen
