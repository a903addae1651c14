// Barrier kernels as work-item loops between barriers.
//
// The kernel (everything it calls inlined) becomes a step function
//   i32 step(args..., ctx, i8* frames, i64 n, i64 lin, i32 state)
// that runs work-item lin of n from the point `state` names (0: the start,
// k: just after barrier k) up to its next barrier, and returns that
// barrier's number (or kDone when the work-item ends). Private variables,
// and every value a barrier separates from a use, live in the work-items'
// frames instead of on the stack (values of the context and the arguments
// are computed again instead). The work-group function runs passes: in
// each, every work-item that has not ended takes one step, in order. Since
// OpenCL asks every work-item of a group to reach the same barriers, a pass
// is exactly the code between two barriers, and all work-items start it at
// the same point: such a pass is a loop of the step inlined with that point,
// straight code the vectoriser widens. When the work-items disagree, the
// checking mode reports it (emu_step_divergence), and the group goes on in
// generic passes, each work-item from where it stopped.
#include "codegen/regions.h"

#include "codegen/stages.h"
#include "device.h"
#include "settings.h"

#include <llvm/ADT/Triple.h>
#include <llvm/Analysis/AssumptionCache.h>
#include <llvm/Analysis/LoopInfo.h>
#include <llvm/Analysis/PostDominators.h>
#include <llvm/Analysis/ScalarEvolution.h>
#include <llvm/Analysis/TargetLibraryInfo.h>
#include <llvm/IR/GetElementPtrTypeIterator.h>
#include <llvm/Analysis/ValueTracking.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/CFG.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/MDBuilder.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Module.h>
#include <llvm/Transforms/Utils/BasicBlockUtils.h>
#include <llvm/Transforms/Utils/Cloning.h>
#include <llvm/Transforms/Utils/Local.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace emu::codegen {
namespace {

using namespace llvm;

constexpr std::uint32_t kDone = 0xffffffffu;
constexpr std::uint64_t kMaxFrame = 64u << 10;
// Instructions of the uniform passes' copies of the step, at most.
constexpr std::size_t kMaxUniformCode = 16000;
constexpr std::uint64_t kMaxLocalSize = kMaxWorkGroupSize;
// Loops of a barrier-free kernel run as passes, at most, and the
// instructions of their uniform passes' copies of the step: a kernel of
// much straight code besides its loops has work enough to overlap, and
// would take several times as long to build.
constexpr std::size_t kMaxLoopBarriers = 4;
constexpr std::size_t kMaxLoopCode = 4000;
static_assert(kMaxLoopCode <= kMaxUniformCode, "loops as passes need the uniform passes");
static_assert(kMaxLocalSize <= 0xffff, "local ids pass through 16 bits");

Function* callee_of(CallBase* c) { return dyn_cast<Function>(c->getCalledOperand()->stripPointerCasts()); }

// Inlines every call of a defined function; false if one cannot be.
bool inline_all(Function& f) {
  for (bool again = true; again;) {
    again = false;
    std::vector<CallBase*> calls;
    for (Instruction& i : instructions(f))
      if (auto* c = dyn_cast<CallBase>(&i))
        if (Function* callee = callee_of(c))
          if (!callee->isDeclaration()) calls.push_back(c);
    for (CallBase* c : calls) {
      InlineFunctionInfo info;
      if (!InlineFunction(*c, info, nullptr, false).isSuccess()) return false;
      again = true;
    }
  }
  return true;
}

// Whether v can be computed again wherever it is used, with the same
// result: constants, the kernel's arguments, fields of the work-item context
// (only the group loop writes it: local_id before each step of the same
// work-item, the others never) and side-effect-free operations on those.
// `budget` bounds the instructions such a value takes.
bool recomputable(Value* v, Argument* ctx, int& budget, std::map<Value*, bool>& known) {
  if (isa<Constant>(v) || isa<Argument>(v)) return true;
  // A private variable's address (its slot in the frame): the step's entry
  // holds the variables, so a cast of one or an element's address is
  // computed again rather than kept in a slot of its own, which would also
  // store the frame's address into the frame.
  if (auto* a = dyn_cast<AllocaInst>(v)) return a->getParent() == &a->getFunction()->getEntryBlock();
  auto* i = dyn_cast<Instruction>(v);
  if (!i) return false;
  auto it = known.find(v);
  if (it != known.end()) return it->second && budget-- > 0;
  bool ok = false;
  if (auto* load = dyn_cast<LoadInst>(i)) {
    ok = load->isSimple() && getUnderlyingObject(load->getPointerOperand()) == ctx;
  } else if (isa<BinaryOperator>(i) || isa<CastInst>(i) || isa<GetElementPtrInst>(i) || isa<CmpInst>(i) ||
             isa<SelectInst>(i) || isa<ExtractElementInst>(i) || isa<InsertElementInst>(i) ||
             isa<ShuffleVectorInst>(i) || isa<UnaryOperator>(i) || isa<ExtractValueInst>(i)) {
    ok = true;
  } else if (auto* call = dyn_cast<IntrinsicInst>(i)) {
    ok = call->doesNotAccessMemory() && isSafeToSpeculativelyExecute(call);
  }
  if (ok && i->mayHaveSideEffects()) ok = false;
  if (ok) {
    known[v] = false;  // no cycles through phis, but stay safe
    for (Value* op : i->operands())
      if (!recomputable(op, ctx, budget, known)) {
        ok = false;
        break;
      }
  }
  known[v] = ok;
  return ok && budget-- > 0;
}

// A copy of the recomputable value v at `where`.
Value* recompute(Value* v, Instruction* where, std::map<Value*, Value*>& copies) {
  auto* i = dyn_cast<Instruction>(v);
  if (!i || isa<AllocaInst>(i)) return v;
  auto it = copies.find(v);
  if (it != copies.end()) return it->second;
  Instruction* c = i->clone();
  for (unsigned k = 0; k < c->getNumOperands(); ++k) c->setOperand(k, recompute(c->getOperand(k), where, copies));
  c->insertBefore(where);
  copies[v] = c;
  return c;
}

// Uses of recomputable values that a barrier separates from them get a
// copy of the computation instead of a frame slot: such values are the same
// for every step, and uniform ones (arguments, group sizes) stay scalar.
void recompute_across_barriers(Function& step, Argument* ctx) {
  DominatorTree dt(step);
  std::map<Value*, bool> known;
  std::vector<Use*> uses;
  for (Instruction& i : instructions(step)) {
    if (isa<PHINode>(i) || isa<AllocaInst>(i) || i.getType()->isVoidTy()) continue;
    for (Use& u : i.uses())
      if (!dt.dominates(&i, u)) {
        int budget = 24;
        if (recomputable(&i, ctx, budget, known)) uses.push_back(&u);
      }
  }
  for (Use* u : uses) {
    auto* user = cast<Instruction>(u->getUser());
    Instruction* where = user;
    if (auto* phi = dyn_cast<PHINode>(user)) where = phi->getIncomingBlock(*u)->getTerminator();
    std::map<Value*, Value*> copies;
    u->set(recompute(u->get(), where, copies));
  }
}

// The values that are the same for every work-item of the group, and the
// code whose running differs between work-items. Uniform values are
// constants, arguments, context fields other than local_id, side-effect-free
// operations on uniform values, and phis of uniform values that no
// divergent branch (one on a value that is not uniform) decides between.
// The code a divergent branch decides is what it reaches before its
// immediate post-dominator (where the work-items meet again); a phi there or
// at the meeting point is refused, which also covers the headers of loops
// that work-items leave at different times. Loads from memory are never
// uniform. Computed optimistically: everything is a candidate until shown
// otherwise.
struct Uniformity {
  std::set<Value*> values;
  std::set<BasicBlock*> decided;  // reached from a divergent branch before its meeting point
  bool uniform(Value* v) const { return isa<Constant>(v) || isa<Argument>(v) || values.count(v); }
};

Uniformity uniformity(Function& f, Argument* ctx) {
  const DataLayout& dl = f.getParent()->getDataLayout();
  const StructLayout* layout = dl.getStructLayout(exec::context_type(f.getContext()));
  const std::int64_t id_lo = layout->getElementOffset(exec::kLocalId), id_hi = id_lo + 3 * 8;
  PostDominatorTree pdt(f);
  Uniformity r;
  std::set<Value*>& u = r.values;
  for (Instruction& i : instructions(f)) {
    bool candidate = false;
    if (auto* load = dyn_cast<LoadInst>(&i)) {
      std::int64_t at = 0;
      const Value* base = GetPointerBaseWithConstantOffset(load->getPointerOperand(), at, dl);
      const std::int64_t end = at + std::int64_t(dl.getTypeStoreSize(load->getType()));
      candidate = load->isSimple() && base == ctx && (end <= id_lo || at >= id_hi);
    } else if (isa<BinaryOperator>(i) || isa<CastInst>(i) || isa<GetElementPtrInst>(i) || isa<CmpInst>(i) ||
               isa<SelectInst>(i) || isa<ExtractElementInst>(i) || isa<InsertElementInst>(i) ||
               isa<ShuffleVectorInst>(i) || isa<UnaryOperator>(i) || isa<ExtractValueInst>(i) ||
               isa<InsertValueInst>(i) || isa<PHINode>(i) || isa<FreezeInst>(i)) {
      candidate = true;
    } else if (auto* call = dyn_cast<IntrinsicInst>(&i)) {
      candidate = call->doesNotAccessMemory() && isSafeToSpeculativelyExecute(call);
    }
    if (candidate && !i.mayHaveSideEffects()) u.insert(&i);
  }
  std::set<BasicBlock*>& decided = r.decided;
  for (bool changed = true; changed;) {
    changed = false;
    std::set<BasicBlock*> joins;  // where phis are refused
    decided.clear();
    for (BasicBlock& bb : f) {
      Instruction* t = bb.getTerminator();
      if (!t || t->getNumSuccessors() < 2) continue;
      Value* cond = nullptr;
      if (auto* br = dyn_cast<BranchInst>(t)) cond = br->getCondition();
      else if (auto* sw = dyn_cast<SwitchInst>(t)) cond = sw->getCondition();
      if (cond && r.uniform(cond)) continue;
      DomTreeNode* node = pdt.getNode(&bb);
      BasicBlock* meet = node && node->getIDom() ? node->getIDom()->getBlock() : nullptr;
      if (meet) joins.insert(meet);
      std::vector<BasicBlock*> work(succ_begin(&bb), succ_end(&bb));
      std::set<BasicBlock*> seen;
      while (!work.empty()) {
        BasicBlock* at = work.back();
        work.pop_back();
        if (at == meet || !seen.insert(at).second) continue;
        joins.insert(at);
        decided.insert(at);
        for (BasicBlock* s : successors(at)) work.push_back(s);
      }
    }
    for (bool again = true; again;) {
      again = false;
      for (auto it = u.begin(); it != u.end();) {
        auto* i = cast<Instruction>(*it);
        bool ok = !(isa<PHINode>(i) && joins.count(i->getParent()));
        for (Value* op : i->operands())
          if (ok && !isa<BasicBlock>(op) && !r.uniform(op)) ok = false;
        if (ok) {
          ++it;
        } else {
          it = u.erase(it);
          again = changed = true;
        }
      }
    }
  }
  return r;
}

// The values that can share one slot for the whole group, found in the
// kernel before its barriers become steps (a barrier is then a plain call):
// the uniform values defined outside the code divergent branches decide,
// and none when a barrier is in such code (work-items could then meet at it
// having run different parts of the kernel).
std::set<Value*> shareable_values(Function& f, Argument* ctx, Function* barrier) {
  const Uniformity u = uniformity(f, ctx);
  std::set<Value*> shareable;
  for (Instruction& i : instructions(f))
    if (auto* call = dyn_cast<CallBase>(&i))
      if (callee_of(call) == barrier && u.decided.count(i.getParent())) return shareable;
  for (Value* v : u.values)
    if (!u.decided.count(cast<Instruction>(v)->getParent())) shareable.insert(v);
  return shareable;
}

// A slot of a uniform value: besides the work-items' copies at frame offset
// `frame` (`size` bytes each), the group's own copy at offset `group` of the
// group's copies.
struct SharedSlot {
  std::uint64_t frame, size, group;
};

// A slot of an integer type that takes more bits in memory than it has (the
// i1 of a flag a branch leaves, which a barrier separates from its use)
// becomes one of its whole bytes: the vectoriser takes accesses of such
// types for scattered ones, and would load and store the work-items' copies
// one at a time. Returns the slot to use (a itself when it is kept).
AllocaInst* widen_slot(AllocaInst* a, const DataLayout& dl) {
  auto* t = dyn_cast<IntegerType>(a->getAllocatedType());
  if (!t || dl.getTypeSizeInBits(t) == dl.getTypeAllocSizeInBits(t)) return a;
  for (User* u : a->users()) {
    if (auto* l = dyn_cast<LoadInst>(u); l && l->isSimple()) continue;
    if (auto* s = dyn_cast<StoreInst>(u); s && s->isSimple() && s->getPointerOperand() == a) continue;
    return a;
  }
  auto* wide = IntegerType::get(t->getContext(), unsigned(dl.getTypeAllocSizeInBits(t)));
  auto* w = new AllocaInst(wide, a->getType()->getAddressSpace(), a->getArraySize(), a->getAlign(), a->getName(), a);
  std::vector<User*> users(a->user_begin(), a->user_end());
  for (User* u : users) {
    if (auto* l = dyn_cast<LoadInst>(u)) {
      auto* load = new LoadInst(wide, w, l->getName(), false, l->getAlign(), l);
      l->replaceAllUsesWith(new TruncInst(load, t, "", l));
      l->eraseFromParent();
    } else {
      auto* s = cast<StoreInst>(u);
      new StoreInst(new ZExtInst(s->getValueOperand(), wide, "", s), w, false, s->getAlign(), s);
      s->eraseFromParent();
    }
  }
  a->eraseFromParent();
  return w;
}

// The loads, stores and memsets that reach the private variable p only
// through casts and GEPs; false if its address goes anywhere else (a phi,
// a select, a call, a memory copy, memory), from where an access may reach
// another variable too.
bool slot_accesses(Value* p, std::vector<Instruction*>& out) {
  for (User* u : p->users()) {
    auto* i = cast<Instruction>(u);
    if (isa<LoadInst>(i) || isa<MemSetInst>(i)) {
      out.push_back(i);
    } else if (auto* s = dyn_cast<StoreInst>(i)) {
      if (s->getValueOperand() == p) return false;
      out.push_back(s);
    } else if (isa<GetElementPtrInst>(i) || isa<BitCastInst>(i) || isa<AddrSpaceCastInst>(i)) {
      if (!slot_accesses(i, out)) return false;
    } else if (auto* ii = dyn_cast<IntrinsicInst>(i); !ii || !ii->isLifetimeStartOrEnd()) {
      return false;
    }
  }
  return true;
}

// Tells alias analysis that accesses of different frame slots never
// overlap, and that accesses of global, constant and local memory reach no
// slot. The slots lie at offsets scaled by the group's size, which the
// optimiser does not know, and a volatile private variable makes the frames
// look captured, so without this every slot may overlap every other and
// every pointer the kernel loads: a value a loop carries in a slot (an
// accumulator kept across the barriers of an outer loop) is then loaded and
// stored at each iteration instead of staying in a register. Slot k gets
// one scope in each of log2(slots) domains, after the bits of k, and is
// noalias with the other scope of each: two slots differ in a bit, so in
// that domain each is noalias with the other. Accesses of other memory are
// noalias with both scopes of the first domain.
void separate_slots(Function& step, const std::vector<std::vector<Instruction*>>& accesses) {
  LLVMContext& c = step.getContext();
  std::size_t bits = 1;
  while ((std::size_t(1) << bits) < accesses.size()) ++bits;
  MDBuilder md(c);
  std::vector<std::array<MDNode*, 2>> scopes;
  for (std::size_t d = 0; d < bits; ++d) {
    MDNode* domain = md.createAnonymousAliasScopeDomain("emu.frame." + std::to_string(d));
    scopes.push_back({md.createAnonymousAliasScope(domain), md.createAnonymousAliasScope(domain)});
  }
  auto add = [](Instruction* i, unsigned kind, MDNode* list) {
    i->setMetadata(kind, MDNode::concatenate(i->getMetadata(kind), list));
  };
  for (std::size_t k = 0; k < accesses.size(); ++k) {
    std::vector<Metadata*> own, others;
    for (std::size_t d = 0; d < bits; ++d) {
      own.push_back(scopes[d][(k >> d) & 1]);
      others.push_back(scopes[d][1 - ((k >> d) & 1)]);
    }
    MDNode* scope = MDNode::get(c, own);
    MDNode* noalias = MDNode::get(c, others);
    for (Instruction* i : accesses[k]) {
      add(i, LLVMContext::MD_alias_scope, scope);
      add(i, LLVMContext::MD_noalias, noalias);
    }
  }
  // Private memory is address space 0; the frames are private memory.
  MDNode* no_slot = MDNode::get(c, {scopes[0][0], scopes[0][1]});
  for (Instruction& i : instructions(step))
    if (Value* at = getLoadStorePointerOperand(&i))
      if (at->getType()->getPointerAddressSpace() != 0) add(&i, LLVMContext::MD_noalias, no_slot);
}

// A slot for the value i, which a barrier separates from some of its uses:
// i is stored to it where it is defined, and only the uses it does not
// dominate read it back (DemoteRegToStack would load it for every use).
// The others keep the value itself, so that what a loop between two
// barriers carries (an accumulator the work-item keeps across an outer
// loop's barriers) stays in registers instead of going through the frame
// at each iteration.
AllocaInst* demote_far_uses(Instruction& i, const DominatorTree& dt, Instruction* alloca_at) {
  std::vector<Use*> far;
  for (Use& u : i.uses())
    if (!dt.dominates(&i, u)) far.push_back(&u);
  if (far.empty()) return nullptr;
  auto* slot = new AllocaInst(i.getType(), i.getModule()->getDataLayout().getAllocaAddrSpace(), nullptr,
                              i.getName() + ".reg2mem", alloca_at);
  std::map<BasicBlock*, LoadInst*> at_end;  // one load per incoming block of phis
  for (Use* u : far) {
    auto* user = cast<Instruction>(u->getUser());
    if (auto* phi = dyn_cast<PHINode>(user)) {
      BasicBlock* from = phi->getIncomingBlock(*u);
      LoadInst*& load = at_end[from];
      if (!load) load = new LoadInst(i.getType(), slot, i.getName() + ".reload", from->getTerminator());
      u->set(load);
    } else {
      u->set(new LoadInst(i.getType(), slot, i.getName() + ".reload", user));
    }
  }
  new StoreInst(&i, slot, &*std::next(i.getIterator()));
  return slot;
}

// The rewrite of a kernel into its step function (make_step below), one
// method a step, in the order make() runs them.
struct StepRewrite {
  StepRewrite(Module& m, Function* kernel, Function* barrier)
      : m(m), c(m.getContext()), dl(m.getDataLayout()), kernel(kernel), barrier(barrier) {}

