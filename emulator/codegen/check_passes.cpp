// The __local reads of a kernel that no work-item's write can race with:
// no write to their region lies in code a work-item can run in the same
// pass (between the same two barriers). Their checks need only see that a
// byte was written.
#include "codegen/check_classes.h"

#include <llvm/IR/InstIterator.h>
#include <llvm/IR/IntrinsicInst.h>

#include <map>
#include <numeric>
#include <set>

namespace emu::codegen {
namespace {

using namespace llvm;

constexpr unsigned kLocalSpace = 3;

const char* const kBarrierNames[] = {"_Z7barrierj", "_Z17wait_group_eventsiP9ocl_event",
                                     "_Z17wait_group_eventsiPU3AS49ocl_event"};

bool is_barrier(const CallBase* call) {
  const Function* f = call->getCalledFunction();
  if (!f) return false;
  for (const char* name : kBarrierNames)
    if (f->getName() == name) return true;
  return false;
}

bool local_pointer(const Value* p) {
  auto* t = dyn_cast<PointerType>(p->getType());
  return t && t->getAddressSpace() == kLocalSpace;
}

// A region's identity: a __local argument or variable; null when the
// address may come from anywhere.
const Value* region_of(Value* p) {
  const Value* base = check_provenance(p)->stripPointerCasts();
  return isa<Argument>(base) || isa<GlobalValue>(base) ? base : nullptr;
}

}  // namespace

std::set<const Instruction*> unraced_local_reads(Function& f, const std::set<const Function*>& checks) {
  std::set<const Instruction*> out;
  // Code that other functions call, or that calls code of its own, may
  // share a pass with writes this function does not see.
  if (!f.use_empty()) return out;
  // Segments: the pieces of the blocks between barriers; each block's last
  // one continues into its successors' first ones. Joined undirected, a
  // segment's group holds all code a work-item may run in its pass.
  std::map<const BasicBlock*, std::pair<unsigned, unsigned>> segments;  // first, count
  unsigned n = 0;
  for (BasicBlock& bb : f) {
    unsigned count = 1;
    for (Instruction& i : bb)
      if (auto* call = dyn_cast<CallBase>(&i); call && is_barrier(call)) ++count;
    segments[&bb] = {n, count};
    n += count;
  }
  std::vector<unsigned> parent(n);
  std::iota(parent.begin(), parent.end(), 0u);
  auto find = [&](unsigned x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  for (BasicBlock& bb : f) {
    const auto [first, count] = segments[&bb];
    for (const BasicBlock* s : successors(&bb)) parent[find(first + count - 1)] = find(segments[s].first);
  }
  // What each group writes, and whether it may write anything.
  std::map<unsigned, std::set<const Value*>> writes;
  std::set<unsigned> anything;
  std::vector<std::pair<LoadInst*, unsigned>> reads;
  for (BasicBlock& bb : f) {
    unsigned seg = segments[&bb].first;
    for (Instruction& i : bb) {
      auto write = [&](Value* p) {
        if (!local_pointer(p)) return;
        if (const Value* r = region_of(p))
          writes[find(seg)].insert(r);
        else
          anything.insert(find(seg));
      };
      if (auto* l = dyn_cast<LoadInst>(&i)) {
        if (local_pointer(l->getPointerOperand())) reads.push_back({l, seg});
      } else if (auto* s = dyn_cast<StoreInst>(&i)) {
        write(s->getPointerOperand());
      } else if (auto* a = dyn_cast<AtomicRMWInst>(&i)) {
        write(a->getPointerOperand());
      } else if (auto* x = dyn_cast<AtomicCmpXchgInst>(&i)) {
        write(x->getPointerOperand());
      } else if (auto* m = dyn_cast<MemIntrinsic>(&i)) {
        write(m->getRawDest());
      } else if (auto* call = dyn_cast<CallBase>(&i)) {
        if (is_barrier(call)) {
          ++seg;
          continue;
        }
        const Function* callee = call->getCalledFunction();
        if (callee && checks.count(callee)) continue;
        if (!callee || !callee->isDeclaration()) return out;
        // A built-in given a __local pointer (an async copy, a vstore) may
        // write through it.
        for (const Use& u : call->args())
          if (local_pointer(u.get())) anything.insert(find(seg));
      }
    }
  }
  for (auto [l, seg] : reads) {
    const unsigned g = find(seg);
    const Value* r = region_of(l->getPointerOperand());
    if (r && !anything.count(g) && !writes[g].count(r)) out.insert(l);
  }
  return out;
}

}  // namespace emu::codegen
