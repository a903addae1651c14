// The checks' sites as constants of the checked module (sites.h).
#include "codegen/sites.h"

#include <llvm/IR/DebugInfoMetadata.h>
#include <llvm/IR/Instruction.h>
#include <llvm/IR/Metadata.h>

namespace emu::codegen {

using namespace llvm;

namespace {

// Line `line` (from 1) of `source`, without its line end; empty if none.
std::string line_of(StringRef source, unsigned line) {
  for (unsigned n = 1; n < line && !source.empty(); ++n) {
    const std::size_t end = source.find('\n');
    source = end == StringRef::npos ? StringRef() : source.drop_front(end + 1);
  }
  return source.take_until([](char ch) { return ch == '\n' || ch == '\r'; }).str();
}

}  // namespace

Sites::Sites(Module& m) : m_(m) {
  LLVMContext& c = m.getContext();
  Type* i8p = Type::getInt8PtrTy(c);
  Type* i32 = Type::getInt32Ty(c);
  type_ = StructType::getTypeByName(c, "emu.check.site");
  if (!type_) type_ = StructType::create(c, {i8p, i8p, i8p, i32, i32, i32, i32, i32, i32}, "emu.check.site");
  for (GlobalVariable& g : m.globals())
    if (g.getValueType() == type_) ++next_;
}

Constant* Sites::string(const std::string& text) {
  auto [it, added] = strings_.emplace(text, nullptr);
  if (added) {
    Constant* data = ConstantDataArray::getString(m_.getContext(), text);
    auto* g = new GlobalVariable(m_, data->getType(), true, GlobalValue::PrivateLinkage, data, "emu.check.text");
    g->setUnnamedAddr(GlobalValue::UnnamedAddr::Global);
    it->second = ConstantExpr::getBitCast(g, Type::getInt8PtrTy(m_.getContext()));
  }
  return it->second;
}

Constant* Sites::get(Instruction* at, std::uint32_t what, std::uint32_t size, std::uint32_t flags) {
  LLVMContext& c = m_.getContext();
  Type* i8p = Type::getInt8PtrTy(c);
  Type* i32 = Type::getInt32Ty(c);
  Constant* null = ConstantPointerNull::get(cast<PointerType>(i8p));
  Constant *file = null, *text = null;
  std::string function = at->getFunction()->getName().str();
  unsigned line = 0, column = 0;
  if (const DILocation* loc = at->getDebugLoc().get()) {
    line = loc->getLine();
    column = loc->getColumn();
    if (!loc->getFilename().empty()) file = string(loc->getFilename().str());
    if (const DISubprogram* sp = loc->getScope()->getSubprogram(); sp && !sp->getName().empty())
      function = sp->getName().str();
    if (const DIFile* f = loc->getFile())
      if (Optional<StringRef> source = f->getSource(); source && line) text = string(line_of(*source, line));
  }
  Constant* fields[] = {file,
                        string(function),
                        text,
                        ConstantInt::get(i32, line),
                        ConstantInt::get(i32, column),
                        ConstantInt::get(i32, next_++),
                        ConstantInt::get(i32, size),
                        ConstantInt::get(i32, flags),
                        ConstantInt::get(i32, what)};
  auto* g = new GlobalVariable(m_, type_, true, GlobalValue::PrivateLinkage, ConstantStruct::get(type_, fields),
                               "emu.check.site");
  g->setAlignment(Align(8));
  return ConstantExpr::getBitCast(g, i8p);
}

}  // namespace emu::codegen