  Function* make() {
    if (!clone_kernel()) return nullptr;
    bool fits = split_at_barriers();
    if (fits) {
      recompute_across_barriers(*step, ctx);
      demote_across_barriers();
      widen_flag_slots();
      copy_uniform_slots();
      fits = lay_out_frames();
    }
    if (!fits) {
      step->eraseFromParent();
      return nullptr;
    }
    load_uniform_copies();
    return step;
  }

  // The kernel's body, everything it calls inlined, in a function of the
  // step's signature; the values that may share one slot for the group.
  // False when a call cannot be inlined.
  bool clone_kernel() {
    ValueToValueMapTy map;
    Function* copy = CloneFunction(kernel, map);
    if (!inline_all(*copy)) {
      copy->eraseFromParent();
      return false;
    }
    std::vector<Type*> params(copy->getFunctionType()->param_begin(), copy->getFunctionType()->param_end());
    params.push_back(Type::getInt8PtrTy(c));
    params.push_back(Type::getInt8PtrTy(c));
    params.push_back(Type::getInt64Ty(c));
    params.push_back(Type::getInt64Ty(c));
    params.push_back(Type::getInt32Ty(c));
    params.push_back(Type::getInt1Ty(c));
    auto* type = FunctionType::get(Type::getInt32Ty(c), params, false);
    step = Function::Create(type, GlobalValue::InternalLinkage, "emu.step." + kernel->getName(), &m);
    step->addFnAttr(Attribute::NoUnwind);
    step->addFnAttr(Attribute::AlwaysInline);
    step->getBasicBlockList().splice(step->begin(), copy->getBasicBlockList());
    for (unsigned i = 0; i < copy->arg_size(); ++i) {
      copy->getArg(i)->replaceAllUsesWith(step->getArg(i));
      for (Attribute::AttrKind kind : {Attribute::NoAlias, Attribute::NoCapture, Attribute::ReadOnly})
        if (kernel->getArg(i)->hasAttribute(kind)) step->addParamAttr(i, kind);
    }
    copy->eraseFromParent();
    ctx = step->getArg(step->arg_size() - 7);
    frames = step->getArg(step->arg_size() - 6);
    group_copies = step->getArg(step->arg_size() - 5);
    count = step->getArg(step->arg_size() - 4);
    lin = step->getArg(step->arg_size() - 3);
    state = step->getArg(step->arg_size() - 2);
    in_uniform_pass = step->getArg(step->arg_size() - 1);
    uniform = shareable_values(*step, ctx, barrier);
    return true;
  }

