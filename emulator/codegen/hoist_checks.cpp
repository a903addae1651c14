// Checking mode: bounds checks out of loops, run by optimise.cpp just
// before the vectorisers.
//
// instrument_checks.cpp leaves every bounds check as a call
// emu_check_inside(offset, length, size): is [offset, offset+size) inside a
// region of `length` bytes. The optimiser sees a pure function, hoists the
// calls whose operands do not change in a loop and merges equal ones. Here a
// loop whose checks have offsets that are affine in its induction variable
// (or do not change in it) gets a second copy without those checks, run when
// the checks of the first and the last iteration's offsets pass in the
// preheader: every offset in between passes too. Otherwise the loop runs
// as it was, every access checked where it is made, so a report is the
// same either way. Loops are taken deepest first, so the checks an inner
// loop's copy makes in its preheader lie in the loop around it and move out
// of that one the same way when they are affine in its induction variable
// (a 2-D filter's rows): the whole nest then runs once without checks.
// The size limit keeps the copies of a nest bounded. Then every call left
// becomes the two compares.
#include "codegen/stages.h"

#include <llvm/Analysis/AssumptionCache.h>
#include <llvm/Analysis/LoopInfo.h>
#include <llvm/Analysis/ScalarEvolution.h>
#include <llvm/Analysis/ScalarEvolutionExpressions.h>
#include <llvm/Analysis/TargetLibraryInfo.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/Transforms/Utils/BasicBlockUtils.h>
#include <llvm/Transforms/Utils/Cloning.h>
#include <llvm/Transforms/Utils/LoopSimplify.h>
#include <llvm/Transforms/Utils/LoopUtils.h>
#include <llvm/Transforms/Utils/LCSSA.h>
#include <llvm/Transforms/Utils/ScalarEvolutionExpander.h>
#include <llvm/Transforms/Utils/ValueMapper.h>

#include <set>

