// C99 inline definitions that build. A plain `inline` function is an inline
// definition in C99: clang emits no body for it where it is not inlined (at
// -O0 never), only an external call, and the executable then lacks it. Real
// programs expect such a function to work as it does on other OpenCL
// implementations, so each module that calls one gets a local copy of it.
// An explicit `extern` or `static`, and `gnu_inline`, keep their meaning.
#pragma once

#include <clang/CodeGen/CodeGenAction.h>

#include <memory>
#include <string>
#include <vector>

namespace llvm {
class LLVMContext;
class Module;
}  // namespace llvm

namespace emu {

// EmitLLVMOnlyAction, with the inline definitions of the source emitted as
// functions of their own (an inline kernel as a kernel). Call
// localize_inline_definitions on the module the action produced.
class EmitModuleAction : public clang::EmitLLVMOnlyAction {
 public:
  explicit EmitModuleAction(llvm::LLVMContext* context) : clang::EmitLLVMOnlyAction(context) {}

  // Gives every inline definition that was emitted internal linkage, and
  // removes those that nothing calls any more.
  void localize_inline_definitions(llvm::Module& module) const;

 protected:
  std::unique_ptr<clang::ASTConsumer> CreateASTConsumer(clang::CompilerInstance& ci,
                                                        llvm::StringRef file) override;

 private:
  std::vector<std::string> inline_definitions_;  // names in the module
};

}  // namespace emu
