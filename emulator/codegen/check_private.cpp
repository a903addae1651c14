// Part of stage "checks": private memory the optimiser left in memory.
//
// An alloca that survived the front end's optimisation is a private array
// indexed with values only known at run time, or a variable whose address
// is taken. Every access whose offset from its alloca is not a constant
// inside it is compared inline with the alloca's size. An alloca whose
// every use is an access of the function itself (no pointer to it escapes)
// also gets a shadow of its own: one byte per byte, cleared where its
// lifetime starts, set by each store and memset or memcpy into it; a load
// none of whose bytes were written is reported (a load that finds some of
// its bytes written may be of a partly written vector or a padded struct,
// and passes). Only an access that fails calls emu_check_private, which
// reports it and, for one out of bounds, gives scratch memory instead.
#include "codegen/check_classes.h"

#include "codegen/ir.h"
#include "codegen/sites.h"

#include <llvm/Analysis/ValueTracking.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/MDBuilder.h>
#include <llvm/IR/Module.h>
#include <llvm/Transforms/Utils/BasicBlockUtils.h>

#include <map>

namespace emu::codegen {
namespace {

using namespace llvm;

using check::kRead;
using check::kWrite;
// Larger loads are not compared with the shadow (an aggregate copy).
constexpr std::uint64_t kShadowedLoad = 64;

// True when every use of `a` (through casts and address arithmetic) is an
// access or a lifetime marker of this function whose address derives from
// `a` alone: then the shadow sees every write.
bool contained(AllocaInst* a) {
  std::vector<Value*> work{a};
  while (!work.empty()) {
    Value* v = work.back();
    work.pop_back();
    for (User* u : v->users()) {
      if (isa<GetElementPtrInst>(u) || isa<BitCastInst>(u) || isa<AddrSpaceCastInst>(u)) {
        work.push_back(u);
      } else if (auto* l = dyn_cast<LoadInst>(u)) {
        if (l->isVolatile()) return false;
      } else if (auto* s = dyn_cast<StoreInst>(u)) {
        if (s->getValueOperand() == v || s->isVolatile()) return false;
      } else if (auto* i = dyn_cast<IntrinsicInst>(u)) {
        if (!isa<MemIntrinsic>(i) && !i->isLifetimeStartOrEnd()) return false;
      } else {
        return false;
      }
    }
  }
  return true;
}

// "private array 'acc'": the variable's source name, without the suffixes
// inlining and the optimiser add.
std::string describe(AllocaInst* a) {
  std::string name = a->getName().str();
  name = name.substr(0, name.find('.'));
  std::string what = a->getAllocatedType()->isArrayTy() ? "private array" : "private variable";
  return name.empty() ? what : what + " '" + name + "'";
}

struct Private {
  AllocaInst* alloca;
  std::uint64_t size;
  AllocaInst* shadow;  // null when not contained
  Constant* what;
};

class Instrument {
 public:
  Instrument(Function& f, Function* report, Sites& sites) : f_(f), report_(report), sites_(sites), dl_(f.getParent()->getDataLayout()) {}

  void run() {
    std::vector<AllocaInst*> allocas;
    for (Instruction& i : instructions(f_))
      if (auto* a = dyn_cast<AllocaInst>(&i))
        if (a->isStaticAlloca() && a->getAddressSpace() == 0) allocas.push_back(a);
    for (AllocaInst* a : allocas) add(a);
    if (privates_.empty()) return;
    std::vector<Instruction*> work;
    for (Instruction& i : instructions(f_))
      if (isa<LoadInst>(i) || isa<StoreInst>(i) || isa<MemIntrinsic>(i)) work.push_back(&i);
    for (Instruction* i : work) {
      if (auto* l = dyn_cast<LoadInst>(i))
        access(l, 0, dl_.getTypeStoreSize(l->getType()), merged_into_store(l) ? kRead | kPartialRead : kRead);
      else if (auto* s = dyn_cast<StoreInst>(i))
        access(s, 1, dl_.getTypeStoreSize(s->getValueOperand()->getType()), kWrite);
      else
        memory(cast<MemIntrinsic>(i));
    }
  }

