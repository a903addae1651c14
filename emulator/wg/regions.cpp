// Barrier kernels as work-item loops between barriers.
//
// The kernel (everything it calls inlined) becomes a step function
//   i32 step(args..., ctx, i8* frame, i32 state)
// that runs one work-item from the point `state` names (0: the start, k: just
// after barrier k) up to its next barrier, and returns that barrier's number
// (or kDone when the work-item ends). Private variables, and every value a
// barrier separates from a use, live in the work-item's frame instead of on
// the stack. The work-group function runs passes: in each, every work-item
// that has not ended takes one step, in order. Since OpenCL asks every
// work-item of a group to reach the same barriers, a pass is exactly the
// code between two barriers; when the work-items disagree the checking mode
// reports it (emu_step_divergence), and unchecked each work-item simply goes
// on from where it stopped.
#include "wg/lower.h"

#include "check/check.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Module.h>
#include <llvm/Transforms/Utils/BasicBlockUtils.h>
#include <llvm/Transforms/Utils/Cloning.h>
#include <llvm/Transforms/Utils/Local.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace emu::wg {
namespace {

using namespace llvm;

constexpr std::uint32_t kDone = 0xffffffffu;
constexpr std::uint64_t kMaxFrame = 64u << 10;
constexpr unsigned kLocalIdField = 7;
constexpr unsigned kLocalSizeField = 3;

StructType* context_type(LLVMContext& c) { return StructType::getTypeByName(c, "emu.WorkContext"); }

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

// The step function of `kernel`, or null when the kernel does not fit.
Function* make_step(Module& m, Function* kernel, Function* barrier, std::uint64_t& frame_size) {
  LLVMContext& c = m.getContext();
  const DataLayout& dl = m.getDataLayout();
  ValueToValueMapTy map;
  Function* copy = CloneFunction(kernel, map);
  if (!inline_all(*copy)) {
    copy->eraseFromParent();
    return nullptr;
  }
  std::vector<Type*> params(copy->getFunctionType()->param_begin(), copy->getFunctionType()->param_end());
  params.push_back(Type::getInt8PtrTy(c));
  params.push_back(Type::getInt32Ty(c));
  auto* type = FunctionType::get(Type::getInt32Ty(c), params, false);
  Function* step = Function::Create(type, GlobalValue::InternalLinkage, "emu.step." + kernel->getName(), &m);
  step->addFnAttr(Attribute::NoUnwind);
  step->addFnAttr(Attribute::AlwaysInline);
  step->getBasicBlockList().splice(step->begin(), copy->getBasicBlockList());
  for (unsigned i = 0; i < copy->arg_size(); ++i) {
    copy->getArg(i)->replaceAllUsesWith(step->getArg(i));
    for (Attribute::AttrKind kind : {Attribute::NoAlias, Attribute::NoCapture, Attribute::ReadOnly})
      if (kernel->getArg(i)->hasAttribute(kind)) step->addParamAttr(i, kind);
  }
  copy->eraseFromParent();
  Argument* frame = step->getArg(step->arg_size() - 2);
  Argument* state = step->getArg(step->arg_size() - 1);

  // Steps end at barriers and at the kernel's end.
  std::vector<CallBase*> barriers;
  for (Instruction& i : instructions(*step))
    if (auto* call = dyn_cast<CallBase>(&i))
      if (callee_of(call) == barrier) barriers.push_back(call);
  std::vector<AllocaInst*> allocas;
  for (Instruction& i : instructions(*step))
    if (auto* a = dyn_cast<AllocaInst>(&i)) {
      if (!a->isStaticAlloca()) {
        step->eraseFromParent();
        return nullptr;
      }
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
  BasicBlock* entry = BasicBlock::Create(c, "dispatch", step, start);
  SwitchInst* sw = SwitchInst::Create(state, start, resume.size(), entry);
  for (std::size_t k = 0; k < resume.size(); ++k)
    sw->addCase(ConstantInt::get(Type::getInt32Ty(c), k + 1), resume[k]);

  // Values a barrier separates from a use go to the frame.
  // (A demoted phi leaves a load in its place, which may need the same.)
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
      AllocaInst* a = isa<PHINode>(i) ? DemotePHIToStack(cast<PHINode>(i), &*entry->getFirstInsertionPt())
                                      : DemoteRegToStack(*i, false, &*entry->getFirstInsertionPt());
      if (a) allocas.push_back(a);
    }
    again = !demote.empty();
  }

