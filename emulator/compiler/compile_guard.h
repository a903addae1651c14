// Guards of the in-process compile (compile_guard.cpp): what compile.cpp
// validates or adjusts between making clang's invocation and running it.
#pragma once

#include <clang/Frontend/CompilerInvocation.h>
#include <llvm/Support/VirtualFileSystem.h>

#include <memory>
#include <string>
#include <vector>

namespace emu {

// The most operators, brackets and statements one program may nest or chain
// (a count that bounds the depth of clang's recursion on it).
constexpr long kMaxNesting = 100000;

// Preprocesses the program alone and estimates, from its tokens, how deep
// clang will recurse on it. False, with a log line, when the estimate passes
// kMaxNesting: such a program would overflow even the compiler's own stack.
bool nesting_within_bounds(const std::shared_ptr<clang::CompilerInvocation>& invocation,
                           llvm::IntrusiveRefCntPtr<llvm::vfs::FileSystem> files,
                           std::string& log);

// Drops the include directories that clang's driver took from the host's
// environment (CPATH, C_INCLUDE_PATH, CPLUS_INCLUDE_PATH,
// OBJC_INCLUDE_PATH): a program sees only its -I directories. `options` are
// the build options as handed to clang.
void drop_host_include_paths(clang::CompilerInvocation& invocation,
                             const std::vector<std::string>& options);

}  // namespace emu