  // Each barrier ends a step, returning its number (the kernel's end
  // returns kDone); the dispatch block at the start resumes after the
  // barrier `state` names. False when an alloca has a size not known at
  // build time.
  bool split_at_barriers() {
    std::vector<CallBase*> barriers;
    for (Instruction& i : instructions(*step))
      if (auto* call = dyn_cast<CallBase>(&i))
        if (callee_of(call) == barrier) barriers.push_back(call);
    barrier_count = barriers.size();
    for (Instruction& i : instructions(*step))
      if (auto* a = dyn_cast<AllocaInst>(&i)) {
        if (!a->isStaticAlloca()) return false;
        allocas.push_back(a);
      }
    std::vector<BasicBlock*> resume;
    for (CallBase* call : barriers) {
      BasicBlock* b = call->getParent();
      BasicBlock* after = b->splitBasicBlock(call->getNextNode(), "resume");
      b->getTerminator()->eraseFromParent();
      ReturnInst::Create(c, ConstantInt::get(Type::getInt32Ty(c), resume.size() + 1), b);
      call->eraseFromParent();
      resume.push_back(after);
      continues[b] = after;
    }
    std::vector<ReturnInst*> returns;
    for (Instruction& i : instructions(*step))
      if (auto* r = dyn_cast<ReturnInst>(&i))
        if (!r->getReturnValue()) returns.push_back(r);
    for (ReturnInst* r : returns) {
      ReturnInst::Create(c, ConstantInt::get(Type::getInt32Ty(c), kDone), r);
      r->eraseFromParent();
    }
    BasicBlock* start = &step->getEntryBlock();
    entry = BasicBlock::Create(c, "dispatch", step, start);
    SwitchInst* sw = SwitchInst::Create(state, start, resume.size(), entry);
    for (std::size_t k = 0; k < resume.size(); ++k)
      sw->addCase(ConstantInt::get(Type::getInt32Ty(c), k + 1), resume[k]);
    // The variables where every step starts, so that their addresses
    // dominate every use (recompute_across_barriers).
    for (AllocaInst* a : allocas) a->moveBefore(sw);
    return true;
  }

