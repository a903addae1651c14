// The sites of the checking mode's checks (check::Site, check/check.h): one
// constant per instrumented access, division or barrier, made from the
// instruction's debug location (file, line, column, the source function and,
// when the module embeds its source, the source line), whose address the
// check passes to the runtime.
#pragma once

#include "check/check.h"
#include "exec/launch.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/Module.h>

#include <map>
#include <string>

namespace emu::codegen {

// work_groups.cpp adds the table of the barriers' sites in checking mode
// (exec::kBarrierSiteTable), which the JIT reads back.
using exec::kBarrierSiteTable;

class Sites {
 public:
  explicit Sites(llvm::Module& m);
  // The site of the check made at `at`: what (check::SiteKind), the bytes
  // the source access covers and its flags (check::kRead, kWrite). An i8*
  // constant; the module's sites are numbered in the order they are made
  // (also across Sites objects).
  llvm::Constant* get(llvm::Instruction* at, std::uint32_t what, std::uint32_t size = 0, std::uint32_t flags = 0);

 private:
  llvm::Constant* string(const std::string& text);
  llvm::Module& m_;
  llvm::StructType* type_;
  std::uint32_t next_ = 0;
  std::map<std::string, llvm::Constant*> strings_;
};

}  // namespace emu::codegen