  // Every private variable is a slot of the frame.
  frame_size = 0;
  IRBuilder<> b(&*entry->getFirstInsertionPt());
  for (AllocaInst* a : allocas) {
    const std::uint64_t count = cast<ConstantInt>(a->getArraySize())->getZExtValue();
    const std::uint64_t size = dl.getTypeAllocSize(a->getAllocatedType()) * count;
    const std::uint64_t align = std::max<std::uint64_t>(a->getAlign().value(), 1);
    if (align > 64) frame_size = kMaxFrame + 1;  // frames are 64-byte aligned
    frame_size = (frame_size + align - 1) / align * align;
    Value* slot = b.CreateConstInBoundsGEP1_64(b.getInt8Ty(), frame, frame_size);
    slot = b.CreatePointerBitCastOrAddrSpaceCast(slot, a->getType());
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
  frame_size = (frame_size + 63) / 64 * 64;
  if (frame_size > kMaxFrame) {
    step->eraseFromParent();
    return nullptr;
  }
  return step;
}

}  // namespace

Value* load_group_entry(IRBuilderBase& b, Function* g, Function* kernel, StructType* ctx_type,
                        const exec::KernelInfo& info, std::vector<Value*>& args) {
  Type* i8p = b.getInt8PtrTy();
  Value* ctx = b.CreateAlloca(ctx_type);
  const DataLayout& dl = g->getParent()->getDataLayout();
  b.CreateMemCpy(ctx, MaybeAlign(8), g->getArg(0), MaybeAlign(8), dl.getTypeAllocSize(ctx_type));
  for (unsigned i = 0; i + 1 < kernel->arg_size(); ++i) {
    Argument* param = kernel->getArg(i);
    Value* slot = b.CreateLoad(i8p, b.CreateConstInBoundsGEP1_64(i8p, g->getArg(1), i));
    Type* t = param->getType();
    if (param->hasByValAttr())
      args.push_back(b.CreateBitCast(slot, t));
    else
      args.push_back(b.CreateAlignedLoad(t, b.CreateBitCast(slot, t->getPointerTo()), Align(info.args[i].align)));
  }
  return ctx;
}