 private:
  void add(AllocaInst* a) {
    auto size = a->getAllocationSizeInBits(dl_);
    if (!size || *size == 0) return;
    Private p{a, *size / 8, nullptr, nullptr};
    IRBuilder<> b(a->getNextNode());
    p.what = b.CreateGlobalStringPtr(describe(a), "emu.check.private.name", 0, f_.getParent());
    if (contained(a)) {
      p.shadow = b.CreateAlloca(ArrayType::get(b.getInt8Ty(), p.size), nullptr, a->getName() + ".written");
      // Cleared where the variable's lifetime starts (each iteration of
      // the loop that declares it), else at the function's start.
      std::vector<Instruction*> starts;
      std::vector<Value*> work{a};
      while (!work.empty()) {
        Value* v = work.back();
        work.pop_back();
        for (User* u : v->users()) {
          if (isa<BitCastInst>(u) || isa<GetElementPtrInst>(u)) work.push_back(u);
          if (auto* i = dyn_cast<IntrinsicInst>(u))
            if (i->getIntrinsicID() == Intrinsic::lifetime_start) starts.push_back(i);
        }
      }
      if (starts.empty()) {
        BasicBlock& entry = f_.getEntryBlock();
        IRBuilder<> e(&*entry.getFirstInsertionPt());
        while (isa<AllocaInst>(e.GetInsertPoint())) e.SetInsertPoint(e.GetInsertPoint()->getNextNode());
        e.CreateMemSet(p.shadow, e.getInt8(0), p.size, MaybeAlign(1));
      }
      for (Instruction* s : starts) {
        IRBuilder<> e(s->getNextNode());
        e.CreateMemSet(p.shadow, e.getInt8(0), p.size, MaybeAlign(1));
      }
    }
    privates_[a] = p;
  }

  const Private* find(Value* pointer, std::int64_t& constant, bool& known) {
    if (cast<PointerType>(pointer->getType())->getAddressSpace() != 0) return nullptr;
    auto* a = dyn_cast<AllocaInst>(getUnderlyingObject(pointer, 0));
    if (!a) return nullptr;
    auto it = privates_.find(a);
    if (it == privates_.end()) return nullptr;
    APInt offset(64, 0);
    known = pointer->stripAndAccumulateConstantOffsets(dl_, offset, true) == a;
    constant = offset.getSExtValue();
    return &it->second;
  }

  // Checks the access of `i` to [pointer, pointer + size): operand `op`.
  void access(Instruction* i, unsigned op, std::uint64_t size, unsigned flags) {
    Value* pointer = i->getOperand(op);
    std::int64_t constant = 0;
    bool known = false;
    const Private* p = find(pointer, constant, known);
    if (!p) return;
    const bool fits = known && constant >= 0 && std::uint64_t(constant) <= p->size && size <= p->size - constant;
    const bool shadowed = p->shadow && (flags == kWrite || (size <= kShadowedLoad && !(flags & kPartialRead)));
    if (fits && !shadowed) return;
    LLVMContext& c = f_.getContext();
    IRBuilder<> b(i);
    Type* i64 = b.getInt64Ty();
    Type* i8p = b.getInt8PtrTy();
    Value* raw = b.CreatePointerCast(pointer, i8p);
    Value* base = b.CreatePointerCast(p->alloca, i8p);
    Value* offset = b.CreateSub(b.CreatePtrToInt(raw, i64), b.CreatePtrToInt(base, i64));
    Value* inside = fits ? static_cast<Value*>(b.getTrue())
                         : b.CreateAnd(b.CreateICmpULE(offset, b.getInt64(p->size)),
                                       b.CreateICmpUGE(b.CreateSub(b.getInt64(p->size), offset), b.getInt64(size)));

    BasicBlock* head = i->getParent();
    BasicBlock* cont = head->splitBasicBlock(i, "check.private.ok");
    head->getTerminator()->eraseFromParent();
    BasicBlock* slow = BasicBlock::Create(c, "check.private.bad", &f_, cont);
    IRBuilder<> sb(slow);
    Constant* site = sites_.get(i, check::site_access, static_cast<std::uint32_t>(size), flags);
    Value* q = sb.CreateCall(report_, {base, raw, sb.getInt64(size), sb.getInt32(flags & (kRead | kWrite)), sb.getInt64(p->size), p->what,
                                       site});
    sb.CreateBr(cont);
    MDNode* likely = MDBuilder(c).createBranchWeights(1 << 20, 1);
    b.SetInsertPoint(head);
    BasicBlock* fast_end = head;
    if (!shadowed) {
      b.CreateCondBr(inside, cont, slow, likely);
    } else {
      BasicBlock* mark = BasicBlock::Create(c, "check.private.shadow", &f_, slow);
      b.CreateCondBr(inside, mark, slow, likely);
      b.SetInsertPoint(mark);
      Value* at = b.CreateInBoundsGEP(b.getInt8Ty(), b.CreatePointerCast(p->shadow, i8p), offset);
      Type* bytes = b.getIntNTy(static_cast<unsigned>(size * 8));
      Value* w = b.CreateBitCast(at, bytes->getPointerTo());
      if (flags == kWrite) {
        b.CreateAlignedStore(Constant::getAllOnesValue(bytes), w, Align(1));
        b.CreateBr(cont);
      } else {
        Value* none = b.CreateICmpEQ(b.CreateAlignedLoad(bytes, w, Align(1)), Constant::getNullValue(bytes));
        b.CreateCondBr(none, slow, cont, MDBuilder(c).createBranchWeights(1, 1 << 20));
      }
      fast_end = mark;
    }
    b.SetInsertPoint(&cont->front());
    PHINode* use = b.CreatePHI(i8p, 2);
    use->addIncoming(raw, fast_end);
    use->addIncoming(q, slow);
    i->setOperand(op, b.CreatePointerCast(use, pointer->getType()));
  }

