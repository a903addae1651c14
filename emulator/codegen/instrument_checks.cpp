// Stage "checks" (checking mode only): every access and division checked.
//
// Takes the retargeted module, before barriers and static __local variables
// are lowered (work_groups.cpp) and before the context is a parameter.
// Leaves every load, store, atomic and memory intrinsic on global, constant
// or local memory checked: inline against the bounds of its region
// (emu.check.region(base), which lower_check_calls makes a call of
// emu_check_region, check/check.cpp, a pure function of the base and the
// running group that the optimiser hoists), and for local memory against
// the shadow of its bytes (each byte's last write {pass, item}; the linear
// work-item id is emu.check.item(), which lower_check_calls computes from
// the context); only an access that fails there (or a memory intrinsic)
// asks emu_check_access (emu_check_range) for the address (length) to use.
// The bounds compares stay calls of emu_check_inside until the optimiser
// has taken what it can out of loops (hoist_checks.cpp).
// An integer division by zero calls emu_check_div first. Every call of the
// runtime passes the check's site (sites.h): its source location and what
// the source access is. The kernels'
// arguments without a name of -cl-kernel-arg-info get the one the compiler
// kept, for the reports. The functions declared here need the context: they
// are returned for context.cpp.
#include "codegen/stages.h"

#include "codegen/check_classes.h"
#include "codegen/ir.h"
#include "check/check.h"
#include "codegen/sites.h"
#include "compiler/compiler.h"

#include <llvm/Analysis/ValueTracking.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/MDBuilder.h>
#include <llvm/IR/Module.h>
#include <llvm/Transforms/Utils/BasicBlockUtils.h>

#include <map>
#include <set>