Function* make_region_group_function(Module& m, Function* kernel, const exec::KernelInfo& info) {
  if (const char* v = std::getenv("ORVEL_EMU_BARRIERS"))
    if (std::strcmp(v, "contexts") == 0) return nullptr;
  Function* barrier = m.getFunction("emu_barrier");
  if (!barrier) return nullptr;
  std::uint64_t frame_size = 0;
  Function* step = make_step(m, kernel, barrier, frame_size);
  if (!step) return nullptr;

  LLVMContext& c = m.getContext();
  StructType* ctx_type = context_type(c);
  Type* i8p = Type::getInt8PtrTy(c);
  Type* i64 = Type::getInt64Ty(c);
  Type* i32 = Type::getInt32Ty(c);
  auto* type = FunctionType::get(Type::getVoidTy(c), {ctx_type->getPointerTo(), i8p->getPointerTo()}, false);
  Function* g = Function::Create(type, GlobalValue::ExternalLinkage, "emu.group." + info.name, &m);
  g->addFnAttr(Attribute::NoUnwind);
  Function* frames_fn = cast<Function>(
      m.getOrInsertFunction("emu_step_frames", FunctionType::get(i8p, {i64}, false)).getCallee());
  frames_fn->addFnAttr(Attribute::NoUnwind);
  Function* diverge_fn = cast<Function>(
      m.getOrInsertFunction("emu_step_divergence",
                            FunctionType::get(Type::getVoidTy(c), {ctx_type->getPointerTo(), i8p, i64}, false))
          .getCallee());
  diverge_fn->addFnAttr(Attribute::NoUnwind);

  BasicBlock* entry = BasicBlock::Create(c, "entry", g);
  IRBuilder<> b(entry);
  std::vector<Value*> args;
  Value* ctx = load_group_entry(b, g, kernel, ctx_type, info, args);
  args.push_back(ctx);
  auto field = [&](unsigned f, unsigned d) {
    return b.CreateInBoundsGEP(ctx_type, ctx, {b.getInt64(0), b.getInt32(f), b.getInt64(d)});
  };
  Value* sizes[3];
  for (unsigned d = 0; d < 3; ++d) sizes[d] = b.CreateLoad(i64, field(kLocalSizeField, d));
  Value* n = b.CreateMul(b.CreateMul(sizes[0], sizes[1]), sizes[2]);
  // The buffer: one state word per work-item, then the frames.
  Value* states_bytes = b.CreateAnd(b.CreateAdd(b.CreateMul(n, b.getInt64(4)), b.getInt64(63)), b.getInt64(~63ull));
  Value* buffer = b.CreateCall(frames_fn, {b.CreateAdd(states_bytes, b.CreateMul(n, b.getInt64(frame_size)))});
  BasicBlock* go = BasicBlock::Create(c, "go", g);
  BasicBlock* none = BasicBlock::Create(c, "none", g);
  b.CreateCondBr(b.CreateIsNull(buffer), none, go);
  b.SetInsertPoint(none);
  b.CreateRetVoid();
  b.SetInsertPoint(go);
  Value* states = b.CreateBitCast(buffer, i32->getPointerTo());
  Value* frames = b.CreateInBoundsGEP(b.getInt8Ty(), buffer, states_bytes);
  b.CreateMemSet(buffer, b.getInt8(0), b.CreateMul(n, b.getInt64(4)), MaybeAlign(64));

  // pass: every work-item not done takes a step.
  BasicBlock* pass = BasicBlock::Create(c, "pass", g);
  BasicBlock* exit = BasicBlock::Create(c, "exit", g);
  b.CreateBr(pass);
  b.SetInsertPoint(pass);
  Value* first_slot = nullptr;
  {
    IRBuilder<> e(&*entry->getFirstInsertionPt());
    first_slot = e.CreateAlloca(i32);
  }
  b.CreateStore(b.getInt32(kDone), first_slot);
  Value* alive_slot;
  Value* split_slot;
  {
    IRBuilder<> e(&*entry->getFirstInsertionPt());
    alive_slot = e.CreateAlloca(b.getInt1Ty());
    split_slot = e.CreateAlloca(i64);
  }
  b.CreateStore(b.getFalse(), alive_slot);
  b.CreateStore(b.getInt64(0), split_slot);
  // Three nested loops, dimension 0 innermost, and the linear index.
  BasicBlock* headers[3];
  PHINode* ids[3];
  PHINode* linear = nullptr;
  BasicBlock* pre = pass;
  for (int d = 2; d >= 0; --d) {
    BasicBlock* header = BasicBlock::Create(c, "items" + std::to_string(d), g);
    b.CreateBr(header);
    b.SetInsertPoint(header);
    ids[d] = b.CreatePHI(i64, 2);
    ids[d]->addIncoming(b.getInt64(0), pre);
    b.CreateStore(ids[d], field(kLocalIdField, d));
    headers[d] = header;
    pre = header;
  }
  // linear = (z * ly + y) * lx + x
  Value* lin = b.CreateAdd(b.CreateMul(b.CreateAdd(b.CreateMul(ids[2], sizes[1]), ids[1]), sizes[0]), ids[0]);
  (void)linear;
  Value* state_ptr = b.CreateInBoundsGEP(i32, states, lin);
  Value* st = b.CreateLoad(i32, state_ptr);
  BasicBlock* run = BasicBlock::Create(c, "run", g);
  BasicBlock* next = BasicBlock::Create(c, "next", g);
  b.CreateCondBr(b.CreateICmpEQ(st, b.getInt32(kDone)), next, run);
  b.SetInsertPoint(run);
  std::vector<Value*> step_args = args;
  step_args.push_back(b.CreateInBoundsGEP(b.getInt8Ty(), frames, b.CreateMul(lin, b.getInt64(frame_size))));
  step_args.push_back(st);
  Value* r = b.CreateCall(step, step_args);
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
  BasicBlock* current = next;
  for (int d = 0; d < 3; ++d) {
    Value* step_id = b.CreateAdd(ids[d], b.getInt64(1));
    ids[d]->addIncoming(step_id, current);
    BasicBlock* out = BasicBlock::Create(c, d < 2 ? "latch" + std::to_string(d + 1) : "passed", g);
    b.CreateCondBr(b.CreateICmpULT(step_id, sizes[d]), headers[d], out);
    b.SetInsertPoint(out);
    current = out;
  }
  // After a pass: report a split group (checking mode), go on while any
  // work-item has not ended.
  Value* split_at = b.CreateLoad(i64, split_slot);
  BasicBlock* report = BasicBlock::Create(c, "split", g);
  BasicBlock* again = BasicBlock::Create(c, "again", g);
  b.CreateCondBr(b.CreateICmpNE(split_at, b.getInt64(0)), report, again);
  b.SetInsertPoint(report);
  b.CreateCall(diverge_fn, {ctx, b.CreateBitCast(states, i8p), split_at});
  b.CreateBr(again);
  b.SetInsertPoint(again);
  if (m.getFunction("emu_check_access")) {
    Function* pass_fn = cast<Function>(
        m.getOrInsertFunction("emu_check_pass", FunctionType::get(Type::getVoidTy(c), {ctx_type->getPointerTo()}, false))
            .getCallee());
    pass_fn->addFnAttr(Attribute::NoUnwind);
    b.CreateCall(pass_fn, {ctx});
  }
  b.CreateCondBr(b.CreateLoad(b.getInt1Ty(), alive_slot), pass, exit);
  b.SetInsertPoint(exit);
  b.CreateRetVoid();
  return g;
}

}  // namespace emu::wg

