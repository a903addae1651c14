// Stages "internalise" and "kernel-table": the module made ready for code
// generation.
//
// "internalise" takes the module with the work-group functions made and
// their private memory measured; it leaves every definition but the
// work-group functions internal, so that the optimiser may inline and drop
// them, and in checking mode a table of the addresses of the program's
// __constant data (exec::kConstantTable), described in image.constants in
// the same order, for the checks to read back from the JIT.
//
// "kernel-table" (only when code is generated here, not when stored code is
// loaded) adds the symbol that marks code made by this build of the runtime
// and, for code that may be stored (not in checking mode), the kernel table
// (exec/kernel_table.h) in its section, which load_image reads.
#include "codegen/stages.h"

#include "codegen/sites.h"

#include "exec/jit.h"
#include "exec/kernel_table.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/Module.h>

namespace emu::codegen {
namespace {

using namespace llvm;

constexpr unsigned kConstantSpace = 2;

void add_constant_table(Module& m, exec::Image& image) {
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
  new GlobalVariable(m, t, true, GlobalValue::ExternalLinkage, ConstantArray::get(t, entries), exec::kConstantTable);
}

}  // namespace

void internalise(Module& m, const std::vector<std::string>& groups, exec::Image& image) {
  std::set<std::string> keep(groups.begin(), groups.end());
  for (Function& f : m)
    if (!f.isDeclaration() && !keep.count(f.getName().str())) f.setLinkage(GlobalValue::InternalLinkage);
  for (GlobalVariable& g : m.globals())
    if (!g.isDeclaration() && g.getName() != kBarrierSiteTable) g.setLinkage(GlobalValue::InternalLinkage);
  if (image.checked) add_constant_table(m, image);
}

void add_kernel_table(Module& m, const exec::Image& image, const std::vector<std::string>& groups) {
  LLVMContext& c = m.getContext();
  new GlobalVariable(m, Type::getInt8Ty(c), true, GlobalValue::ExternalLinkage,
                     ConstantInt::get(Type::getInt8Ty(c), 0), exec::native_mark());
  if (image.checked) return;
  const std::string table = exec::write_kernel_table({image.kernels, groups});
  Constant* bytes = ConstantDataArray::getString(c, table, false);
  auto* g = new GlobalVariable(m, bytes->getType(), true, GlobalValue::ExternalLinkage, bytes, "emu.kernel_table");
  g->setSection(exec::kKernelTableSection);
  g->setAlignment(Align(1));
}

std::string invariant_internalise(Module& m, const std::vector<std::string>& groups) {
  std::set<std::string> keep(groups.begin(), groups.end());
  for (Function& f : m)
    if (!f.isDeclaration() && !f.hasLocalLinkage() && !keep.count(f.getName().str()))
      return "'" + f.getName().str() + "' is not internal";
  return "";
}

}  // namespace emu::codegen
