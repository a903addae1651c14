// Compiles, and the optimisation and code generation of host code, run on a
// thread of their own with a large stack. clang's parser, semantic analysis
// and code generation recurse once per nesting level of the source (nested
// ?:, unary operators, long operator chains, if nests), LLVM's passes on
// deep expressions too, and the caller's thread may have little stack: a
// deep program must end as a build failure or a success, never as a stack
// overflow in the caller.
#include "compiler/compile_guard.h"
#include "compiler/compiler.h"

#include <clang/Basic/Stack.h>
#include <clang/Basic/TokenKinds.h>
#include <clang/Frontend/CompilerInstance.h>
#include <clang/Frontend/FrontendActions.h>
#include <clang/Lex/HeaderSearchOptions.h>
#include <clang/Lex/Preprocessor.h>
#include <llvm/Support/raw_ostream.h>
#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace emu {
namespace {

// Reserved, not committed: pages are used only as deep as a compile goes.
constexpr std::size_t kStackSize = std::size_t(1) << 30;
constexpr std::size_t kGuardSize = std::size_t(1) << 16;

void* run(void* arg) {
  auto* fn = static_cast<const std::function<void()>*>(arg);
  // clang measures its stack use from here.
  clang::noteBottomOfStack();
  (*fn)();
  return nullptr;
}

}  // namespace

bool on_large_stacks(unsigned count, const std::function<void()>& fn, std::string& log) {
  struct Thread {
    void* stack;
    pthread_t id;
  };
  std::vector<Thread> threads;
  std::string error;
  for (unsigned i = 0; i < count; ++i) {
    void* stack = mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) {
      error = "error: cannot reserve the compiler's stack\n";
      break;
    }
    // A stack overflow must fault, not run into other memory.
    mprotect(stack, kGuardSize, PROT_NONE);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack, kStackSize);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&fn));
    pthread_attr_destroy(&attr);
    if (rc != 0) {
      munmap(stack, kStackSize);
      error = std::string("error: cannot start the compiler's thread: ") + std::strerror(rc) + "\n";
      break;
    }
    threads.push_back({stack, thread});
  }
  for (const Thread& t : threads) {
    pthread_join(t.id, nullptr);
    munmap(t.stack, kStackSize);
  }
  // Fewer threads than asked for still do all the work.
  if (threads.empty()) log += error;
  return !threads.empty();
}

bool on_large_stack(const std::function<void()>& fn, std::string& log) { return on_large_stacks(1, fn, log); }

bool compile_source(const std::string& source, const std::vector<Header>& headers,
                    const std::vector<std::string>& options, std::string& bitcode,
                    std::string& log, bool* reads_files) {
  bool ok = false;
  const bool ran =
      on_large_stack([&] { ok = compile_source_here(source, headers, options, bitcode, log, reads_files); }, log);
  return ran && ok;
}

}  // namespace emu

// ---- Nesting bound ------------------------------------------------------------
//
// clang's recursion follows the nesting of the program: nested ?:, unary
// operators and left-leaning operator chains in expressions, unbraced and
// else-if nests in statements, brackets (which clang itself bounds at 256).
// The estimate counts, over the preprocessed tokens, every operator, bracket
// and statement keyword since the last point where nesting ends:
// a statement's end (";" or "}" not followed by "else"), an element of an
// initializer list or of a call's arguments. A flat function of any length
// stays low; a deep nest grows by at least one per level.

namespace emu {
namespace {

class NestingScan : public clang::PreprocessorFrontendAction {
 public:
  long deepest = 0;
  unsigned line = 0;