// Per-thread memory of the work-item frames and states, reused by the groups
// the thread runs.
extern "C" char* emu_step_frames(std::uint64_t bytes) {
  struct Buffer {
    char* data = nullptr;
    std::uint64_t size = 0;
    ~Buffer() { std::free(data); }
  };
  thread_local Buffer b;
  if (bytes > b.size) {
    std::free(b.data);
    b.size = (bytes + 4095) / 4096 * 4096;
    b.data = static_cast<char*>(std::aligned_alloc(64, b.size));
    if (!b.data) {
      // The group cannot run; say so rather than end the process.
      b.size = 0;
      std::fprintf(stderr, "error: the host has no memory left for the work-items' frames\n");
    }
  }
  return b.data;
}

// A pass ended with work-item `other` at another barrier than work-item 0,
// or ended while it waits (or the reverse).
extern "C" void emu_step_divergence(const emu::exec::WorkContext* ctx, const char* states, std::uint64_t other) {
  if (!ctx->check || emu::check::group_failed(ctx)) return;
  const auto* s = reinterpret_cast<const std::uint32_t*>(states);
  const std::uint64_t l0 = ctx->local_size[0], l1 = ctx->local_size[1];
  auto item = [&](std::uint64_t i) {
    emu::exec::WorkContext c = *ctx;
    c.local_id[0] = i % l0;
    c.local_id[1] = i / l0 % l1;
    c.local_id[2] = i / (l0 * l1);
    return c;
  };
  constexpr std::uint32_t done = 0xffffffffu;
  const emu::exec::WorkContext zero = item(0), them = item(other);
  if (s[0] == done)
    emu::check::report_divergence(&them, &zero, false);
  else
    emu::check::report_divergence(&zero, &them, s[other] != done);
}
