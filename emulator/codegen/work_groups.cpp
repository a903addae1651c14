// Stage "work-groups": barriers, the fences and static __local variables.
//
// Takes the retargeted module (checked, in checking mode), before the
// context is a parameter. Leaves:
// - barrier(flags) and wait_group_events() (which completes the group's
//   async copies: a barrier) as calls of emu_barrier(site), numbered from 1
//   in the module, each kernel's `barriers` saying whether it reaches one;
//   the work-group functions (group_functions.cpp) split the kernel there,
//   or switch work-items there (emu_barrier, exec/fiber.cpp);
// - mem_fence() and its read and write forms as sequentially consistent
//   fences;
// - no static __local variable: each use is an offset from emu.local.base(),
//   the group's local memory, which lower_local_memory makes a load of the
//   context's local_memory once the context is a parameter. A variable only
//   one kernel uses gets a place in that kernel's layout; one that other
//   functions use too sits at the same offset in every kernel's layout,
//   before the others. Each kernel's `static_local_size` and
//   `local_variables` describe its layout.
// emu_barrier and emu.local.base need the context: they are returned for
// context.cpp.
#include "codegen/stages.h"

#include "codegen/ir.h"
#include "codegen/sites.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include <algorithm>

namespace emu::codegen {
namespace {

using namespace llvm;

const char kLocalBase[] = "emu.local.base";
constexpr unsigned kLocalSpace = 3;
constexpr std::uint64_t kLocalAlign = 16;
const char* const kFences[] = {"_Z9mem_fencej", "_Z14read_mem_fencej", "_Z15write_mem_fencej"};
// wait_group_events() completes the group's async copies: a barrier.
const char* const kBarriers[] = {"_Z7barrierj", "_Z17wait_group_eventsiP9ocl_event",
                                 "_Z17wait_group_eventsiPU3AS49ocl_event"};

// Returns emu_barrier when the module calls barrier().
Function* lower_barriers(Module& m) {
  LLVMContext& c = m.getContext();
  for (const char* fence : kFences)
    if (Function* f = m.getFunction(fence)) {
      for (CallBase* call : calls_to(f)) {
        new FenceInst(c, AtomicOrdering::SequentiallyConsistent, SyncScope::System, call);
        call->eraseFromParent();
      }
    }
  std::vector<CallBase*> calls;
  for (const char* name : kBarriers)
    for (CallBase* call : calls_to(m.getFunction(name))) calls.push_back(call);
  if (calls.empty()) return nullptr;
  Function* host = declare(m, "emu_barrier", Type::getVoidTy(c), {Type::getInt32Ty(c)});
  host->addFnAttr(Attribute::NoUnwind);
  // Checked code (instrument_checks.cpp ran) gets the barriers' sites, by
  // number, for the reports of divergent barriers.
  const bool checked = m.getFunction("emu_check_access") != nullptr;
  Sites sites(m);
  Type* i8p = Type::getInt8PtrTy(c);
  std::vector<Constant*> table = {ConstantPointerNull::get(cast<PointerType>(i8p))};
  std::uint32_t site = 0;
  for (CallBase* call : calls) {
    if (checked) table.push_back(sites.get(call, check::site_barrier));
    CallInst::Create(host->getFunctionType(), host, {ConstantInt::get(Type::getInt32Ty(c), ++site)}, "", call);
    call->eraseFromParent();
  }
  if (checked) {
    table.push_back(ConstantPointerNull::get(cast<PointerType>(i8p)));
    auto* t = ArrayType::get(i8p, table.size());
    new GlobalVariable(m, t, true, GlobalValue::ExternalLinkage, ConstantArray::get(t, table), kBarrierSiteTable);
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

Function* lower_static_locals(Module& m, std::vector<KernelInfo>& kernels) {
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
  std::map<std::string, KernelInfo*> by_name;
  for (KernelInfo& k : kernels) by_name[k.name] = &k;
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
  for (KernelInfo& k : kernels) {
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

}  // namespace

std::vector<Function*> lower_work_groups(Module& m, std::vector<KernelInfo>& kernels) {
  std::vector<Function*> context_functions;
  if (Function* local = lower_static_locals(m, kernels)) context_functions.push_back(local);
  if (Function* barrier = lower_barriers(m)) {
    context_functions.push_back(barrier);
    std::set<Function*> reach = callers_of(m, barrier);
    for (KernelInfo& info : kernels)
      if (Function* f = m.getFunction(info.name)) info.barriers = reach.count(f) > 0;
  }
  return context_functions;
}

void lower_local_memory(Module& m) {
  StructType* ctx_type = exec::context_type(m.getContext());
  Function* base = m.getFunction(kLocalBase);
  if (!base) return;
  for (CallBase* call : calls_to(base)) {
    IRBuilder<> b(call);
    Value* ctx = call->getArgOperand(call->arg_size() - 1);
    // Loaded as a __local pointer: an address space cast would hide the
    // addresses' arithmetic from the optimiser (and the vectoriser).
    Value* field = b.CreateStructGEP(ctx_type, ctx, exec::kLocalMemory);
    Value* p = b.CreateLoad(call->getType(), b.CreateBitCast(field, call->getType()->getPointerTo()));
    call->replaceAllUsesWith(p);
    call->eraseFromParent();
  }
  base->eraseFromParent();
}

std::string invariant_work_groups(Module& m) {
  for (const char* const* names : {kFences, kBarriers})
    for (unsigned i = 0; i < 3; ++i)
      if (!calls_to(m.getFunction(names[i])).empty()) return std::string("a call of ") + names[i] + " is left";
  for (GlobalVariable& g : m.globals())
    if (g.getAddressSpace() == kLocalSpace && !g.use_empty())
      return "the __local variable '" + g.getName().str() + "' is still used";
  return "";
}

}  // namespace emu::codegen