 protected:
  void ExecuteAction() override {
    clang::Preprocessor& pp = getCompilerInstance().getPreprocessor();
    pp.EnterMainSourceFile();
    struct Frame {
      long base;
      bool resets_at_comma;  // an initializer list or a call's arguments
    };
    std::vector<Frame> frames;
    long depth = 0;
    bool statement_ended = false;
    clang::tok::TokenKind previous = clang::tok::unknown;
    clang::Token tok;
    for (pp.Lex(tok); tok.isNot(clang::tok::eof); pp.Lex(tok)) {
      const clang::tok::TokenKind kind = tok.getKind();
      if (statement_ended && kind != clang::tok::kw_else) depth = frames.empty() ? 0 : frames.back().base;
      statement_ended = false;
      switch (kind) {
        case clang::tok::l_paren:
        case clang::tok::l_square:
        case clang::tok::l_brace: {
          const bool call = kind == clang::tok::l_paren &&
                            (previous == clang::tok::identifier || previous == clang::tok::r_paren ||
                             previous == clang::tok::r_square);
          frames.push_back({depth, call || kind == clang::tok::l_brace});
          ++depth;
          break;
        }
        case clang::tok::r_paren:
        case clang::tok::r_square:
          // Counted too: a cast nests without leaving a bracket open.
          if (!frames.empty()) frames.pop_back();
          ++depth;
          break;
        case clang::tok::r_brace:
          if (!frames.empty()) frames.pop_back();
          statement_ended = true;
          break;
        case clang::tok::semi:
          statement_ended = true;
          break;
        case clang::tok::comma:
          if (!frames.empty() && frames.back().resets_at_comma)
            depth = frames.back().base + 1;
          else
            ++depth;  // the comma operator chains
          break;
        case clang::tok::identifier:
        case clang::tok::numeric_constant:
        case clang::tok::char_constant:
        case clang::tok::string_literal:
          break;
        default:
          if (clang::tok::getPunctuatorSpelling(kind) || kind == clang::tok::kw_if ||
              kind == clang::tok::kw_else || kind == clang::tok::kw_for || kind == clang::tok::kw_while ||
              kind == clang::tok::kw_do || kind == clang::tok::kw_switch)
            ++depth;
          break;
      }
      if (depth > deepest) {
        deepest = depth;
        if (deepest > kMaxNesting) {
          line = pp.getSourceManager().getPresumedLineNumber(tok.getLocation());
          return;
        }
      }
      previous = kind;
    }
  }
};

}  // namespace

bool nesting_within_bounds(const std::shared_ptr<clang::CompilerInvocation>& invocation,
                           llvm::IntrusiveRefCntPtr<llvm::vfs::FileSystem> files,
                           std::string& log) {
  clang::CompilerInstance ci;
  ci.setInvocation(invocation);
  // The compile proper reports the program's own errors.
  ci.createDiagnostics(new clang::IgnoringDiagConsumer, /*ShouldOwnClient=*/true);
  ci.createFileManager(files);
  ci.setVerboseOutputStream(llvm::nulls());
  NestingScan scan;
  ci.ExecuteAction(scan);
  if (scan.deepest <= kMaxNesting) return true;
  log += "program.cl:" + std::to_string(scan.line) + ": error: the program nests operators or statements " +
         "more than " + std::to_string(kMaxNesting) + " levels deep; the runtime does not compile it\n";
  return false;
}

// ---- Host include path ------------------------------------------------------------

void drop_host_include_paths(clang::CompilerInvocation& invocation,
                             const std::vector<std::string>& options) {
  std::vector<std::string> given;
  for (const std::string& o : options)
    if (o.compare(0, 2, "-I") == 0) given.push_back(o.substr(2));
  auto& entries = invocation.getHeaderSearchOpts().UserEntries;
  std::vector<clang::HeaderSearchOptions::Entry> kept;
  for (const auto& e : entries) {
    const bool from_environment =
        e.Group == clang::frontend::CSystem || e.Group == clang::frontend::CXXSystem ||
        e.Group == clang::frontend::ObjCSystem || e.Group == clang::frontend::ObjCXXSystem ||
        (e.Group == clang::frontend::Angled && std::find(given.begin(), given.end(), e.Path) == given.end());
    if (!from_environment) kept.push_back(e);
  }
  entries = std::move(kept);
}

}  // namespace emu
