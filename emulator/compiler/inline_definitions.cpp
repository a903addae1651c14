// Inline definitions: found in the AST before code generation, emitted as
// externally visible functions (GNU inline rules for that one definition),
// then made internal in the module, so that each module keeps its own copy
// and two objects defining the same inline function still link.
#include "compiler/inline_definitions.h"

#include <clang/AST/ASTConsumer.h>
#include <clang/AST/ASTContext.h>
#include <clang/AST/Attr.h>
#include <clang/AST/Decl.h>
#include <clang/AST/GlobalDecl.h>
#include <clang/CodeGen/ModuleBuilder.h>
#include <clang/Frontend/MultiplexConsumer.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Module.h>

namespace emu {
namespace {

// Runs before code generation finishes the translation unit: only then are
// all declarations of a function known, and with them whether its definition
// is an inline definition. Such functions have not been emitted yet (clang
// defers them until the end), so the attribute added here decides how they
// are.
class FindInlineDefinitions : public clang::ASTConsumer {
 public:
  FindInlineDefinitions(clang::CodeGenerator* codegen, std::vector<std::string>* names)
      : codegen_(codegen), names_(names) {}

  void HandleTranslationUnit(clang::ASTContext& ast) override {
    if (ast.getDiagnostics().hasErrorOccurred()) return;  // nothing will be emitted
    for (clang::Decl* d : ast.getTranslationUnitDecl()->decls()) {
      auto* f = llvm::dyn_cast<clang::FunctionDecl>(d);
      if (!f || !f->doesThisDeclarationHaveABody() || !f->isInlined() || !f->isExternallyVisible() ||
          f->hasAttr<clang::GNUInlineAttr>() || f->isInlineDefinitionExternallyVisible())
        continue;
      f->addAttr(clang::GNUInlineAttr::CreateImplicit(ast));
      if (f->hasAttr<clang::OpenCLKernelAttr>()) {
        // Nothing calls a kernel, so it would stay deferred: hand it to code
        // generation again, now as a definition that must be emitted.
        codegen_->HandleTopLevelDecl(clang::DeclGroupRef(f));
      } else {
        names_->push_back(codegen_->GetMangledName(f).str());
      }
    }
  }

 private:
  clang::CodeGenerator* codegen_;
  std::vector<std::string>* names_;
};

}  // namespace

std::unique_ptr<clang::ASTConsumer> EmitModuleAction::CreateASTConsumer(clang::CompilerInstance& ci,
                                                                        llvm::StringRef file) {
  std::unique_ptr<clang::ASTConsumer> codegen = clang::EmitLLVMOnlyAction::CreateASTConsumer(ci, file);
  if (!codegen) return nullptr;
  inline_definitions_.clear();
  std::vector<std::unique_ptr<clang::ASTConsumer>> consumers;
  consumers.push_back(std::make_unique<FindInlineDefinitions>(getCodeGenerator(), &inline_definitions_));
  consumers.push_back(std::move(codegen));
  return std::make_unique<clang::MultiplexConsumer>(std::move(consumers));
}

void EmitModuleAction::localize_inline_definitions(llvm::Module& module) const {
  for (const std::string& name : inline_definitions_) {
    llvm::Function* f = module.getFunction(name);
    if (f && !f->isDeclaration()) f->setLinkage(llvm::GlobalValue::InternalLinkage);
  }
  // Where the optimiser inlined every call, the copy is dead; one inline
  // function may be the last caller of another, hence the repeat.
  for (bool removed = true; removed;) {
    removed = false;
    for (const std::string& name : inline_definitions_) {
      llvm::Function* f = module.getFunction(name);
      if (!f || !f->hasLocalLinkage()) continue;
      f->removeDeadConstantUsers();
      if (f->use_empty()) {
        f->eraseFromParent();
        removed = true;
      }
    }
  }
}

}  // namespace emu
