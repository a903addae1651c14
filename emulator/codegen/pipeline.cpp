// The kernel compiler: from an executable's SPIR bitcode to host code.
//
// The stages (stages.h, one file each) run in this order on the program's
// module: the kernels are described, the built-in library is linked in, the
// module is retargeted to the host, the image hooks, checks (checking mode),
// barriers and static __local variables are lowered, the work-item context
// becomes a hidden parameter and the work-item functions and printf read
// it, kernels that reach what the host lacks get their refusal, divisions
// are guarded, each kernel gets its work-group function, whose private
// memory is measured, and everything else becomes internal. Then either
// stored code of this build (a program binary's) is loaded in place of the
// rest, or the kernel table is added, the module optimised and compiled to
// an object file, which LLVM's JIT (exec/jit.h) links into the process.
#include "codegen/check_classes.h"
#include "codegen/image_hooks.h"
#include "codegen/stages.h"

#include "check/check.h"
#include "compiler/compiler.h"
#include "exec/jit.h"

#include <llvm/Bitcode/BitcodeReader.h>
#include <llvm/ExecutionEngine/Orc/CompileUtils.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/DebugInfo.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Object/ObjectFile.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/Target/TargetMachine.h>

namespace emu::exec {
namespace {

using namespace llvm;
using namespace emu::codegen;

// The stages up to the finished module. Returns the work-group functions'
// names, or false with the reason in `why` (in `log` for a broken stage).
bool rewrite(Module& m, Image& image, const DataLayout& host, std::vector<std::string>& groups, std::string& log,
             std::string& why) {
  Stages stages(m, log);
  std::vector<KernelInfo>& kernels = image.kernels;
  kernels = describe_kernels(m, host);
  if (!stages.done("describe")) return false;
  if (!link_builtins(m, why)) return false;
  if (!stages.done("link-builtins")) return false;
  retarget(m, host);
  if (!stages.done("retarget", [&] { return invariant_retarget(m); })) return false;

  Function* image_reports = lower_image_hooks(m, image.checked);
  if (!stages.done("image-hooks")) return false;
  std::vector<Function*> needs;
  if (image.checked)
    needs = instrument_checks(m, kernels);
  else
    drop_vector_marks(m);
  if (!stages.done("checks")) return false;
  for (Function* f : lower_work_groups(m, kernels)) needs.push_back(f);
  if (!stages.done("work-groups", [&] { return invariant_work_groups(m); })) return false;

  std::set<Function*> seeds = context_seeds(m);
  if (image_reports) seeds.insert(image_reports);
  add_context(m, kernels, needs, seeds);
  if (!stages.done("context", [&] { return invariant_context(m, kernels); })) return false;
  lower_check_calls(m);
  lower_local_memory(m);
  lower_image_reports(m, image_reports);
  Function* host_printf = lower_work_items(m);
  if (!stages.done("work-items", [&] { return invariant_work_items(m); })) return false;
  refuse_missing(m, kernels, host_printf);
  if (!stages.done("refusals", [&] { return invariant_refusals(m); })) return false;
  guard_divisions(m);
  if (!stages.done("divisions", [&] { return invariant_divisions(m); })) return false;

  groups = make_group_functions(m, kernels, image.checked);
  if (!stages.done("group-functions", [&] { return invariant_group_functions(m, groups); })) return false;
  measure_private_size(m, groups, kernels);
  internalise(m, groups, image);
  return stages.done("internalise", [&] { return invariant_internalise(m, groups); });
}

// Stored code of this build for the image, loaded as it is; false, with a
// note in `log` when `verbose`, if it cannot be used and the kernels are to
// be compiled here. `failed` is set when the JIT cannot start at all.
bool load_stored(const std::string& native, std::uint32_t target, const std::vector<std::string>& groups,
                 Image& image, std::string& log, bool verbose, std::string& failed) {
  auto put_aside = [&](std::string why) {
    while (!why.empty() && why.back() == '\n') why.pop_back();
    if (verbose)
      log += "note: the binary's native code cannot be used (" + why + "); kernels are compiled from its bitcode\n";
    return false;
  };
  auto object = MemoryBuffer::getMemBufferCopy(native, "program-native");
  auto parsed = object::ObjectFile::createObjectFile(object->getMemBufferRef());
  if (!parsed) return put_aside("it cannot be read: " + toString(parsed.takeError()));
  if (!marked(**parsed)) {
    if (verbose)
      log += "note: the binary's native code was made by another build of the runtime; kernels are "
             "compiled from its bitcode\n";
    return false;
  }
  auto session_errors = std::make_shared<std::string>();
  auto jit = make_jit(machine_builder(target), session_errors);
  if (!jit) {
    failed = toString(jit.takeError());
    return false;
  }
  if (Error e = (*jit)->addObjectFile(std::move(object))) return put_aside("the JIT refused it: " + toString(std::move(e)));
  std::string why;
  if (!link_groups(**jit, groups, *session_errors, image, why)) return put_aside(why);
  image.jit = std::move(*jit);
  return true;
}

std::shared_ptr<Image> build_image_here(const std::string& bitcode, std::uint32_t target, std::string& log,
                                        const std::string& native, std::string* native_out, bool checking,
                                        bool verbose) {
  init_targets();
  auto fail = [&](const std::string& why) -> std::shared_ptr<Image> {
    log += "error: " + why + "\n";
    return nullptr;
  };

  const std::uint32_t wanted = target;
  if (!host_runs(target)) {
    const std::uint32_t host = best_host_target();
    if (verbose)
      log += std::string("note: this processor lacks ") + (target_name(target) ? target_name(target) : "?") +
               "; kernels run as " + target_name(host) + " code\n";
    target = host;
  }
  // Stored code is used only for the instruction set it was made for, and
  // never in checking mode: it has no checks in it.
  const bool load_native = !native.empty() && target == wanted && !checking && !check::enabled();
  orc::JITTargetMachineBuilder jtmb = machine_builder(target);
  auto tm = jtmb.createTargetMachine();
  if (!tm) return fail("no code generator for " + jtmb.getCPU() + ": " + toString(tm.takeError()));

  auto context = std::make_unique<LLVMContext>();
  auto parsed = parseBitcodeFile(MemoryBufferRef(bitcode, "program"), *context);
  if (!parsed) return fail("the program's bitcode cannot be read: " + toString(parsed.takeError()));
  std::unique_ptr<Module> m = std::move(*parsed);

  auto image = std::make_shared<Image>();
  image->target = target;
  image->checked = checking || check::enabled();
  // The line tables the bitcode carries are for the checks' reports: code
  // without checks is made without them, as it always was.
  if (!image->checked) StripDebugInfo(*m);
  std::vector<std::string> groups;
  std::string why;
  if (!rewrite(*m, *image, (*tm)->createDataLayout(), groups, log, why)) {
    if (why.empty()) return nullptr;  // a broken stage, in the log
    return fail(why);
  }

  std::string broken;
  raw_string_ostream os(broken);
  if (verifyModule(*m, &os)) return fail("the kernel code is invalid: " + os.str());
  // Whatever is still declared must be one of the host functions.
  auto foreign_call = [&]() -> std::string {
    for (Function& f : *m)
      if (f.isDeclaration() && !f.isIntrinsic() && !f.use_empty() && !host_symbol(f.getName()))
        return "the kernel code calls '" + f.getName().str() + "', which the host lacks";
    return "";
  };
  if (std::string why = foreign_call(); !why.empty()) return fail(why);
  // Stored code calls into this runtime (the work-group context, printf) as
  // the build that made it did: only code made by this very build of the
  // runtime, whose mark it carries, is loaded. Any other is put aside and
  // the kernels are compiled here.
  if (load_native) {
    std::string failed;
    if (load_stored(native, target, groups, *image, log, verbose, failed)) return image;
    if (!failed.empty()) return fail(failed);
  }

  Stages stages(*m, log);
  add_kernel_table(*m, *image, groups);
  if (!stages.done("kernel-table")) return nullptr;
  optimise(*m, **tm);
  if (!stages.done("optimise")) return nullptr;
  if (std::string why = foreign_call(); !why.empty()) return fail(why);

  auto session_errors = std::make_shared<std::string>();
  auto jit = make_jit(std::move(jtmb), session_errors);
  if (!jit) return fail(toString(jit.takeError()));
  auto compiled = orc::SimpleCompiler(**tm)(*m);
  if (!compiled) return fail("code generation failed: " + toString(compiled.takeError()));
  std::unique_ptr<MemoryBuffer> object = std::move(*compiled);
  if (native_out && target == wanted && !image->checked)
    native_out->assign(object->getBufferStart(), object->getBufferSize());
  if (Error e = (*jit)->addObjectFile(std::move(object)))
    return fail("the JIT refused the module: " + toString(std::move(e)));
  if (!link_groups(**jit, groups, *session_errors, *image, why)) return fail(why);
  image->jit = std::move(*jit);
  read_constant_table(*image);
  return image;
}

}  // namespace

// LLVM's passes and code generation recurse on deep code as clang does: the
// build runs on the compiler's large stack. That thread ends with the
// build, so the caller's thread never holds LLVM's thread-local state.
std::shared_ptr<Image> build_image(const std::string& bitcode, std::uint32_t target, std::string& log,
                                   const std::string& native, std::string* native_out, bool checking,
                                   bool verbose) {
  std::shared_ptr<Image> image;
  if (!on_large_stack(
          [&] { image = build_image_here(bitcode, target, log, native, native_out, checking, verbose); }, log))
    return nullptr;
  return image;
}

}  // namespace emu::exec