  // Values a barrier separates from a use go to the frame. A demoted phi
  // leaves a load of its slot in its place; a use that load does not
  // dominate reads the slot again itself where the slot cannot have changed
  // on the way: the slot is written at the end of each block that leads to
  // the phi's block, so the use must not be reachable from one of those
  // (across barriers too) without passing the phi's block. Other uses get a
  // slot of their own, holding the load.
  void demote_across_barriers() {
    auto successors = [&](BasicBlock* bb) {
      std::vector<BasicBlock*> next(succ_begin(bb), succ_end(bb));
      auto it = continues.find(bb);
      if (it != continues.end()) next.push_back(it->second);
      return next;
    };
    for (bool again = true; again;) {
      DominatorTree dt(*step);
      std::vector<Instruction*> demote;
      for (Instruction& i : instructions(*step)) {
        if (isa<AllocaInst>(i) || i.getType()->isVoidTy()) continue;
        for (Use& u : i.uses())
          if (!dt.dominates(&i, u)) {
            demote.push_back(&i);
            break;
          }
      }
      for (Instruction* i : demote) {
        auto* phi = dyn_cast<PHINode>(i);
        if (!phi) {
          const bool is_uniform = uniform.count(i) != 0;
          if (AllocaInst* a = demote_far_uses(*i, dt, &*entry->getFirstInsertionPt())) {
            allocas.push_back(a);
            if (is_uniform) uniform_slots.insert(a);
          }
          continue;
        }
        BasicBlock* block = phi->getParent();
        std::set<BasicBlock*> writers(pred_begin(block), pred_end(block));
        std::set<BasicBlock*> after_write;
        std::vector<BasicBlock*> work;
        for (BasicBlock* w : writers)
          for (BasicBlock* s : successors(w)) work.push_back(s);
        while (!work.empty()) {
          BasicBlock* bb = work.back();
          work.pop_back();
          if (bb == block || !after_write.insert(bb).second) continue;
          for (BasicBlock* s : successors(bb)) work.push_back(s);
        }
        const bool is_uniform = uniform.count(phi) != 0;
        AllocaInst* a = DemotePHIToStack(phi, &*entry->getFirstInsertionPt());
        if (!a) continue;
        allocas.push_back(a);
        if (is_uniform) uniform_slots.insert(a);
        LoadInst* load = nullptr;
        for (User* u : a->users())
          if (auto* l = dyn_cast<LoadInst>(u))
            if (l->getParent() == block) load = l;
        if (!load) continue;
        std::vector<std::pair<Use*, Instruction*>> far;
        for (Use& u : load->uses()) {
          if (dt.dominates(load, u)) continue;
          auto* where = cast<Instruction>(u.getUser());
          bool at_end = false;
          if (auto* user_phi = dyn_cast<PHINode>(where)) {
            where = user_phi->getIncomingBlock(u)->getTerminator();
            at_end = true;
          }
          BasicBlock* at = where->getParent();
          if (after_write.count(at) || (at_end && writers.count(at))) continue;
          far.push_back({&u, where});
        }
        for (auto& [u, where] : far)
          u->set(new LoadInst(load->getType(), a, load->getName(), false, a->getAlign(), where));
      }
      again = !demote.empty();
    }
  }

  // Slots of flags as bytes (widen_slot).
  void widen_flag_slots() {
    for (AllocaInst*& a : allocas) {
      AllocaInst* w = widen_slot(a, dl);
      if (w != a && uniform_slots.erase(a)) uniform_slots.insert(w);
      a = w;
    }
  }

  // The steps' local copies of the uniform slots, stored to the work-item's
  // slots on the way out (in one block, where the optimiser need not merge
  // the stores, which would lose their loop's parallel marks).
  void copy_uniform_slots() {
    ReturnInst* leave = nullptr;
    for (AllocaInst* a : allocas) {
      if (!uniform_slots.count(a)) continue;
      if (!leave) {
        std::vector<ReturnInst*> exits;
        for (Instruction& i : instructions(*step))
          if (auto* r = dyn_cast<ReturnInst>(&i)) exits.push_back(r);
        BasicBlock* out = BasicBlock::Create(c, "leave", step);
        PHINode* result = PHINode::Create(Type::getInt32Ty(c), exits.size(), "", out);
        leave = ReturnInst::Create(c, result, out);
        for (ReturnInst* r : exits) {
          result->addIncoming(r->getReturnValue(), r->getParent());
          BranchInst::Create(out, r);
          r->eraseFromParent();
        }
      }
      auto* w = new AllocaInst(a->getAllocatedType(), a->getType()->getAddressSpace(), a->getArraySize(), a->getAlign(),
                               a->getName() + ".step", &*entry->getFirstInsertionPt());
      a->replaceAllUsesWith(w);
      new StoreInst(new LoadInst(w->getAllocatedType(), w, "", leave), a, false, a->getAlign(), leave);
      copies.push_back({a, w});
    }
  }

  // Every private variable is a slot of the frame. False when the frame
  // grows past kMaxFrame.
  bool lay_out_frames() {
    frame_size = 0;
    // After the variables, which go away as they become slots.
    Instruction* after_allocas = &*entry->getFirstInsertionPt();
    while (isa<AllocaInst>(after_allocas)) after_allocas = after_allocas->getNextNode();
    IRBuilder<> b(after_allocas);
    std::vector<std::vector<Instruction*>> accesses;
    for (AllocaInst* a : allocas) {
      std::vector<Instruction*> own;
      if (slot_accesses(a, own)) accesses.push_back(std::move(own));
      const std::uint64_t elements = cast<ConstantInt>(a->getArraySize())->getZExtValue();
      const std::uint64_t align = std::max<std::uint64_t>(a->getAlign().value(), 1);
      // Each work-item's copy keeps the slot's alignment.
      const std::uint64_t size = (dl.getTypeAllocSize(a->getAllocatedType()) * elements + align - 1) / align * align;
      if (align > 64) frame_size = kMaxFrame + 1;  // the frames start 64-byte aligned
      frame_size = (frame_size + align - 1) / align * align;
      Value* at = b.CreateAdd(b.CreateMul(count, b.getInt64(frame_size)), b.CreateMul(lin, b.getInt64(size)));
      Value* slot = b.CreateInBoundsGEP(b.getInt8Ty(), frames, at);
      slot = b.CreatePointerBitCastOrAddrSpaceCast(slot, a->getType());
      slots[a] = {slot, SharedSlot{frame_size, size, 0}};
      frame_size += size;
      std::vector<Instruction*> lifetimes;
      for (User* u : a->users())
        if (auto* ii = dyn_cast<IntrinsicInst>(u))
          if (ii->isLifetimeStartOrEnd()) lifetimes.push_back(ii);
      for (Instruction* l : lifetimes) l->eraseFromParent();
      // Lifetime markers through casts of the alloca.
      std::vector<Instruction*> cast_lifetimes;
      for (User* u : a->users())
        if (auto* bc = dyn_cast<BitCastInst>(u))
          for (User* v : bc->users())
            if (auto* ii = dyn_cast<IntrinsicInst>(v))
              if (ii->isLifetimeStartOrEnd()) cast_lifetimes.push_back(ii);
      for (Instruction* l : cast_lifetimes) l->eraseFromParent();
      a->replaceAllUsesWith(slot);
      a->eraseFromParent();
    }
    separate_slots(*step, accesses);
    frame_size = (frame_size + 63) / 64 * 64;
    return frame_size <= kMaxFrame;
  }

  // On entry, the local copies of uniform slots take the group's copy in a
  // uniform pass, the work-item's own slot otherwise.
  void load_uniform_copies() {
    IRBuilder<> e(entry->getTerminator());
    std::uint64_t group_size = 0;
    for (auto& [a, w] : copies) {
      auto& [slot, where] = slots.at(a);
      const std::uint64_t align = std::max<std::uint64_t>(w->getAlign().value(), 1);
      group_size = (group_size + align - 1) / align * align;
      where.group = group_size;
      group_size += where.size;
      Value* group = e.CreatePointerBitCastOrAddrSpaceCast(
          e.CreateConstInBoundsGEP1_64(e.getInt8Ty(), group_copies, where.group), slot->getType());
      Value* from = e.CreateSelect(in_uniform_pass, group, slot);
      e.CreateStore(e.CreateAlignedLoad(w->getAllocatedType(), from, w->getAlign()), w);
      shared.push_back(where);
    }
  }

