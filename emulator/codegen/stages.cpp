// Between the kernel compiler's stages: verification and the module's text
// on request.
#include "codegen/stages.h"

#include "settings.h"

#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/raw_ostream.h>

#include <cstdio>
#include <cstdlib>

namespace emu::codegen {

using namespace llvm;

const char* const kStageNames[] = {"describe",   "link-builtins", "retarget",        "image-hooks",
                                   "checks",     "work-groups",   "context",         "work-items",
                                   "refusals",   "divisions",     "group-functions", "internalise",
                                   "kernel-table", "optimise",    nullptr};

void assertion_failed(const char* cond, const char* file, int line) {
  std::fprintf(stderr, "orvel-emu: kernel compiler assertion failed: %s (%s:%d)\n", cond, file, line);
  std::abort();
}

Stages::Stages(Module& m, std::string& log, bool verify)
    : m_(m), log_(log), verify_(verify), dump_(settings::dump_after(kStageNames)) {}

bool Stages::done(const char* stage, const std::function<std::string()>& invariant) {
  if (dump_ >= 0 && std::string(kStageNames[dump_]) == stage) {
    std::string text;
    raw_string_ostream os(text);
    os << "; ORVEL_EMU_DUMP_AFTER=" << stage << "\n";
    m_.print(os, nullptr);
    os.flush();
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }
  if (!verify_) return true;
  std::string why = invariant ? invariant() : std::string();
  if (why.empty()) {
    raw_string_ostream os(why);
    if (!verifyModule(m_, &os)) return true;
    os.flush();
  }
  while (!why.empty() && why.back() == '\n') why.pop_back();
  log_ += std::string("error: the kernel compiler's stage '") + stage + "' left invalid code: " + why + "\n";
  return false;
}

}  // namespace emu::codegen
