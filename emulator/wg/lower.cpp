// Module rewrites for work-groups.
//
// barrier(flags) becomes emu_barrier(site), a switch to the next work-item
// (wg/fiber.cpp); the fences become LLVM fences. A static __local variable
// becomes an offset in the group's local memory, whose address the
// work-item context holds. In checking mode every load, store, atomic and
// memory intrinsic on global, constant or local memory is checked: inline
// against the bounds of its region (emu_check_region, check/check.cpp, a
// pure function the optimiser hoists), and for local memory against the
// shadow of its bytes; only an access that fails there (or a memory
// intrinsic) asks emu_check_access for the address to use. An integer
// division by zero calls emu_check_div.
#include "wg/lower.h"

#include "check/check.h"
#include "wg/fiber.h"

#include <llvm/Analysis/ValueTracking.h>
#include <llvm/ExecutionEngine/Orc/LLJIT.h>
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

extern "C" {
char* emu_step_frames(std::uint64_t bytes);
void emu_step_divergence(const emu::exec::WorkContext* ctx, const char* states, std::uint64_t other);
}

namespace emu::wg {
namespace {

using namespace llvm;

const char kLocalBase[] = "emu.local.base";
const char kCheckRegion[] = "emu.check.region";  // (base) -> Bounds*, needs the context
const char kCheckItem[] = "emu.check.item";      // () -> linear local id, needs the context
const char kConstantTable[] = "emu.constants";
constexpr unsigned kGlobalSpace = 1, kConstantSpace = 2, kLocalSpace = 3;
constexpr unsigned kLocalSizeField = 3, kLocalIdField = 7;  // WorkContext::local_size, local_id
constexpr unsigned kLocalMemoryField = 9;                    // WorkContext::local_memory
constexpr unsigned kCheckField = 10;                         // WorkContext::check
constexpr std::uint64_t kLocalAlign = 16;

StructType* context_type(LLVMContext& c) { return StructType::getTypeByName(c, "emu.WorkContext"); }

std::vector<CallBase*> calls_to(Function* f) {
  std::vector<CallBase*> calls;
  if (f)
    for (User* u : f->users())
      if (auto* c = dyn_cast<CallBase>(u))
        if (c->getCalledOperand() == f) calls.push_back(c);
  return calls;
}

Function* declare(Module& m, const char* name, Type* result, ArrayRef<Type*> params) {
  return cast<Function>(
      m.getOrInsertFunction(name, FunctionType::get(result, params, false)).getCallee()->stripPointerCasts());
}

// ---- Barriers ----

// Returns emu_barrier when the module calls barrier().
Function* lower_barriers(Module& m) {
  LLVMContext& c = m.getContext();
  for (const char* fence : {"_Z9mem_fencej", "_Z14read_mem_fencej", "_Z15write_mem_fencej"})
    if (Function* f = m.getFunction(fence)) {
      for (CallBase* call : calls_to(f)) {
        new FenceInst(c, AtomicOrdering::SequentiallyConsistent, SyncScope::System, call);
        call->eraseFromParent();
      }
    }
  // wait_group_events() completes the group's async copies: a barrier.
  std::vector<CallBase*> calls;
  for (const char* name : {"_Z7barrierj", "_Z17wait_group_eventsiP9ocl_event", "_Z17wait_group_eventsiPU3AS49ocl_event"})
    for (CallBase* call : calls_to(m.getFunction(name))) calls.push_back(call);
  if (calls.empty()) return nullptr;
  Function* host = declare(m, "emu_barrier", Type::getVoidTy(c), {Type::getInt32Ty(c)});
  host->addFnAttr(Attribute::NoUnwind);
  std::uint32_t site = 0;
  for (CallBase* call : calls) {
    CallInst::Create(host->getFunctionType(), host, {ConstantInt::get(Type::getInt32Ty(c), ++site)}, "", call);
    call->eraseFromParent();
  }
  return host;
}

// Functions that reach a call of `target`, directly or not.
std::set<Function*> callers_of(Module& m, Function* target) {
  std::set<Function*> reach;
  if (!target) return reach;
  for (bool grew = true; grew;) {
    grew = false;
    for (Function& f : m) {
      if (f.isDeclaration() || reach.count(&f)) continue;
      for (Instruction& i : instructions(f))
        if (auto* call = dyn_cast<CallBase>(&i)) {
          auto* callee = dyn_cast<Function>(call->getCalledOperand()->stripPointerCasts());
          if (callee && (callee == target || reach.count(callee))) {
            reach.insert(&f);
            grew = true;
            break;
          }
        }
    }
  }
  return reach;
}

// ---- Constant expressions to instructions ----

// `c` with every occurrence of `from` replaced by `to`, built as
// instructions before `at`.
Value* rebuild(Constant* c, GlobalVariable* from, Value* to, Instruction* at) {
  if (c == from) return to;
  auto* ce = dyn_cast<ConstantExpr>(c);
  if (!ce) return c;
  bool uses = false;
  std::vector<Value*> ops;
  for (Use& op : ce->operands()) {
    Value* v = rebuild(cast<Constant>(op.get()), from, to, at);
    uses |= v != op.get();
    ops.push_back(v);
  }
  if (!uses) return c;
  Instruction* i = ce->getAsInstruction(at);
  for (unsigned k = 0; k < ops.size(); ++k) i->setOperand(k, ops[k]);
  return i;
}

// Replaces every use of `g` in function code by make(function), which
// builds the replacement at the function's entry.
template <typename Make>
void replace_global(GlobalVariable* g, Make make) {
  std::set<Instruction*> users;
  std::vector<User*> work(g->user_begin(), g->user_end());
  while (!work.empty()) {
    User* u = work.back();
    work.pop_back();
    if (auto* i = dyn_cast<Instruction>(u)) users.insert(i);
    else if (isa<ConstantExpr>(u)) work.insert(work.end(), u->user_begin(), u->user_end());
  }
  std::map<Function*, Value*> replacement;
  for (Instruction* i : users) {
    Function* f = i->getFunction();
    auto it = replacement.find(f);
    if (it == replacement.end()) it = replacement.emplace(f, make(*f)).first;
    for (unsigned k = 0; k < i->getNumOperands(); ++k) {
      auto* c = dyn_cast<Constant>(i->getOperand(k));
      if (!c) continue;
      Instruction* at = i;
      if (auto* phi = dyn_cast<PHINode>(i)) at = phi->getIncomingBlock(k)->getTerminator();
      Value* v = rebuild(c, g, it->second, at);
      if (v != c) i->setOperand(k, v);
    }
  }
  for (auto& [f, v] : replacement) (void)f, (void)v;
  g->removeDeadConstantUsers();
}

// ---- Static __local variables ----

Function* lower_static_locals(Module& m, std::vector<exec::KernelInfo>& kernels) {
  std::vector<GlobalVariable*> locals;
  for (GlobalVariable& g : m.globals())
    if (g.getAddressSpace() == kLocalSpace) locals.push_back(&g);
  if (locals.empty()) return nullptr;
  LLVMContext& c = m.getContext();
  const DataLayout& dl = m.getDataLayout();
  Type* i8 = Type::getInt8Ty(c);
  PointerType* local_ptr = PointerType::get(i8, kLocalSpace);
  Function* base = declare(m, kLocalBase, local_ptr, {});
  base->addFnAttr(Attribute::NoUnwind);
  base->addFnAttr(Attribute::ReadNone);

  // A variable only one kernel uses gets a place in that kernel's layout;
  // one that other functions use too sits at the same offset in every
  // kernel's layout, before the others.
  std::map<std::string, exec::KernelInfo*> by_name;
  for (exec::KernelInfo& k : kernels) by_name[k.name] = &k;
  std::map<GlobalVariable*, Function*> owner;
  std::vector<GlobalVariable*> shared;
  for (GlobalVariable* g : locals) {
    std::set<Function*> fs;
    std::vector<User*> work(g->user_begin(), g->user_end());
    while (!work.empty()) {
      User* u = work.back();
      work.pop_back();
      if (auto* i = dyn_cast<Instruction>(u)) fs.insert(i->getFunction());
      else work.insert(work.end(), u->user_begin(), u->user_end());
    }
    if (fs.size() == 1 && by_name.count((*fs.begin())->getName().str())) owner[g] = *fs.begin();
    else if (!fs.empty()) shared.push_back(g);
  }
  auto place = [&](GlobalVariable* g, std::uint64_t& end) {
    const std::uint64_t align = std::max<std::uint64_t>(kLocalAlign, g->getAlign() ? g->getAlign()->value() : 1);
    end = (end + align - 1) / align * align;
    const std::uint64_t at = end;
    end += dl.getTypeAllocSize(g->getValueType());
    return at;
  };
  auto short_name = [](GlobalVariable* g, const std::string& kernel) {
    std::string n = g->getName().str();
    if (n.rfind(kernel + ".", 0) == 0) n = n.substr(kernel.size() + 1);
    return n;
  };
  std::map<GlobalVariable*, std::uint64_t> offset;
  std::uint64_t shared_end = 0;
  std::vector<exec::LocalVariable> shared_vars;
  for (GlobalVariable* g : shared) {
    offset[g] = place(g, shared_end);
    shared_vars.push_back({g->getName().str(), offset[g], dl.getTypeAllocSize(g->getValueType())});
  }
  for (exec::KernelInfo& k : kernels) {
    std::uint64_t end = shared_end;
    k.local_variables = shared_vars;
    for (GlobalVariable* g : locals) {
      auto it = owner.find(g);
      if (it == owner.end() || it->second->getName() != k.name) continue;
      offset[g] = place(g, end);
      k.local_variables.push_back({short_name(g, k.name), offset[g], dl.getTypeAllocSize(g->getValueType())});
    }
    k.static_local_size = (end + kLocalAlign - 1) / kLocalAlign * kLocalAlign;
  }
  for (GlobalVariable* g : locals) {
    if (!offset.count(g)) continue;
    const std::uint64_t at = offset[g];
    replace_global(g, [&](Function& f) -> Value* {
      IRBuilder<> b(&*f.getEntryBlock().getFirstInsertionPt());
      Value* p = b.CreateConstInBoundsGEP1_64(i8, b.CreateCall(base), at);
      return b.CreateBitCast(p, g->getType());
    });
  }
  for (GlobalVariable* g : locals)
    if (g->use_empty()) g->eraseFromParent();
  return base;
}

// ---- Checks ----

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

struct Checks {
  Function* access;
  Function* range;
  Function* div;
  Function* region;
  Function* item;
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

// The address `i` is to use for [p, p+size): p when the access passes the
// inline checks, else what emu_check_access returns. Splits i's block; the
// builder ends up before i.
Value* checked_pointer(IRBuilder<>& b, const Checks& k, Instruction* i, Value* p, std::uint64_t size,
                       unsigned flags) {
  LLVMContext& c = b.getContext();
  Type* i8p = b.getInt8PtrTy();
  Type* i64 = b.getInt64Ty();
  Type* i32 = b.getInt32Ty();
  Value* base = b.CreatePointerBitCastOrAddrSpaceCast(provenance(p), i8p);
  Value* raw = b.CreatePointerBitCastOrAddrSpaceCast(p, i8p);
  const bool local = cast<PointerType>(p->getType())->getAddressSpace() == kLocalSpace;
  auto slow_call = [&](IRBuilder<>& at) {
    return at.CreateCall(k.access, {base, raw, at.getInt64(size), at.getInt32(flags)});
  };
  if (local && size > kInlineShadow) return b.CreatePointerBitCastOrAddrSpaceCast(slow_call(b), p->getType());

  Value* bounds = b.CreateCall(k.region, {base});
  Value* start = bounds_field(b, bounds, 0, i8p);
  Value* length = bounds_field(b, bounds, 8, i64);
  Value* offset = b.CreateSub(b.CreatePtrToInt(raw, i64), b.CreatePtrToInt(start, i64));
  Value* inside = b.CreateAnd(b.CreateICmpULE(offset, length),
                              b.CreateICmpUGE(b.CreateSub(length, offset), b.getInt64(size)));
  Value* shadow = nullptr;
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
    Value* pass = b.CreateAlignedLoad(i32, bounds_field(b, bounds, 24, i32->getPointerTo()), Align(4));
    const bool atomic = flags == 3;
    Value* me = atomic ? nullptr : b.CreateCall(k.item, {});
    Value* bad = b.getFalse();
    for (std::uint64_t n = 0; n < size; ++n) {
      Value* last = b.CreateAlignedLoad(i64, b.CreateConstInBoundsGEP1_64(i64, w, n), Align(8));
      Value* last_pass = b.CreateTrunc(last, i32);
      Value* unwritten = b.CreateICmpEQ(last_pass, b.getInt32(0));
      Value* one = unwritten;
      if (!atomic) {
        Value* item = b.CreateTrunc(b.CreateLShr(last, 32), i32);
        Value* other = b.CreateAnd(b.CreateICmpNE(item, me), b.CreateICmpNE(item, b.getInt32(0xffffffffu)));
        Value* race = b.CreateAnd(b.CreateICmpEQ(last_pass, pass), other);
        one = flags & 1 ? b.CreateOr(unwritten, race) : race;
      }
      bad = b.CreateOr(bad, one);
    }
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

Value* checked_length(IRBuilder<>& b, const Checks& k, Value* p, Value* length, unsigned flags) {
  Type* i8p = b.getInt8PtrTy();
  Value* base = provenance(p);
  Value* n = b.CreateZExtOrTrunc(length, b.getInt64Ty());
  Value* r = b.CreateCall(k.range, {b.CreatePointerBitCastOrAddrSpaceCast(base, i8p),
                                    b.CreatePointerBitCastOrAddrSpaceCast(p, i8p), n, b.getInt32(flags)});
  return b.CreateZExtOrTrunc(r, length->getType());
}

void instrument(Function& f, const Checks& k, const DataLayout& dl) {
  std::vector<Instruction*> work;
  for (Instruction& i : instructions(f))
    if (isa<LoadInst>(i) || isa<StoreInst>(i) || isa<AtomicRMWInst>(i) || isa<AtomicCmpXchgInst>(i) ||
        isa<MemIntrinsic>(i) || isa<BinaryOperator>(i))
      work.push_back(&i);
  constexpr unsigned kRead = 1, kWrite = 2;
  for (Instruction* i : work) {
    IRBuilder<> b(i);
    if (auto* l = dyn_cast<LoadInst>(i)) {
      if (!checked_space(l->getPointerOperandType())) continue;
      const std::uint64_t size = dl.getTypeStoreSize(l->getType());
      if (size > 4096) continue;
      l->setOperand(0, checked_pointer(b, k, l, l->getPointerOperand(), size, kRead));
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
      if (checked_space(mi->getRawDest()->getType())) n = checked_length(b, k, mi->getRawDest(), n, kWrite);
      if (auto* t = dyn_cast<MemTransferInst>(mi))
        if (checked_space(t->getRawSource()->getType())) n = checked_length(b, k, t->getRawSource(), n, kRead);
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
      IRBuilder<>(report).CreateCall(k.div, {b.getInt32(1)});
    }
  }
}

}  // namespace

std::vector<Function*> lower(Module& m, std::vector<exec::KernelInfo>& kernels, bool check) {
  std::vector<Function*> context_functions;
  LLVMContext& c = m.getContext();
  const DataLayout& dl = m.getDataLayout();
  if (check) {
    Type* i8p = Type::getInt8PtrTy(c);
    Type* i64 = Type::getInt64Ty(c);
    Type* i32 = Type::getInt32Ty(c);
    Checks k{declare(m, "emu_check_access", i8p, {i8p, i8p, i64, i32}),
             declare(m, "emu_check_range", i64, {i8p, i8p, i64, i32}),
             declare(m, "emu_check_div", Type::getVoidTy(c), {i32}), declare(m, kCheckRegion, i8p, {i8p}),
             declare(m, kCheckItem, i32, {})};
    for (Function* f : {k.access, k.range, k.div, k.region, k.item}) f->addFnAttr(Attribute::NoUnwind);
    std::vector<Function*> code;
    for (Function& f : m)
      if (!f.isDeclaration()) code.push_back(&f);
    for (Function* f : code) instrument(*f, k, dl);
    context_functions.insert(context_functions.end(), {k.access, k.range, k.div, k.region, k.item});
    // Argument names for the reports: those of -cl-kernel-arg-info, else
    // those the compiler kept.
    for (exec::KernelInfo& info : kernels)
      if (Function* f = m.getFunction(info.name))
        for (unsigned i = 0; i < info.args.size() && i < f->arg_size(); ++i)
          if (info.args[i].name.empty() && f->getArg(i)->hasName() && !info.arg_names)
            info.args[i].name = f->getArg(i)->getName().str();
  }
  if (Function* local = lower_static_locals(m, kernels)) context_functions.push_back(local);
  if (Function* barrier = lower_barriers(m)) {
    context_functions.push_back(barrier);
    std::set<Function*> reach = callers_of(m, barrier);
    for (exec::KernelInfo& info : kernels)
      if (Function* f = m.getFunction(info.name)) info.barriers = reach.count(f) > 0;
  }
  return context_functions;
}

void lower_context_calls(Module& m) {
  StructType* ctx_type = context_type(m.getContext());
  // The checks' region lookup: a pure function of the base and the running
  // group, so that the optimiser hoists it out of loops.
  if (Function* region = m.getFunction(kCheckRegion)) {
    Type* i8p = Type::getInt8PtrTy(m.getContext());
    Function* host = declare(m, "emu_check_region", i8p, {i8p, i8p});
    for (Attribute::AttrKind a : {Attribute::NoUnwind, Attribute::ReadNone, Attribute::WillReturn,
                                  Attribute::Speculatable})
      host->addFnAttr(a);
    for (CallBase* call : calls_to(region)) {
      IRBuilder<> b(call);
      Value* ctx = call->getArgOperand(call->arg_size() - 1);
      Value* group = b.CreateLoad(i8p, b.CreateStructGEP(ctx_type, ctx, kCheckField));
      call->replaceAllUsesWith(b.CreateCall(host, {call->getArgOperand(0), group}));
      call->eraseFromParent();
    }
    region->eraseFromParent();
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
      Value* id = b.CreateAdd(b.CreateMul(b.CreateAdd(b.CreateMul(field(kLocalIdField, 2), field(kLocalSizeField, 1)),
                                                      field(kLocalIdField, 1)),
                                          field(kLocalSizeField, 0)),
                              field(kLocalIdField, 0));
      call->replaceAllUsesWith(b.CreateTrunc(id, b.getInt32Ty()));
      call->eraseFromParent();
    }
    item->eraseFromParent();
  }
  Function* base = m.getFunction(kLocalBase);
  if (!base) return;
  for (CallBase* call : calls_to(base)) {
    IRBuilder<> b(call);
    Value* ctx = call->getArgOperand(call->arg_size() - 1);
    // Loaded as a __local pointer: an address space cast would hide the
    // addresses' arithmetic from the optimiser (and the vectoriser).
    Value* field = b.CreateStructGEP(ctx_type, ctx, kLocalMemoryField);
    Value* p = b.CreateLoad(call->getType(), b.CreateBitCast(field, call->getType()->getPointerTo()));
    call->replaceAllUsesWith(p);
    call->eraseFromParent();
  }
  base->eraseFromParent();
}

Function* make_item_group_function(Module& m, Function* kernel, const exec::KernelInfo& info) {
  if (Function* g = make_region_group_function(m, kernel, info)) return g;
  LLVMContext& c = m.getContext();
  StructType* ctx_type = context_type(c);
  Type* i8p = Type::getInt8PtrTy(c);
  auto* type = FunctionType::get(Type::getVoidTy(c), {ctx_type->getPointerTo(), i8p->getPointerTo()}, false);
  // One work-item: loads the arguments and calls the kernel.
  Function* item = Function::Create(type, GlobalValue::InternalLinkage, "emu.item." + info.name, &m);
  item->addFnAttr(Attribute::NoUnwind);
  IRBuilder<> b(BasicBlock::Create(c, "entry", item));
  std::vector<Value*> args;
  for (unsigned i = 0; i + 1 < kernel->arg_size(); ++i) {
    Argument* param = kernel->getArg(i);
    Value* slot = b.CreateLoad(i8p, b.CreateConstInBoundsGEP1_64(i8p, item->getArg(1), i));
    Type* t = param->getType();
    if (param->hasByValAttr())
      args.push_back(b.CreateBitCast(slot, t));
    else
      args.push_back(b.CreateAlignedLoad(t, b.CreateBitCast(slot, t->getPointerTo()), Align(info.args[i].align)));
  }
  args.push_back(item->getArg(0));
  b.CreateCall(kernel->getFunctionType(), kernel, args);
  b.CreateRetVoid();

  // The group: every work-item as a context of its own.
  Function* group = Function::Create(type, GlobalValue::ExternalLinkage, "emu.group." + info.name, &m);
  group->addFnAttr(Attribute::NoUnwind);
  Function* run = declare(m, "emu_run_items", Type::getVoidTy(c), {ctx_type->getPointerTo(), i8p->getPointerTo(),
                                                                   type->getPointerTo()});
  b.SetInsertPoint(BasicBlock::Create(c, "entry", group));
  b.CreateCall(run, {group->getArg(0), group->getArg(1), item});
  b.CreateRetVoid();
  return group;
}

void add_constant_table(Module& m, exec::Image& image) {
  image.checked = true;
  LLVMContext& c = m.getContext();
  Type* i8p = Type::getInt8PtrTy(c);
  std::vector<Constant*> entries;
  for (GlobalVariable& g : m.globals()) {
    if (g.getAddressSpace() != kConstantSpace || g.isDeclaration()) continue;
    std::string name = g.getName().str();
    image.constants.push_back({name, nullptr, m.getDataLayout().getTypeAllocSize(g.getValueType())});
    entries.push_back(ConstantExpr::getPointerBitCastOrAddrSpaceCast(&g, i8p));
  }
  auto* t = ArrayType::get(i8p, entries.size());
  new GlobalVariable(m, t, true, GlobalValue::ExternalLinkage, ConstantArray::get(t, entries), kConstantTable);
}

void read_constant_table(exec::Image& image) {
  if (!image.checked || image.constants.empty() || !image.jit) return;
  auto table = image.jit->lookup(kConstantTable);
  if (!table) {
    consumeError(table.takeError());
    image.constants.clear();
    return;
  }
  auto* addresses = reinterpret_cast<const char* const*>(table->getAddress());
  for (std::size_t i = 0; i < image.constants.size(); ++i) image.constants[i].address = addresses[i];
}

void* host_symbol(StringRef name) {
  if (name == "emu_barrier") return reinterpret_cast<void*>(&emu_barrier);
  if (name == "emu_run_items") return reinterpret_cast<void*>(&emu_run_items);
  if (name == "emu_check_access") return reinterpret_cast<void*>(&emu_check_access);
  if (name == "emu_check_region") return reinterpret_cast<void*>(&emu_check_region);
  if (name == "emu_check_range") return reinterpret_cast<void*>(&emu_check_range);
  if (name == "emu_check_div") return reinterpret_cast<void*>(&emu_check_div);
  if (name == "emu_check_pass") return reinterpret_cast<void*>(&emu_check_pass);
  if (name == "emu_step_frames") return reinterpret_cast<void*>(&emu_step_frames);
  if (name == "emu_step_divergence") return reinterpret_cast<void*>(&emu_step_divergence);
  return nullptr;
}

}  // namespace emu::wg