  Module& m;
  LLVMContext& c;
  const DataLayout& dl;
  Function* kernel;
  Function* barrier;
  Function* step = nullptr;
  // The step's parameters after the kernel's own.
  Argument *ctx = nullptr, *frames = nullptr, *group_copies = nullptr, *count = nullptr, *lin = nullptr,
           *state = nullptr, *in_uniform_pass = nullptr;
  std::set<Value*> uniform;                      // shareable_values
  BasicBlock* entry = nullptr;                   // the dispatch block
  std::map<BasicBlock*, BasicBlock*> continues;  // block ending at a barrier -> where the work-item goes on
  std::vector<AllocaInst*> allocas;              // the frame's slots to be
  std::set<AllocaInst*> uniform_slots;
  std::vector<std::pair<AllocaInst*, AllocaInst*>> copies;  // slot, local copy
  std::map<AllocaInst*, std::pair<Value*, SharedSlot>> slots;
  // Results.
  std::uint64_t frame_size = 0;
  std::size_t barrier_count = 0;
  std::vector<SharedSlot> shared;
};

// The step function of `kernel`, or null when the kernel does not fit:
//   i32 step(args..., ctx, i8* frames, i8* group, i64 n, i64 lin, i32 state, i1 uniform)
// Frames are laid out slot by slot (structure of arrays): slot k of
// work-item lin is at frames + offset_k * n + lin * size_k, so that the
// work-items' copies of a slot are contiguous and the group loop's accesses
// to them are vector loads and stores.
//
// A uniform value that a barrier separates from a use (such as the stride
// of a reduction, which a loop carries across its barrier) has, besides its
// per-item slot, one copy for the group (`shared`, at `group`), which the
// uniform passes read, so that it stays scalar. The step works on a
// local copy of the value: on entry it takes the group's copy (`uniform`
// true) or its own slot, and every return stores it to its own slot. The
// group's copy changes only between passes, from work-item 0's slot, so no
// work-item sees another's write during a pass. When a uniform pass ends
// with all work-items at the same barrier, they all wrote the same value
// (the value is uniform, and its writes happen outside the code that
// divergent branches decide) or none wrote, which keeps every work-item's
// slot equal to the group's copy at the start of each uniform pass; a split
// pass leaves correct per-item slots for the generic passes, which read only
// those.
Function* make_step(Module& m, Function* kernel, Function* barrier, std::uint64_t& frame_size,
                    std::size_t& barrier_count, std::vector<SharedSlot>& shared) {
  StepRewrite r(m, kernel, barrier);
  Function* step = r.make();
  frame_size = r.frame_size;
  barrier_count = r.barrier_count;
  shared = std::move(r.shared);
  return step;
}

}  // namespace

void load_arguments(IRBuilderBase& b, Value* argv, Function* kernel, const exec::KernelInfo& info,
                    std::vector<Value*>& args) {
  Type* i8p = b.getInt8PtrTy();
  for (unsigned i = 0; i + 1 < kernel->arg_size(); ++i) {
    Argument* param = kernel->getArg(i);
    Value* slot = b.CreateLoad(i8p, b.CreateConstInBoundsGEP1_64(i8p, argv, i));
    Type* t = param->getType();
    if (param->hasByValAttr())
      args.push_back(b.CreateBitCast(slot, t));
    else
      args.push_back(b.CreateAlignedLoad(t, b.CreateBitCast(slot, t->getPointerTo()), Align(info.args[i].align)));
  }
}

Value* load_group_entry(IRBuilderBase& b, Function* g, Function* kernel, const exec::KernelInfo& info,
                        std::vector<Value*>& args) {
  StructType* ctx_type = exec::context_type(b.getContext());
  Value* ctx = b.CreateAlloca(ctx_type);
  const DataLayout& dl = g->getParent()->getDataLayout();
  b.CreateMemCpy(ctx, MaybeAlign(8), g->getArg(0), MaybeAlign(8), dl.getTypeAllocSize(ctx_type));
  load_arguments(b, g->getArg(1), kernel, info, args);
  return ctx;
}

namespace {

// The work-group function of passes over the work-items between the calls
// of `barrier` in kernel. Implicit barriers (make_loop_group_function) need
// the uniform passes: without them the kernel is better off in the plain
// item loop, and null is returned.
// The rewrite of make_passes, one method a part of the work-group
// function, in the order make() builds them.
struct PassesRewrite {
  PassesRewrite(Module& m, Function* kernel, const exec::KernelInfo& info, Function* barrier, bool implicit)
      : m(m), c(m.getContext()), kernel(kernel), info(info), barrier(barrier), implicit(implicit), b(c) {}

  Function* make() {
    step = make_step(m, kernel, barrier, frame_size, barrier_count, shared);
    if (!step) return nullptr;
    if (!size_passes()) {
      step->eraseFromParent();
      return nullptr;
    }
    create_group();
    open_group();
    pass = BasicBlock::Create(c, "pass", g);
    exit = BasicBlock::Create(c, "exit", g);
    if (uniform_passes) {
      run_uniform_passes();
    } else {
      b.CreateMemSet(buffer, b.getInt8(0), b.CreateMul(n, b.getInt64(4)), MaybeAlign(64));
      b.CreateBr(pass);
    }
    run_generic_passes();
    inline_steps();
    return g;
  }

  // Whether the uniform passes are made, and false when the kernel needs
  // them (implicit barriers) and they would make too much code.
  bool size_passes() {
    // Uniform passes inline the step once per barrier; a kernel where that
    // would make too much code gets only the generic pass.
    std::size_t step_size = 0;
    for (BasicBlock& bb : *step) step_size += bb.size();
    const std::size_t code = (barrier_count + 1) * step_size;
    uniform_passes = code <= kMaxUniformCode;
    return !implicit || code <= kMaxLoopCode;
  }

  // The work-group function and the runtime functions it calls.
  void create_group() {
    ctx_type = exec::context_type(c);
    i8p = Type::getInt8PtrTy(c);
    i64 = Type::getInt64Ty(c);
    i32 = Type::getInt32Ty(c);
    g = Function::Create(exec::group_function_type(c), GlobalValue::ExternalLinkage, exec::kGroupPrefix + info.name,
                         &m);
    g->addFnAttr(Attribute::NoUnwind);
    // Each work-item's private memory (private_size.cpp measures it).
    g->addFnAttr("emu-frame-size", std::to_string(frame_size));
    frames_fn =
        cast<Function>(m.getOrInsertFunction("emu_step_frames", FunctionType::get(i8p, {i64}, false)).getCallee());
    frames_fn->addFnAttr(Attribute::NoUnwind);
    // The thread's own buffer: no pointer the kernel holds reaches it.
    frames_fn->addRetAttr(Attribute::NoAlias);
    diverge_fn = cast<Function>(
        m.getOrInsertFunction("emu_step_divergence",
                              FunctionType::get(Type::getVoidTy(c), {ctx_type->getPointerTo(), i8p, i64}, false))
            .getCallee());
    diverge_fn->addFnAttr(Attribute::NoUnwind);
    // It only reads the states: the frames' buffer does not escape.
    diverge_fn->addParamAttr(1, Attribute::NoCapture);
    diverge_fn->addParamAttr(1, Attribute::ReadOnly);
    if (m.getFunction("emu_check_access")) {
      pass_fn =
          cast<Function>(m.getOrInsertFunction("emu_check_pass",
                                               FunctionType::get(Type::getVoidTy(c), {ctx_type->getPointerTo()}, false))
                             .getCallee());
      pass_fn->addFnAttr(Attribute::NoUnwind);
    }
  }