namespace emu::codegen {
namespace {

using namespace llvm;

// Loops larger than this keep their checks: a copy would cost more to
// compile than its checks cost to run.
constexpr std::size_t kMaxVersionedCode = 3000;
// Loops looked at per function, at most.
constexpr unsigned kMaxVersions = 32;

std::vector<CallInst*> inside_calls(Function& f) {
  std::vector<CallInst*> calls;
  for (Instruction& i : instructions(f))
    if (auto* c = dyn_cast<CallInst>(&i))
      if (Function* callee = c->getCalledFunction(); callee && callee->getName() == kCheckInside)
        calls.push_back(c);
  return calls;
}

// The offsets a check makes over the iterations of `l`: the lowest and the
// highest, with no wrap between them, or false when they are not known.
struct Span {
  const SCEV* lo;
  const SCEV* hi;
  // A step known only as it runs (a row's length): lo and hi are then the
  // first and the last offset, ordered in the preheader by its sign.
  const SCEV* step = nullptr;
};

bool span_of(ScalarEvolution& se, Loop* l, const SCEV* s, const SCEV* trips, Span& out) {
  if (se.isLoopInvariant(s, l)) {
    out = {s, s};
    return true;
  }
  auto* rec = dyn_cast<SCEVAddRecExpr>(s);
  if (!rec || rec->getLoop() != l || !rec->isAffine() || isa<SCEVCouldNotCompute>(trips)) return false;
  const SCEV* by = rec->getStepRecurrence(se);
  if (!se.isLoopInvariant(by, l) || !se.isLoopInvariant(rec->getStart(), l)) return false;
  const SCEV* last = rec->evaluateAtIteration(trips, se);
  auto* step = dyn_cast<SCEVConstant>(by);
  if (!step)
    out = {rec->getStart(), last, by};
  else if (step->getAPInt().isNonNegative())
    out = {rec->getStart(), last};
  else
    out = {last, rec->getStart()};
  return true;
}

// The value of `v`, made of the bounds of regions, out of `l` (moved to
// before `at`), or null when it stays in the loop. A check::Bounds is
// always there to read (emu_check_region returns one) and does not change
// while a group runs, but the optimiser keeps the loads after a check's
// slow path in the loop, or loads again there (a phi of two loads of one
// field).
Value* hoist_bounds(Loop* l, Instruction* at, Value* v, unsigned depth = 0) {
  auto* i = dyn_cast<Instruction>(v);
  if (!i || !l->contains(i)) return v;
  if (depth > 8) return nullptr;
  if (auto* phi = dyn_cast<PHINode>(i)) {
    // Loads of one field on every path.
    LoadInst* one = nullptr;
    for (Value* in : phi->incoming_values()) {
      auto* load = dyn_cast_or_null<LoadInst>(in == phi ? nullptr : hoist_bounds(l, at, in, depth + 1));
      if (!load || l->contains(load) || (one && one->getPointerOperand() != load->getPointerOperand()))
        return nullptr;
      if (!one) one = load;
    }
    phi->replaceAllUsesWith(one);
    return one;
  }
  bool movable = isa<CastInst>(i) || isa<GetElementPtrInst>(i) || isa<BinaryOperator>(i) || isa<SelectInst>(i) ||
                 isa<ICmpInst>(i);
  if (auto* c = dyn_cast<CallInst>(i))
    movable = c->getCalledFunction() && c->getCalledFunction()->getName() == "emu_check_region";
  else if (auto* load = dyn_cast<LoadInst>(i))
    movable = load->getMetadata(LLVMContext::MD_invariant_load) || load->getMetadata(kCheckGroupLoad);
  if (!movable) return nullptr;
  // Every operand is tried: a start's load moves out of an offset that
  // stays.
  for (Use& op : i->operands()) {
    Value* out = hoist_bounds(l, at, op.get(), depth + 1);
    if (out && out != op.get()) op.set(out);
    movable = movable && out;
  }
  if (!movable) return nullptr;
  i->moveBefore(at);
  return i;
}

// Versions the deepest loop with checks not yet tried; false when none is
// left.
bool version_one(Function& f, std::set<CallInst*>& tried) {
  DominatorTree dt(f);
  LoopInfo li(dt);
  TargetLibraryInfoImpl tlii(Triple(f.getParent()->getTargetTriple()));
  TargetLibraryInfo tli(tlii, &f);
  AssumptionCache ac(f);
  ScalarEvolution se(f, tli, ac, dt, li);

  // The deepest loop with an untried check: an inner loop's copy leaves
  // its checks in the loop around it, for that loop's turn.
  Loop* l = nullptr;
  for (CallInst* c : inside_calls(f)) {
    if (tried.count(c)) continue;
    Loop* at = li.getLoopFor(c->getParent());
    if (!at) {
      tried.insert(c);
      continue;
    }
    if (!l || at->getLoopDepth() > l->getLoopDepth()) l = at;
  }
  if (!l) return false;
  std::vector<CallInst*> mine;
  std::size_t code = 0;
  for (BasicBlock* bb : l->blocks()) {
    code += bb->size();
    if (li.getLoopFor(bb) != l) continue;
    for (Instruction& i : *bb)
      if (auto* c = dyn_cast<CallInst>(&i))
        if (Function* callee = c->getCalledFunction(); callee && callee->getName() == kCheckInside && !tried.count(c))
          mine.push_back(c);
  }
  for (CallInst* c : mine) tried.insert(c);
  if (code > kMaxVersionedCode) return true;

  simplifyLoop(l, &dt, &li, &se, &ac, nullptr, false);
  BasicBlock* pre = l->getLoopPreheader();
  if (!pre || !l->hasDedicatedExits()) return true;
  formLCSSARecursively(*l, dt, &li, &se);
  for (CallInst* c : mine)
    for (Use& u : c->args())
      if (Value* out = hoist_bounds(l, pre->getTerminator(), u.get()); out && out != u.get()) u.set(out);
  // At most this many: a loop that leaves early checks a wider span.
  const SCEV* trips = se.getSymbolicMaxBackedgeTakenCount(l);
  if (!isa<SCEVCouldNotCompute>(trips) && !se.isLoopInvariant(trips, l)) return true;

  // The checks this loop can make once.
  struct Hoisted {
    CallInst* call;
    Span span;
  };
  std::vector<Hoisted> hoisted;
  for (CallInst* c : mine) {
    if (!l->isLoopInvariant(c->getArgOperand(1)) || !l->isLoopInvariant(c->getArgOperand(2))) continue;
    Span s;
    if (span_of(se, l, se.getSCEV(c->getArgOperand(0)), trips, s)) hoisted.push_back({c, s});
  }
  if (hoisted.empty()) return true;

  // In the preheader: the first and last offsets of each, and the trip
  // count small enough that no offset wraps between them.
  Module& m = *f.getParent();
  Function* inside = m.getFunction(kCheckInside);
  SCEVExpander expand(se, m.getDataLayout(), "check.span");
  Instruction* at = pre->getTerminator();
  IRBuilder<> b(at);
  Type* i64 = b.getInt64Ty();
  Value* all = b.getTrue();
  std::uint64_t widest = 1;
  bool runtime_step = false;
  for (const Hoisted& h : hoisted) {
    Value* lo = expand.expandCodeFor(h.span.lo, i64, at);
    Value* hi = expand.expandCodeFor(h.span.hi, i64, at);
    Value* length = h.call->getArgOperand(1);
    Value* size = h.call->getArgOperand(2);
    if (h.span.step) {
      // Ordered by the step's sign; no wrap when |step| <= 2^30 and the
      // trip count <= 2^31 (checked below).
      Value* by = b.CreateSExtOrTrunc(expand.expandCodeFor(h.span.step, h.span.step->getType(), at), i64);
      Value* up = b.CreateICmpSGE(by, b.getInt64(0));
      Value* first = lo;
      lo = b.CreateSelect(up, first, hi);
      hi = b.CreateSelect(up, hi, first);
      Value* magnitude = b.CreateSelect(up, by, b.CreateNeg(by));
      all = b.CreateAnd(all, b.CreateICmpULE(magnitude, b.getInt64(std::uint64_t{1} << 30)));
      runtime_step = true;
    }
    all = b.CreateAnd(all, b.CreateCall(inside, {lo, length, size}));
    if (h.span.lo != h.span.hi) {
      all = b.CreateAnd(all, b.CreateCall(inside, {hi, length, size}));
      all = b.CreateAnd(all, b.CreateICmpULE(lo, hi));
      if (auto* rec = dyn_cast<SCEVAddRecExpr>(se.getSCEV(h.call->getArgOperand(0))))
        if (auto* step = dyn_cast<SCEVConstant>(rec->getStepRecurrence(se)))
          widest = std::max<std::uint64_t>(widest, step->getAPInt().abs().getLimitedValue(1u << 30));
    }
  }
  if (!isa<SCEVCouldNotCompute>(trips)) {
    Value* n = expand.expandCodeFor(trips, trips->getType(), at);
    n = b.CreateZExtOrTrunc(n, i64);
    all = b.CreateAnd(all, b.CreateICmpULE(n, b.getInt64((std::uint64_t{1} << 62) / widest)));
    if (runtime_step) all = b.CreateAnd(all, b.CreateICmpULE(n, b.getInt64(std::uint64_t{1} << 31)));
  }

  // The copy without the hoisted checks, entered when they pass.
  std::vector<CallInst*> kept;
  for (BasicBlock* bb : l->blocks())
    for (Instruction& i : *bb)
      if (auto* c = dyn_cast<CallInst>(&i); c && tried.count(c)) kept.push_back(c);
  ValueToValueMapTy map;
  SmallVector<BasicBlock*, 16> blocks;
  BasicBlock* split = SplitBlock(pre, pre->getTerminator(), &dt, &li, nullptr, "check.loop");
  Loop* fast = cloneLoopWithPreheader(l->getHeader(), pre, l, map, ".fast", &li, &dt, blocks);
  remapInstructionsInBlocks(blocks, map);
  BasicBlock* fast_pre = fast->getLoopPreheader();
  // cloneLoopWithPreheader puts the copy before the loop's header; enter it
  // from the split-off preheader instead.
  fast_pre->getTerminator()->setSuccessor(0, cast<BasicBlock>(map[l->getHeader()]));
  pre->getTerminator()->eraseFromParent();
  IRBuilder<>(pre).CreateCondBr(all, fast_pre, split);
  // Checks the copy keeps (in inner loops) were tried where they are.
  for (CallInst* c : kept)
    if (auto* copy = dyn_cast_or_null<CallInst>(static_cast<Value*>(map[c]))) tried.insert(copy);
  for (const Hoisted& h : hoisted) {
    auto* copy = cast<CallInst>(map[h.call]);
    tried.erase(copy);
    copy->replaceAllUsesWith(ConstantInt::getTrue(f.getContext()));
    copy->eraseFromParent();
  }
  // The exits' LCSSA phis take the copy's values too.
  SmallVector<BasicBlock*, 4> exits;
  l->getUniqueExitBlocks(exits);
  for (BasicBlock* exit : exits)
    for (PHINode& phi : exit->phis())
      for (unsigned n = 0, e = phi.getNumIncomingValues(); n < e; ++n) {
        BasicBlock* from = phi.getIncomingBlock(n);
        if (!l->contains(from)) continue;
        Value* v = phi.getIncomingValue(n);
        auto mapped = map.find(v);
        phi.addIncoming(mapped != map.end() ? static_cast<Value*>(mapped->second) : v, cast<BasicBlock>(map[from]));
      }
  return true;
}

}  // namespace

const char kCheckInside[] = "emu_check_inside";
const char kCheckGroupLoad[] = "emu.check.group";

bool hoist_checks(Function& f) {
  if (f.isDeclaration() || inside_calls(f).empty()) return false;
  std::set<CallInst*> tried;
  for (unsigned n = 0; n < kMaxVersions && version_one(f, tried); ++n) {
  }
  lower_check_inside(f);
  return true;
}

void lower_check_inside(Function& f) {
  for (CallInst* c : inside_calls(f)) {
    IRBuilder<> b(c);
    Value* offset = c->getArgOperand(0);
    Value* length = c->getArgOperand(1);
    Value* size = c->getArgOperand(2);
    Value* ok = b.CreateAnd(b.CreateICmpULE(offset, length), b.CreateICmpUGE(b.CreateSub(length, offset), size));
    c->replaceAllUsesWith(ok);
    c->eraseFromParent();
  }
}

}  // namespace emu::codegen
