// Stage "private-size": each work-item's private memory, measured.
//
// Takes the module with the work-group functions made (group_functions.cpp)
// and leaves it unchanged. Each kernel's `private_size` is the stack its
// work-group function needs for one work-item: its allocas, the frame of the
// work-item loops (the attribute "emu-frame-size" regions.cpp leaves), and
// the most that what it calls needs. The launch sizes stacks from it and
// refuses a kernel that needs more than exec::kMaxPrivateSize.
#include "codegen/stages.h"

#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include <algorithm>

namespace emu::codegen {
namespace {

using namespace llvm;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Bytes of stack the code of `f` needs: its allocas, the frame of the
// work-item loops it keeps for each work-item, and the most that a function
// it calls (or hands on, as a barrier kernel's work-item function) needs.
// An alloca of a size not known at build time counts as unbounded. OpenCL C
// has no recursion; a cycle is counted once.
std::uint64_t stack_need(Function& f, const DataLayout& dl, std::map<Function*, std::uint64_t>& memo) {
  auto [at, fresh] = memo.emplace(&f, 0);
  if (!fresh) return at->second;
  std::uint64_t own = 0, callees = 0;
  if (f.hasFnAttribute("emu-frame-size")) {
    std::uint64_t frame = 0;
    if (!f.getFnAttribute("emu-frame-size").getValueAsString().getAsInteger(10, frame)) own = frame;
  }
  for (Instruction& i : instructions(f)) {
    if (auto* a = dyn_cast<AllocaInst>(&i)) {
      auto bits = a->getAllocationSizeInBits(dl);
      const std::uint64_t align = a->getAlign().value();
      if (!bits || bits->isScalable() || bits->getFixedSize() / 8 > UINT64_MAX / 2)
        own = UINT64_MAX;
      else
        own = saturating_add(own, (bits->getFixedSize() / 8 + align - 1) / align * align);
      continue;
    }
    for (Value* op : i.operands())
      if (auto* g = dyn_cast<Function>(op->stripPointerCasts()))
        if (!g->isDeclaration()) callees = std::max(callees, stack_need(*g, dl, memo));
  }
  const std::uint64_t need = saturating_add(own, callees);
  memo[&f] = need;
  return need;
}

}  // namespace

void measure_private_size(Module& m, const std::vector<std::string>& groups, std::vector<KernelInfo>& kernels) {
  std::map<Function*, std::uint64_t> memo;
  for (size_t i = 0; i < kernels.size(); ++i) {
    Function* g = m.getFunction(groups[i]);
    EMU_ASSERT(g && !g->isDeclaration());
    kernels[i].private_size = stack_need(*g, m.getDataLayout(), memo);
  }
}

}  // namespace emu::codegen