  // The entry: the context copy, the arguments, the group's sizes and the
  // buffer of states and frames (the group ends at once without one).
  void open_group() {
    entry = BasicBlock::Create(c, "entry", g);
    b.SetInsertPoint(entry);
    ctx = load_group_entry(b, g, kernel, info, args);
    args.push_back(ctx);
    // The runtime's calls get the caller's context (the same but for local_id,
    // which they do not read), so that the copy does not escape and becomes
    // registers.
    in = g->getArg(0);
    // The local sizes are at most kMaxLocalSize (the launch checks them);
    // saying so, in the copy the kernel reads too, lets the optimiser prove
    // that 32-bit work-item indices do not wrap, so that accesses indexed by
    // them are contiguous.
    for (unsigned d = 0; d < 3; ++d) {
      Value* at = field(exec::kLocalSize, d);
      Value* size = b.CreateLoad(i64, at);
      size = b.CreateSelect(b.CreateICmpULT(size, b.getInt64(kMaxLocalSize)), size, b.getInt64(kMaxLocalSize));
      b.CreateStore(size, at);
      sizes[d] = size;
    }
    n = b.CreateMul(b.CreateMul(sizes[0], sizes[1]), sizes[2]);
    // The buffer: one state word per work-item, then the frames.
    states_bytes = b.CreateAnd(b.CreateAdd(b.CreateMul(n, b.getInt64(4)), b.getInt64(63)), b.getInt64(~63ull));
    buffer = b.CreateCall(frames_fn, {b.CreateAdd(states_bytes, b.CreateMul(n, b.getInt64(frame_size)))});
    // The group's copies of uniform slots, on the stack: no store to the frames
    // can reach them, so the pass loops load them once.
    group_copies = ConstantPointerNull::get(cast<PointerType>(i8p));
    if (!shared.empty()) {
      std::uint64_t shared_bytes = 0;
      for (const SharedSlot& s : shared) shared_bytes = std::max(shared_bytes, s.group + s.size);
      auto* copies = cast<AllocaInst>(local(ArrayType::get(b.getInt8Ty(), shared_bytes)));
      copies->setAlignment(Align(64));  // as the frames, whose slots they copy
      group_copies = b.CreateBitCast(copies, i8p);
      b.CreateMemSet(group_copies, b.getInt8(0), shared_bytes, MaybeAlign(64));
    }
    BasicBlock* go = BasicBlock::Create(c, "go", g);
    BasicBlock* none = BasicBlock::Create(c, "none", g);
    b.CreateCondBr(b.CreateIsNull(buffer), none, go);
    b.SetInsertPoint(none);
    b.CreateRetVoid();
    b.SetInsertPoint(go);
    states = b.CreateBitCast(buffer, i32->getPointerTo());
    frames = b.CreateInBoundsGEP(b.getInt8Ty(), buffer, states_bytes);
    ids_ctx = ctx;
  }

  Value* field(unsigned f, unsigned d) {
    return b.CreateInBoundsGEP(ctx_type, ctx, {b.getInt64(0), b.getInt32(f), b.getInt64(d)});
  }

  // Locals of the pass loops, which the optimiser turns into registers.
  Value* local(Type* t) {
    IRBuilder<> e(&*entry->getFirstInsertionPt());
    return e.CreateAlloca(t);
  }

  // One loop over the group's work-items (dimension 0 innermost, local_id
  // set for each), from the current block; body(lin) emits at b. Leaves b
  // after the loop.
  template <typename Body>
  void items(const std::string& name, MDNode* parallel, Body body) {
    BasicBlock* headers[3];
    PHINode* ids[3];
    BasicBlock* pre = b.GetInsertBlock();
    for (int d = 2; d >= 0; --d) {
      BasicBlock* header = BasicBlock::Create(c, name + std::to_string(d), g);
      b.CreateBr(header);
      b.SetInsertPoint(header);
      ids[d] = b.CreatePHI(i64, 2);
      ids[d]->addIncoming(b.getInt64(0), pre);
      // The id through 16 bits (it is below kMaxLocalSize), so that the
      // optimiser knows that it and small sums of it fit in 32 bits.
      b.CreateStore(b.CreateZExt(b.CreateTrunc(ids[d], b.getInt16Ty()), i64),
                    b.CreateInBoundsGEP(ctx_type, ids_ctx, {b.getInt64(0), b.getInt32(exec::kLocalId), b.getInt64(d)}));
      headers[d] = header;
      pre = header;
    }
    // linear = (z * ly + y) * lx + x
    body(b.CreateAdd(b.CreateMul(b.CreateAdd(b.CreateMul(ids[2], sizes[1]), ids[1]), sizes[0]), ids[0]));
    BasicBlock* current = b.GetInsertBlock();
    for (int d = 0; d < 3; ++d) {
      Value* next = b.CreateAdd(ids[d], b.getInt64(1));
      ids[d]->addIncoming(next, current);
      BasicBlock* out = BasicBlock::Create(c, name + (d < 2 ? "_latch" + std::to_string(d + 1) : "_end"), g);
      BranchInst* latch = b.CreateCondBr(b.CreateICmpULT(next, sizes[d]), headers[d], out);
      if (d == 0 && parallel) {
        MDNode* p = MDNode::get(c, {MDString::get(c, "llvm.loop.parallel_accesses"), parallel});
        // One vector at a time: rows of work-items are often short (16 in
        // a 16x16 group), shorter than several interleaved vectors, which
        // would leave them to the scalar remainder.
        MDNode* once =
            MDNode::get(c, {MDString::get(c, "llvm.loop.interleave.count"), ConstantAsMetadata::get(b.getInt32(1))});
        std::vector<Metadata*> marks{nullptr, p, once};
        // Loops as passes: unrolled, their code takes twice as long to
        // generate, for no gain in speed.
        if (implicit) marks.push_back(MDNode::get(c, {MDString::get(c, "llvm.loop.unroll.disable")}));
        MDNode* loop = MDNode::getDistinct(c, marks);
        loop->replaceOperandWith(0, loop);
        latch->setMetadata(LLVMContext::MD_loop, loop);
      }
      b.SetInsertPoint(out);
      current = out;
    }
  }

  // A call of the step for work-item `lin` from `state`.
  CallBase* run_step(Value* lin, Value* state, bool in_uniform_pass) {
    std::vector<Value*> step_args = args;
    step_args.back() = ids_ctx;
    step_args.push_back(frames);
    step_args.push_back(group_copies);
    step_args.push_back(n);
    step_args.push_back(lin);
    step_args.push_back(state);
    step_args.push_back(b.getInt1(in_uniform_pass));
    steps.push_back(b.CreateCall(step, step_args));
    return steps.back();
  }

  void run_uniform_passes() {
    BasicBlock* generic = BasicBlock::Create(c, "generic", g);
    // Uniform passes: every work-item at the same point, so the pass is a
    // loop of the straight code from that point to the next barrier. The
    // OR and the AND of the results (vector reductions) are equal when all
    // are, and then the next pass is uniform too; if not, the group goes on
    // in generic passes. Unchecked, the loop is marked parallel: work-items
    // share memory between barriers only through atomics, anything else is
    // a race, so no iteration depends on another. (The checks keep the
    // work-items' order, so checked loops are not marked.)
    const bool checked = pass_fn != nullptr;
    Value* point_slot = local(i32);
    Value* or_slot = local(i32);
    Value* and_slot = local(i32);
    b.CreateStore(b.getInt32(0), point_slot);
    BasicBlock* uniform = BasicBlock::Create(c, "uniform", g);
    BasicBlock* passed = BasicBlock::Create(c, "uniform_passed", g);
    b.CreateBr(uniform);
    b.SetInsertPoint(uniform);
    b.CreateStore(b.getInt32(0), or_slot);
    b.CreateStore(b.getInt32(~0u), and_slot);
    SwitchInst* sw = b.CreateSwitch(b.CreateLoad(i32, point_slot), generic, barrier_count + 1);
    for (std::size_t k = 0; k <= barrier_count; ++k) {
      BasicBlock* at = BasicBlock::Create(c, "at" + std::to_string(k), g);
      sw->addCase(b.getInt32(k), at);
      b.SetInsertPoint(at);
      MDNode* group = checked ? nullptr : MDNode::getDistinct(c, {});
      items("at" + std::to_string(k) + "_items", group, [&](Value* lin) {
        std::vector<Instruction*> access;
        Value* r = run_step(lin, b.getInt32(k), true);
        access.push_back(cast<Instruction>(r));
        access.push_back(b.CreateStore(r, b.CreateInBoundsGEP(i32, states, lin)));
        LoadInst* any = b.CreateLoad(i32, or_slot);
        LoadInst* all = b.CreateLoad(i32, and_slot);
        access.push_back(any);
        access.push_back(all);
        access.push_back(b.CreateStore(b.CreateOr(any, r), or_slot));
        access.push_back(b.CreateStore(b.CreateAnd(all, r), and_slot));
        if (group)
          for (Instruction* i : access) i->setMetadata(LLVMContext::MD_access_group, group);
      });
      b.CreateBr(passed);
    }
    b.SetInsertPoint(passed);
    Value* lo = b.CreateLoad(i32, and_slot);
    Value* hi = b.CreateLoad(i32, or_slot);
    BasicBlock* agree = BasicBlock::Create(c, "uniform_agree", g);
    BasicBlock* split = BasicBlock::Create(c, "uniform_split", g);
    b.CreateCondBr(b.CreateICmpEQ(lo, hi), agree, split);
    b.SetInsertPoint(agree);
    // The next pass reads the uniform values from work-item 0.
    for (const SharedSlot& s : shared)
      b.CreateMemCpy(b.CreateConstInBoundsGEP1_64(b.getInt8Ty(), group_copies, s.group), MaybeAlign(1),
                     b.CreateInBoundsGEP(b.getInt8Ty(), frames, b.CreateMul(n, b.getInt64(s.frame))), MaybeAlign(1),
                     s.size);
    if (pass_fn) b.CreateCall(pass_fn, {in});
    b.CreateStore(lo, point_slot);
    b.CreateCondBr(b.CreateICmpEQ(lo, b.getInt32(kDone)), exit, uniform);
    // The work-items disagree: report the first that differs from
    // work-item 0, as a generic pass does, and go on in generic passes.
    b.SetInsertPoint(split);
    Value* state0 = b.CreateLoad(i32, states);
    BasicBlock* scan = BasicBlock::Create(c, "scan", g);
    BasicBlock* found = BasicBlock::Create(c, "found", g);
    b.CreateBr(scan);
    b.SetInsertPoint(scan);
    PHINode* i = b.CreatePHI(i64, 2);
    i->addIncoming(b.getInt64(1), split);
    Value* inext = b.CreateAdd(i, b.getInt64(1));
    i->addIncoming(inext, scan);
    Value* same = b.CreateICmpEQ(b.CreateLoad(i32, b.CreateInBoundsGEP(i32, states, i)), state0);
    b.CreateCondBr(b.CreateAnd(same, b.CreateICmpULT(inext, n)), scan, found);
    b.SetInsertPoint(found);
    b.CreateCall(diverge_fn, {in, b.CreateBitCast(states, i8p), i});
    if (pass_fn) b.CreateCall(pass_fn, {in});
    b.CreateBr(generic);
    // Generic passes are rare (a kernel whose work-items disagree on
    // barriers) and call the step out of line, on a context of their own.
    b.SetInsertPoint(generic);
    ids_ctx = local(ctx_type);
    b.CreateMemCpy(ids_ctx, MaybeAlign(8), ctx, MaybeAlign(8), m.getDataLayout().getTypeAllocSize(ctx_type));
    b.CreateBr(pass);
  }