namespace emu::codegen {
namespace {

using namespace llvm;

const char kCheckRegion[] = "emu.check.region";  // (base) -> Bounds*, needs the context
const char kCheckItem[] = "emu.check.item";      // () -> linear local id, needs the context
constexpr unsigned kGlobalSpace = 1, kConstantSpace = 2, kLocalSpace = 3;

bool checked_space(Type* t) {
  auto* p = dyn_cast<PointerType>(t);
  if (!p) return false;
  const unsigned as = p->getAddressSpace();
  return as == kGlobalSpace || as == kConstantSpace || as == kLocalSpace;
}

// The pointer whose value the integer `v` carries, give or take the other
// operands of additions, subtractions and bit masks; null if none.
Value* pointer_in(Value* v, unsigned depth = 0) {
  if (depth > 8) return nullptr;
  if (auto* p = dyn_cast<PtrToIntOperator>(v)) return p->getPointerOperand();
  auto* op = dyn_cast<Operator>(v);
  if (!op) return nullptr;
  switch (op->getOpcode()) {
    case Instruction::ZExt:
    case Instruction::SExt:
    case Instruction::Trunc:
    case Instruction::Sub: return pointer_in(op->getOperand(0), depth + 1);
    case Instruction::Add:
    case Instruction::Or:
    case Instruction::And:
    case Instruction::Xor:
      if (Value* p = pointer_in(op->getOperand(0), depth + 1)) return p;
      return pointer_in(op->getOperand(1), depth + 1);
    default: return nullptr;
  }
}

// The memory an address derives from: the underlying object of its
// pointer, followed through a pointer made from an integer to the pointer
// that integer was made from ((global int*)((ulong)a + n) derives from a).
// So an access is checked against the memory its pointer came from, not
// against whatever the address happens to fall into.
Value* provenance(Value* p) {
  Value* base = getUnderlyingObject(p, 0);
  for (unsigned depth = 0; depth < 8; ++depth) {
    auto* cast = dyn_cast<Operator>(base);
    if (!cast || cast->getOpcode() != Instruction::IntToPtr) break;
    Value* from = pointer_in(cast->getOperand(0));
    if (!from) break;
    base = getUnderlyingObject(from, 0);
  }
  return base;
}

}  // namespace

Value* check_provenance(Value* p) { return provenance(p); }

bool merged_into_store(LoadInst* l) {
  if (!l->getType()->isVectorTy() || l->use_empty()) return false;
  std::vector<Value*> work{l};
  while (!work.empty()) {
    Value* v = work.back();
    work.pop_back();
    for (User* u : v->users()) {
      if (isa<ShuffleVectorInst>(u) || isa<InsertElementInst>(u)) {
        work.push_back(u);
      } else if (auto* st = dyn_cast<StoreInst>(u)) {
        if (st->getValueOperand() != v ||
            st->getPointerOperand()->stripPointerCasts() != l->getPointerOperand()->stripPointerCasts())
          return false;
      } else {
        return false;
      }
    }
  }
  return true;
}

namespace {

struct Checks {
  Function* access;
  Function* range;
  Function* div;
  Function* region;
  Function* item;
  Sites* sites;
  Function* inside;  // (offset, length, size) -> [offset, offset+size) lies in [0, length)
  // Of the function being instrumented: the bounds of the bases made at
  // its entry.
  struct EntryBounds {
    Value* bounds;
    Value* start;
    Value* length;
  };
  std::map<Value*, EntryBounds>* entry_bounds = nullptr;
};

// Local accesses up to this size get the inline shadow check.
constexpr std::uint64_t kInlineShadow = 16;

// A load of a field of check::Bounds, which does not change while a group
// runs.
Value* bounds_field(IRBuilder<>& b, Value* bounds, unsigned offset, Type* t) {
  Value* at = b.CreateConstInBoundsGEP1_64(b.getInt8Ty(), bounds, offset);
  LoadInst* l = b.CreateAlignedLoad(t, b.CreateBitCast(at, t->getPointerTo()), Align(8));
  l->setMetadata(LLVMContext::MD_invariant_load, MDNode::get(b.getContext(), {}));
  return l;
}

// The bounds of the region of `base`, its start and length. A base that is
// an argument or a global gets them once, at the function's entry, so that
// every access of it shares one value of each, which leaves the loops with
// it (loads in the accesses' own blocks would be loaded again after each
// check's slow path, and stay).
void region_bounds(IRBuilder<>& b, const Checks& k, Function* f, Value* base, Value*& bounds, Value*& start,
                   Value*& length) {
  if (!isa<Argument>(base->stripPointerCasts()) && !isa<GlobalValue>(base->stripPointerCasts())) {
    bounds = b.CreateCall(k.region, {base});
    start = bounds_field(b, bounds, 0, b.getInt8PtrTy());
    length = bounds_field(b, bounds, 8, b.getInt64Ty());
    return;
  }
  auto [at, fresh] = k.entry_bounds->try_emplace(base->stripPointerCasts());
  if (fresh) {
    IRBuilder<> e(&*f->getEntryBlock().getFirstInsertionPt());
    Value* from = e.CreatePointerBitCastOrAddrSpaceCast(base->stripPointerCasts(), e.getInt8PtrTy());
    at->second.bounds = e.CreateCall(k.region, {from});
    at->second.start = bounds_field(e, at->second.bounds, 0, e.getInt8PtrTy());
    at->second.length = bounds_field(e, at->second.bounds, 8, e.getInt64Ty());
  }
  bounds = at->second.bounds;
  start = at->second.start;
  length = at->second.length;
}

// The address `i` is to use for [p, p+size): p when the access passes the
// inline checks, else what emu_check_access returns. Splits i's block; the
// builder ends up before i.
Value* checked_pointer(IRBuilder<>& b, const Checks& k, Instruction* i, Value* p, std::uint64_t size,
                       unsigned flags, bool unraced = false) {
  LLVMContext& c = b.getContext();
  Type* i8p = b.getInt8PtrTy();
  Type* i64 = b.getInt64Ty();
  Type* i32 = b.getInt32Ty();
  Value* base = b.CreatePointerBitCastOrAddrSpaceCast(provenance(p), i8p);
  Value* raw = b.CreatePointerBitCastOrAddrSpaceCast(p, i8p);
  const bool local = cast<PointerType>(p->getType())->getAddressSpace() == kLocalSpace;
  Constant* site = k.sites->get(i, check::site_access, static_cast<std::uint32_t>(size), flags);
  auto slow_call = [&](IRBuilder<>& at) {
    return at.CreateCall(k.access, {base, raw, at.getInt64(size), at.getInt32(flags), site});
  };
  if (local && size > kInlineShadow) return b.CreatePointerBitCastOrAddrSpaceCast(slow_call(b), p->getType());

  Value* bounds;
  Value* start;
  Value* length;
  region_bounds(b, k, i->getFunction(), base, bounds, start, length);
  // The offset from the pointer in its own address space: the optimiser
  // sees through that (not through the cast) to the index, for
  // hoist_checks.cpp.
  Value* offset = b.CreateSub(b.CreatePtrToInt(p, i64), b.CreatePtrToInt(start, i64));
  Value* shadow = nullptr;
  if (!local) {
    // Writes to a read-only buffer or __constant data, reads of a
    // write-only buffer: as a region of no bytes, so that the bounds check
    // stays one call of values that do not change in loops.
    Value* deny = bounds_field(b, bounds, 32, i32);
    length = b.CreateSelect(b.CreateICmpEQ(b.CreateAnd(deny, b.getInt32(flags)), b.getInt32(0)), length,
                            b.getInt64(0));
  }
  Value* inside = b.CreateCall(k.inside, {offset, length, b.getInt64(size)});
  if (local) {
    shadow = bounds_field(b, bounds, 16, i64->getPointerTo());
    inside = b.CreateAnd(inside, b.CreateIsNotNull(shadow));
  }

  Function* f = i->getFunction();
  BasicBlock* head = i->getParent();
  BasicBlock* cont = head->splitBasicBlock(i, "check.ok");
  head->getTerminator()->eraseFromParent();
  BasicBlock* slow = BasicBlock::Create(c, "check.slow", f, cont);
  MDNode* likely = MDBuilder(c).createBranchWeights(1 << 20, 1);
  IRBuilder<> sb(slow);
  Value* q = slow_call(sb);
  sb.CreateBr(cont);
  b.SetInsertPoint(head);
  BasicBlock* fast_end = head;
  if (!local) {
    b.CreateCondBr(inside, cont, slow, likely);
  } else {
    // Each byte's last write {pass, item} as one i64: a read of a byte no
    // work-item wrote, or of one another work-item wrote in this pass (a
    // race; atomics excepted), goes to the slow path, which reports it.
    BasicBlock* shadow_block = BasicBlock::Create(c, "check.shadow", f, slow);
    b.CreateCondBr(inside, shadow_block, slow, likely);
    b.SetInsertPoint(shadow_block);
    Value* w = b.CreateInBoundsGEP(i64, shadow, offset);
    if (unraced && flags == check::kRead) {
      // No write can race with this read: a written first byte passes it;
      // the slow path looks at all of them.
      Value* first = b.CreateTrunc(b.CreateAlignedLoad(i64, w, Align(8)), i32);
      b.CreateCondBr(b.CreateICmpEQ(first, b.getInt32(0)), slow, cont, MDBuilder(c).createBranchWeights(1, 1 << 20));
      b.SetInsertPoint(&cont->front());
      PHINode* use = b.CreatePHI(i8p, 2);
      use->addIncoming(raw, shadow_block);
      use->addIncoming(q, slow);
      return b.CreatePointerBitCastOrAddrSpaceCast(use, p->getType());
    }
    Value* pass = b.CreateAlignedLoad(i32, bounds_field(b, bounds, 24, i32->getPointerTo()), Align(4));
    const bool atomic = flags == 3;
    Value* me = atomic ? nullptr : b.CreateCall(k.item, {});
    // A read none of whose bytes was written is an unwritten read (one that
    // finds some written may be of a partly written vector or a padded
    // struct); any byte another work-item wrote in this pass is a race.
    Value* bad = b.getFalse();
    Value* none = b.getTrue();
    for (std::uint64_t n = 0; n < size; ++n) {
      Value* last = b.CreateAlignedLoad(i64, b.CreateConstInBoundsGEP1_64(i64, w, n), Align(8));
      Value* last_pass = b.CreateTrunc(last, i32);
      none = b.CreateAnd(none, b.CreateICmpEQ(last_pass, b.getInt32(0)));
      if (!atomic) {
        Value* item = b.CreateTrunc(b.CreateLShr(last, 32), i32);
        Value* other = b.CreateAnd(b.CreateICmpNE(item, me), b.CreateICmpNE(item, b.getInt32(0xffffffffu)));
        bad = b.CreateOr(bad, b.CreateAnd(b.CreateICmpEQ(last_pass, pass), other));
      }
    }
    if ((flags & 1) && !(flags & kPartialRead)) bad = b.CreateOr(bad, none);
    if (!(flags & 2)) {
      b.CreateCondBr(bad, slow, cont, MDBuilder(c).createBranchWeights(1, 1 << 20));
      fast_end = shadow_block;
    } else {
      BasicBlock* mark = BasicBlock::Create(c, "check.mark", f, slow);
      b.CreateCondBr(bad, slow, mark, MDBuilder(c).createBranchWeights(1, 1 << 20));
      b.SetInsertPoint(mark);
      Value* who = atomic ? static_cast<Value*>(b.getInt32(0xffffffffu)) : me;
      Value* entry = b.CreateOr(b.CreateShl(b.CreateZExt(who, i64), 32), b.CreateZExt(pass, i64));
      for (std::uint64_t n = 0; n < size; ++n)
        b.CreateAlignedStore(entry, b.CreateConstInBoundsGEP1_64(i64, w, n), Align(8));
      b.CreateBr(cont);
      fast_end = mark;
    }
  }
  b.SetInsertPoint(&cont->front());
  PHINode* use = b.CreatePHI(i8p, 2);
  use->addIncoming(raw, fast_end);
  use->addIncoming(q, slow);
  return b.CreatePointerBitCastOrAddrSpaceCast(use, p->getType());
}

Value* checked_length(IRBuilder<>& b, const Checks& k, Instruction* i, Value* p, Value* length, unsigned flags) {
  Type* i8p = b.getInt8PtrTy();
  Value* base = provenance(p);
  Value* n = b.CreateZExtOrTrunc(length, b.getInt64Ty());
  Value* r = b.CreateCall(k.range, {b.CreatePointerBitCastOrAddrSpaceCast(base, i8p),
                                    b.CreatePointerBitCastOrAddrSpaceCast(p, i8p), n, b.getInt32(flags),
                                    k.sites->get(i, check::site_range, 0, flags)});
  return b.CreateZExtOrTrunc(r, length->getType());
}

void instrument(Function& f, Checks k, const DataLayout& dl, const std::set<const Function*>& checks) {
  const std::set<const Instruction*> unraced = unraced_local_reads(f, checks);
  std::map<Value*, Checks::EntryBounds> entry_bounds;
  k.entry_bounds = &entry_bounds;
  std::vector<Instruction*> work;
  for (Instruction& i : instructions(f))
    if (isa<LoadInst>(i) || isa<StoreInst>(i) || isa<AtomicRMWInst>(i) || isa<AtomicCmpXchgInst>(i) ||
        isa<MemIntrinsic>(i) || isa<BinaryOperator>(i))
      work.push_back(&i);
  using check::kRead;
  using check::kWrite;
  for (Instruction* i : work) {
    IRBuilder<> b(i);
    if (auto* l = dyn_cast<LoadInst>(i)) {
      if (!checked_space(l->getPointerOperandType())) continue;
      const std::uint64_t size = dl.getTypeStoreSize(l->getType());
      if (size > 4096) continue;
      // The load of a partial vector store (v.xy = ...) reads nothing the
      // kernel uses: not an unwritten read.
      const unsigned partial = merged_into_store(l) ? kPartialRead : 0;
      l->setOperand(0, checked_pointer(b, k, l, l->getPointerOperand(), size, kRead | partial, unraced.count(l) != 0));
    } else if (auto* s = dyn_cast<StoreInst>(i)) {
      if (!checked_space(s->getPointerOperandType())) continue;
      const std::uint64_t size = dl.getTypeStoreSize(s->getValueOperand()->getType());
      if (size > 4096) continue;
      s->setOperand(1, checked_pointer(b, k, s, s->getPointerOperand(), size, kWrite));
    } else if (auto* a = dyn_cast<AtomicRMWInst>(i)) {
      if (!checked_space(a->getPointerOperand()->getType())) continue;
      a->setOperand(0, checked_pointer(b, k, a, a->getPointerOperand(),
                                       dl.getTypeStoreSize(a->getValOperand()->getType()), kRead | kWrite));
    } else if (auto* x = dyn_cast<AtomicCmpXchgInst>(i)) {
      if (!checked_space(x->getPointerOperand()->getType())) continue;
      x->setOperand(0, checked_pointer(b, k, x, x->getPointerOperand(),
                                       dl.getTypeStoreSize(x->getCompareOperand()->getType()), kRead | kWrite));
    } else if (auto* mi = dyn_cast<MemIntrinsic>(i)) {
      Value* n = mi->getLength();
      if (checked_space(mi->getRawDest()->getType())) n = checked_length(b, k, mi, mi->getRawDest(), n, kWrite);
      if (auto* t = dyn_cast<MemTransferInst>(mi))
        if (checked_space(t->getRawSource()->getType())) n = checked_length(b, k, mi, t->getRawSource(), n, kRead);
      if (n != mi->getLength()) mi->setLength(n);
    } else if (auto* bo = dyn_cast<BinaryOperator>(i)) {
      switch (bo->getOpcode()) {
        case Instruction::SDiv:
        case Instruction::UDiv:
        case Instruction::SRem:
        case Instruction::URem: break;
        default: continue;
      }
      Value* d = bo->getOperand(1);
      if (auto* c = dyn_cast<ConstantInt>(d))
        if (!c->isZero()) continue;
      Value* bad = b.CreateICmpEQ(d, Constant::getNullValue(d->getType()));
      if (bad->getType()->isVectorTy()) bad = b.CreateOrReduce(bad);
      Instruction* report = SplitBlockAndInsertIfThen(bad, bo, false,
                                                      MDBuilder(b.getContext()).createBranchWeights(1, 1 << 20));
      IRBuilder<>(report).CreateCall(k.div, {k.sites->get(bo, check::site_division)});
    }
  }
}

}  // namespace

std::vector<Function*> instrument_checks(Module& m, std::vector<KernelInfo>& kernels) {
  LLVMContext& c = m.getContext();
  const DataLayout& dl = m.getDataLayout();
  Type* i8p = Type::getInt8PtrTy(c);
  Type* i64 = Type::getInt64Ty(c);
  Type* i32 = Type::getInt32Ty(c);
  Sites sites(m);
  Checks k{declare(m, "emu_check_access", i8p, {i8p, i8p, i64, i32, i8p}),
           declare(m, "emu_check_range", i64, {i8p, i8p, i64, i32, i8p}),
           declare(m, "emu_check_div", Type::getVoidTy(c), {i8p}),
           declare(m, kCheckRegion, i8p, {i8p}),
           declare(m, kCheckItem, i32, {}),
           &sites,
           declare(m, kCheckInside, Type::getInt1Ty(c), {i64, i64, i64})};
  for (Function* f : {k.access, k.range, k.div, k.region, k.item, k.inside}) f->addFnAttr(Attribute::NoUnwind);
  // A pure function until hoist_checks.cpp makes its calls compares.
  for (Attribute::AttrKind a : {Attribute::ReadNone, Attribute::WillReturn, Attribute::Speculatable})
    k.inside->addFnAttr(a);
  // Before the accesses are rewritten: their pointers as the front end made them.
  find_own_elements(m, kernels);
  Function* private_check = declare_private_check(m);
  Function* vector_check = declare_vector_check(m);
  std::vector<Function*> code;
  for (Function& f : m)
    if (!f.isDeclaration()) code.push_back(&f);
  for (Function* f : code) {
    check_private(*f, private_check, sites);
    check_vectors(*f, k.region, vector_check, sites);
    instrument(*f, k, dl, {k.region, private_check, vector_check});
  }
  // Argument names for the reports: those of -cl-kernel-arg-info, else
  // those the compile recorded for the checks (kCheckArgNames), else the
  // value names the compiler kept.
  for (KernelInfo& info : kernels)
    if (Function* f = m.getFunction(info.name)) {
      MDNode* recorded = f->getMetadata(kCheckArgNames);
      for (unsigned i = 0; i < info.args.size() && i < f->arg_size(); ++i) {
        if (!info.args[i].name.empty() || info.arg_names) continue;
        if (recorded && i < recorded->getNumOperands())
          if (auto* name = dyn_cast_or_null<MDString>(recorded->getOperand(i).get()); name && !name->getString().empty()) {
            info.args[i].name = name->getString().str();
            continue;
          }
        if (f->getArg(i)->hasName()) info.args[i].name = f->getArg(i)->getName().str();
      }
    }
  return {k.access, k.range, k.div, k.region, k.item, private_check, vector_check};
}

void lower_check_calls(Module& m) {
  StructType* ctx_type = exec::context_type(m.getContext());
  // The checks' region lookup: a pure function of the base and the running
  // group, so that the optimiser hoists it out of loops.
  if (Function* region = m.getFunction(kCheckRegion)) {
    Type* i8p = Type::getInt8PtrTy(m.getContext());
    Function* host = declare(m, "emu_check_region", i8p, {i8p, i8p});
    for (Attribute::AttrKind a : {Attribute::NoUnwind, Attribute::ReadNone, Attribute::WillReturn,
                                  Attribute::Speculatable})
      host->addFnAttr(a);
    // Always a check::Bounds: its fields' loads leave loops too, also those
    // after a check's slow path.
    host->addRetAttr(Attribute::NonNull);
    host->addRetAttr(Attribute::getWithDereferenceableBytes(m.getContext(), sizeof(check::Bounds)));
    host->addRetAttr(Attribute::getWithAlignment(m.getContext(), Align(alignof(check::Bounds))));
    for (CallBase* call : calls_to(region)) {
      IRBuilder<> b(call);
      Value* ctx = call->getArgOperand(call->arg_size() - 1);
      // Marked for hoist_checks.cpp: the field does not change while the
      // kernel runs, but stores to other fields of a context keep its load
      // in loops.
      LoadInst* group = b.CreateLoad(i8p, b.CreateStructGEP(ctx_type, ctx, exec::kCheck));
      group->setMetadata(kCheckGroupLoad, MDNode::get(m.getContext(), {}));
      call->replaceAllUsesWith(b.CreateCall(host, {call->getArgOperand(0), group}));
      call->eraseFromParent();
    }
    region->eraseFromParent();
  }
  // The reports read the context and never write it: the context's fields
  // (the running group among them) stay in registers across the checks'
  // slow paths, and the region lookups leave the loops.
  for (const char* name : {"emu_check_access", "emu_check_range", "emu_check_div"})
    if (Function* f = m.getFunction(name)) {
      const unsigned last = f->arg_size() - 1;
      f->addParamAttr(last, Attribute::NoCapture);
      f->addParamAttr(last, Attribute::ReadOnly);
    }
  // The linear local id of the work-item, for the shadow of local memory.
  if (Function* item = m.getFunction(kCheckItem)) {
    for (CallBase* call : calls_to(item)) {
      IRBuilder<> b(call);
      Value* ctx = call->getArgOperand(call->arg_size() - 1);
      auto field = [&](unsigned f, unsigned d) {
        return b.CreateLoad(b.getInt64Ty(), b.CreateInBoundsGEP(ctx_type, ctx, {b.getInt64(0), b.getInt32(f),
                                                                                b.getInt64(d)}));
      };
      Value* id = b.CreateAdd(b.CreateMul(b.CreateAdd(b.CreateMul(field(exec::kLocalId, 2), field(exec::kLocalSize, 1)),
                                                      field(exec::kLocalId, 1)),
                                          field(exec::kLocalSize, 0)),
                              field(exec::kLocalId, 0));
      call->replaceAllUsesWith(b.CreateTrunc(id, b.getInt32Ty()));
      call->eraseFromParent();
    }
    item->eraseFromParent();
  }
}

}  // namespace emu::codegen