  // memset and memcpy: the destination's shadow is set; a private range
  // outside its alloca is not touched (the length becomes 0).
  void memory(MemIntrinsic* mi) {
    auto guard = [&](Value* pointer, unsigned flags, bool mark) {
      std::int64_t constant = 0;
      bool known = false;
      const Private* p = find(pointer, constant, known);
      if (!p) return;
      IRBuilder<> b(mi);
      Type* i64 = b.getInt64Ty();
      Type* i8p = b.getInt8PtrTy();
      Value* raw = b.CreatePointerCast(pointer, i8p);
      Value* base = b.CreatePointerCast(p->alloca, i8p);
      Value* offset = b.CreateSub(b.CreatePtrToInt(raw, i64), b.CreatePtrToInt(base, i64));
      Value* n = b.CreateZExtOrTrunc(mi->getLength(), i64);
      Value* inside = b.CreateAnd(b.CreateICmpULE(offset, b.getInt64(p->size)),
                                  b.CreateICmpUGE(b.CreateSub(b.getInt64(p->size), offset), n));
      // Out of bounds: reported, and nothing copied.
      Instruction* bad = SplitBlockAndInsertIfThen(b.CreateNot(inside), mi, false,
                                                   MDBuilder(b.getContext()).createBranchWeights(1, 1 << 20));
      IRBuilder<>(bad).CreateCall(report_, {base, raw, n, b.getInt32(flags), b.getInt64(p->size), p->what,
                                            sites_.get(mi, check::site_range, 0, flags)});
      b.SetInsertPoint(mi);
      n = b.CreateSelect(inside, n, b.getInt64(0));
      mi->setLength(b.CreateZExtOrTrunc(n, mi->getLength()->getType()));
      if (mark && p->shadow) {
        Value* at = b.CreateInBoundsGEP(b.getInt8Ty(), b.CreatePointerCast(p->shadow, i8p), offset);
        b.CreateMemSet(at, b.getInt8(0xff), n, MaybeAlign(1));
      }
    };
    guard(mi->getRawDest(), kWrite, true);
    if (auto* t = dyn_cast<MemTransferInst>(mi)) guard(t->getRawSource(), kRead, false);
  }

  Function& f_;
  Function* report_;
  Sites& sites_;
  const DataLayout& dl_;
  std::map<AllocaInst*, Private> privates_;
};

}  // namespace

Function* declare_private_check(Module& m) {
  LLVMContext& c = m.getContext();
  Type* i8p = Type::getInt8PtrTy(c);
  Type* i64 = Type::getInt64Ty(c);
  Function* f = declare(m, "emu_check_private", i8p, {i8p, i8p, i64, Type::getInt32Ty(c), i64, i8p, i8p});
  f->addFnAttr(Attribute::NoUnwind);
  return f;
}

void check_private(Function& f, Function* report, Sites& sites) { Instrument(f, report, sites).run(); }

}  // namespace emu::codegen