  // A generic pass: every work-item not done takes a step from its own
  // state; passes follow one another until every work-item has ended.
  void run_generic_passes() {
    b.SetInsertPoint(pass);
    Value* first_slot = local(i32);
    Value* alive_slot = local(b.getInt1Ty());
    Value* split_slot = local(i64);
    b.CreateStore(b.getInt32(kDone), first_slot);
    b.CreateStore(b.getFalse(), alive_slot);
    b.CreateStore(b.getInt64(0), split_slot);
    items("items", nullptr, [&](Value* lin) {
      Value* state_ptr = b.CreateInBoundsGEP(i32, states, lin);
      Value* st = b.CreateLoad(i32, state_ptr);
      BasicBlock* run = BasicBlock::Create(c, "run", g);
      BasicBlock* next = BasicBlock::Create(c, "next", g);
      b.CreateCondBr(b.CreateICmpEQ(st, b.getInt32(kDone)), next, run);
      b.SetInsertPoint(run);
      Value* r = run_step(lin, st, false);
      if (uniform_passes) generic_step = steps.back();
      b.CreateStore(r, state_ptr);
      b.CreateStore(b.getTrue(), alive_slot);
      // The first work-item's result; the first one that differs.
      Value* first = b.CreateLoad(i32, first_slot);
      Value* is_first = b.CreateICmpEQ(lin, b.getInt64(0));
      b.CreateStore(b.CreateSelect(is_first, r, first), first_slot);
      Value* differs = b.CreateAnd(b.CreateNot(is_first), b.CreateICmpNE(r, first));
      Value* split = b.CreateLoad(i64, split_slot);
      b.CreateStore(b.CreateSelect(b.CreateAnd(differs, b.CreateICmpEQ(split, b.getInt64(0))), lin, split), split_slot);
      b.CreateBr(next);
      b.SetInsertPoint(next);
    });
    // After a pass: report a split group (checking mode), go on while any
    // work-item has not ended.
    Value* split_at = b.CreateLoad(i64, split_slot);
    BasicBlock* report = BasicBlock::Create(c, "split", g);
    BasicBlock* again = BasicBlock::Create(c, "again", g);
    b.CreateCondBr(b.CreateICmpNE(split_at, b.getInt64(0)), report, again);
    b.SetInsertPoint(report);
    b.CreateCall(diverge_fn, {in, b.CreateBitCast(states, i8p), split_at});
    b.CreateBr(again);
    b.SetInsertPoint(again);
    if (pass_fn) b.CreateCall(pass_fn, {in});
    b.CreateCondBr(b.CreateLoad(b.getInt1Ty(), alive_slot), pass, exit);
    b.SetInsertPoint(exit);
    b.CreateRetVoid();
  }

  // The steps are inlined here, so that the parallel loops' accesses carry
  // their access group (the inliner adds the call's group to every access
  // it inlines); the generic pass keeps its call, out of line.
  void inline_steps() {
    for (CallBase* call : steps) {
      if (call == generic_step) continue;
      InlineFunctionInfo inline_info;
      InlineFunction(*call, inline_info);
    }
    if (step->use_empty()) {
      step->eraseFromParent();
    } else {
      step->removeFnAttr(Attribute::AlwaysInline);
      step->addFnAttr(Attribute::NoInline);
      step->addFnAttr(Attribute::OptimizeForSize);
      step->addFnAttr(Attribute::MinSize);
    }
  }

  Module& m;
  LLVMContext& c;
  Function* kernel;
  const exec::KernelInfo& info;
  Function* barrier;
  bool implicit;
  IRBuilder<> b;
  // The step (make_step) and what it says of the kernel.
  Function* step = nullptr;
  std::uint64_t frame_size = 0;
  std::size_t barrier_count = 0;
  std::vector<SharedSlot> shared;
  bool uniform_passes = false;
  StructType* ctx_type = nullptr;
  Type *i8p = nullptr, *i64 = nullptr, *i32 = nullptr;
  // The work-group function, and the runtime's (emu_check_pass only in
  // checking mode).
  Function* g = nullptr;
  Function *frames_fn = nullptr, *diverge_fn = nullptr, *pass_fn = nullptr;
  BasicBlock* entry = nullptr;
  std::vector<Value*> args;  // the kernel's, the context last
  Value* ctx = nullptr;      // the group's copy of the context
  Value* in = nullptr;       // the caller's context
  Value* sizes[3] = {};
  Value* n = nullptr;  // work-items of the group
  Value* states_bytes = nullptr;
  Value* buffer = nullptr;
  Value* group_copies = nullptr;
  Value* states = nullptr;
  Value* frames = nullptr;
  Value* ids_ctx = nullptr;  // the context whose local_id the loop sets
  std::vector<CallBase*> steps;
  BasicBlock* pass = nullptr;
  BasicBlock* exit = nullptr;
  CallBase* generic_step = nullptr;
};

Function* make_passes(Module& m, Function* kernel, const exec::KernelInfo& info, Function* barrier, bool implicit) {
  return PassesRewrite(m, kernel, info, barrier, implicit).make();
}

// The difference of a value between neighbouring work-items of dimension 0
// (in bytes for pointers) when it is a constant: whether the passes over a
// loop read and write memory as vectors, a guess for choosing loops (no
// wrapping, no frame layout but that of private variables).
class Strides {
 public:
  Strides(const Uniformity& u, Argument* ctx, const DataLayout& dl) : u_(u), ctx_(ctx), dl_(dl) {
    id_ = dl.getStructLayout(exec::context_type(ctx->getContext()))->getElementOffset(exec::kLocalId);
  }

  std::optional<std::int64_t> of(Value* v, int depth = 0) {
    if (u_.uniform(v)) return 0;
    auto it = known_.find(v);
    if (it != known_.end()) return it->second;
    auto* i = dyn_cast<Instruction>(v);
    if (!i || depth > 32) return std::nullopt;
    known_[v] = std::nullopt;  // cycles through phis
    std::optional<std::int64_t> r = compute(i, depth + 1);
    known_[v] = r;
    return r;
  }

 private:
  std::optional<std::int64_t> compute(Instruction* i, int depth) {
    auto all_zero = [&]() -> std::optional<std::int64_t> {
      for (Value* op : i->operands())
        if (!isa<BasicBlock>(op) && of(op, depth) != std::optional<std::int64_t>(0)) return std::nullopt;
      return 0;
    };
    if (auto* load = dyn_cast<LoadInst>(i)) {
      std::int64_t at = 0;
      if (GetPointerBaseWithConstantOffset(load->getPointerOperand(), at, dl_) != ctx_) return std::nullopt;
      return at == id_ ? 1 : 0;  // local_id[0]; its other fields
    }
    if (auto* a = dyn_cast<AllocaInst>(i)) {  // a frame slot: the work-items' copies side by side
      auto* n = dyn_cast<ConstantInt>(a->getArraySize());
      if (!n) return std::nullopt;
      return std::int64_t(dl_.getTypeAllocSize(a->getAllocatedType()) * n->getZExtValue());
    }
    if (isa<CastInst>(i) || isa<FreezeInst>(i)) return of(i->getOperand(0), depth);
    if (auto* sel = dyn_cast<SelectInst>(i)) {  // the context's fields come through selects on the dimension
      if (auto* c = dyn_cast<ConstantInt>(sel->getCondition()))
        return of(c->isOne() ? sel->getTrueValue() : sel->getFalseValue(), depth);
      std::optional<std::int64_t> a = of(sel->getTrueValue(), depth), b = of(sel->getFalseValue(), depth);
      if (of(sel->getCondition(), depth) == std::optional<std::int64_t>(0) && a == b) return a;
      return std::nullopt;
    }
    if (auto* gep = dyn_cast<GetElementPtrInst>(i)) {
      std::optional<std::int64_t> r = of(gep->getPointerOperand(), depth);
      for (gep_type_iterator t = gep_type_begin(gep); r && t != gep_type_end(gep); ++t) {
        std::optional<std::int64_t> s = of(t.getOperand(), depth);
        if (!s) return std::nullopt;
        if (!t.isStruct()) *r += *s * std::int64_t(dl_.getTypeAllocSize(t.getIndexedType()));
      }
      return r;
    }
    if (auto* op = dyn_cast<BinaryOperator>(i)) {
      std::optional<std::int64_t> a = of(op->getOperand(0), depth), b = of(op->getOperand(1), depth);
      auto* ca = dyn_cast<ConstantInt>(op->getOperand(0));
      auto* cb = dyn_cast<ConstantInt>(op->getOperand(1));
      switch (op->getOpcode()) {
        case Instruction::Add:
          if (a && b) return *a + *b;
          break;
        case Instruction::Sub:
          if (a && b) return *a - *b;
          break;
        case Instruction::Mul:
          if (a && cb && cb->getBitWidth() <= 64) return *a * cb->getSExtValue();
          if (b && ca && ca->getBitWidth() <= 64) return ca->getSExtValue() * *b;
          break;
        case Instruction::Shl:
          if (a && cb && cb->getZExtValue() < 32) return *a * (std::int64_t(1) << cb->getZExtValue());
          break;
        default:
          break;
      }
    }
    return all_zero();
  }

  const Uniformity& u_;
  Argument* ctx_;
  const DataLayout& dl_;
  std::int64_t id_ = 0;
  std::map<Value*, std::optional<std::int64_t>> known_;
};

// Whether the iterations of loop l may run as passes over the work-items,
// and are likely to pay. Every exit must be on a uniform condition, and the
// loop and its exits outside the code divergent branches decide, so that
// every work-item runs the same number of iterations. Loops of a constant
// trip count are left to the optimiser, which unrolls them; loops that call
// out of the kernel (printf, the runtime) keep the work-items' order. The
// gain is in the values the loop carries for each work-item (a sum, say):
// the plain item loop runs them as one chain of dependent operations per
// work-item, the passes as independent lanes of a vector, as long as the
// loop's accesses are the same for neighbouring work-items or contiguous
// (a loop down a row for each work-item would gather, and lose its reuse
// of cache lines).
bool loop_as_passes(Loop* l, const Uniformity& u, ScalarEvolution& se, Strides& strides) {
  const DataLayout& dl = l->getHeader()->getModule()->getDataLayout();
  BasicBlock* header = l->getHeader();
  if (u.decided.count(header) || se.getSmallConstantTripCount(l) != 0) return false;
  SmallVector<BasicBlock*, 4> exiting;
  l->getExitingBlocks(exiting);
  for (BasicBlock* bb : exiting) {
    auto* br = dyn_cast<BranchInst>(bb->getTerminator());
    if (u.decided.count(bb) || !br || !br->isConditional() || !u.uniform(br->getCondition())) return false;
  }
  for (BasicBlock* bb : l->blocks())
    for (Instruction& i : *bb) {
      if ((isa<CallBase>(i) && !isa<IntrinsicInst>(i)) || isa<AtomicRMWInst>(i) || isa<AtomicCmpXchgInst>(i) ||
          isa<MemIntrinsic>(i))
        return false;
      Value* at = getLoadStorePointerOperand(&i);
      if (!at) continue;
      Type* t = isa<LoadInst>(i) ? i.getType() : cast<StoreInst>(i).getValueOperand()->getType();
      const std::int64_t size = std::int64_t(dl.getTypeStoreSize(t));
      const std::optional<std::int64_t> s = strides.of(at);
      if (!s || (*s != 0 && *s != size && *s != -size)) return false;
    }
  for (PHINode& phi : header->phis())
    if (!u.uniform(&phi)) return true;
  return false;
}

}  // namespace

Function* make_region_group_function(Module& m, Function* kernel, const exec::KernelInfo& info) {
  if (settings::contexts()) return nullptr;
  Function* barrier = m.getFunction("emu_barrier");
  if (!barrier) return nullptr;
  return make_passes(m, kernel, info, barrier, false);
}

Function* make_loop_group_function(Module& m, Function* kernel, const exec::KernelInfo& info) {
  ValueToValueMapTy map;
  Function* copy = CloneFunction(kernel, map);
  Function* g = nullptr;
  // printf's output in passes would come in another order than the
  // work-items'.
  auto prints = [&] {
    for (Instruction& i : instructions(*copy))
      if (auto* call = dyn_cast<CallBase>(&i))
        if (Function* f = callee_of(call); f && f->getName() == "emu_printf") return true;
    return false;
  };
  Function* mark = nullptr;
  if (inline_all(*copy) && !prints()) {
    DominatorTree dt(*copy);
    LoopInfo li(dt);
    std::vector<BasicBlock*> headers;
    if (!li.empty()) {  // most barrier-free kernels: nothing more to look at
      Argument* ctx = copy->getArg(copy->arg_size() - 1);
      const Uniformity u = uniformity(*copy, ctx);
      Strides strides(u, ctx, m.getDataLayout());
      TargetLibraryInfoImpl tlii(Triple(m.getTargetTriple()));
      TargetLibraryInfo tli(tlii);
      AssumptionCache ac(*copy);
      ScalarEvolution se(*copy, tli, ac, dt, li);
      for (Loop* l : li.getLoopsInPreorder())
        if (l->isInnermost() && headers.size() < kMaxLoopBarriers && loop_as_passes(l, u, se, strides))
          headers.push_back(l->getHeader());
    }
    if (!headers.empty()) {
      LLVMContext& c = m.getContext();
      mark = Function::Create(FunctionType::get(Type::getVoidTy(c), false), GlobalValue::ExternalLinkage,
                              "emu.loop_barrier", &m);
      for (BasicBlock* h : headers) CallInst::Create(mark, {}, "", &*h->getFirstInsertionPt());
      g = make_passes(m, copy, info, mark, true);
    }
  }
  copy->eraseFromParent();
  if (mark) mark->eraseFromParent();
  return g;
}

}  // namespace emu::codegen
