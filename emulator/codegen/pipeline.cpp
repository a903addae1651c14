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
// an object file, which LLVM's JIT (exec/jit.h) links into the process. A
// program of several kernels is optimised and compiled in parts, kernels
// apart, on several threads at once (compile_parts). A build may leave that
// rest (finish_image) to a thread of its own and return (PendingImage).
#include "codegen/check_classes.h"
#include "codegen/image_hooks.h"
#include "codegen/stages.h"

#include "check/check.h"
#include "compiler/compiler.h"
#include "exec/jit.h"
#include "settings.h"

#include <llvm/Bitcode/BitcodeReader.h>
#include <llvm/Bitcode/BitcodeWriter.h>
#include <llvm/ExecutionEngine/Orc/CompileUtils.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/DebugInfo.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Object/ObjectFile.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/Target/TargetMachine.h>
#include <llvm/Transforms/IPO/GlobalDCE.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <set>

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

// The first call of a function the host lacks, or "".
std::string foreign_call(Module& m) {
  for (Function& f : m)
    if (f.isDeclaration() && !f.isIntrinsic() && !f.use_empty() && !host_symbol(f.getName()))
      return "the kernel code calls '" + f.getName().str() + "', which the host lacks";
  return "";
}

// One part of a program compiled apart: some kernels' work-group functions
// and everything they reach, which each part has a copy of (internal, so the
// copies do not meet in the JIT). Kernels of a program share no state but
// __constant data, which a copy does not change; checked code, whose checks
// know each __constant variable by its one address, is never split.
struct Part {
  std::vector<std::size_t> kernels;  // indices into the work-group functions
  std::size_t size = 0;              // instructions, to balance the parts
  std::string object, log, why;
};

// The instructions of `f` and of every function it reaches.
std::size_t reach_size(Function* f) {
  std::set<Function*> seen{f};
  std::vector<Function*> work{f};
  std::size_t size = 0;
  while (!work.empty()) {
    Function* g = work.back();
    work.pop_back();
    for (Instruction& i : instructions(*g)) {
      ++size;
      for (Value* op : i.operands())
        if (auto* callee = dyn_cast<Function>(op->stripPointerCasts()))
          if (!callee->isDeclaration() && seen.insert(callee).second) work.push_back(callee);
    }
  }
  return size;
}

// At most `count` parts of about the same size, the largest kernels first.
std::vector<Part> plan_parts(Module& m, const std::vector<std::string>& groups, unsigned count) {
  std::vector<std::pair<std::size_t, std::size_t>> sizes;  // size, kernel
  for (std::size_t i = 0; i < groups.size(); ++i) {
    Function* f = m.getFunction(groups[i]);
    sizes.emplace_back(f ? reach_size(f) : 0, i);
  }
  std::sort(sizes.begin(), sizes.end(), [](auto& a, auto& b) { return a.first > b.first; });
  std::vector<Part> parts(std::min<std::size_t>(count, groups.size()));
  for (const auto& [size, kernel] : sizes) {
    Part& p = *std::min_element(parts.begin(), parts.end(), [](auto& a, auto& b) { return a.size < b.size; });
    p.kernels.push_back(kernel);
    p.size += size + 1;
  }
  return parts;
}

// Leaves in `m` only the work-group functions `keep` names (by index into
// `groups`) and what they reach; `head` keeps the mark and the kernel table,
// which only the head part has.
void keep_only(Module& m, const std::vector<std::string>& groups, const std::vector<std::size_t>& keep, bool head) {
  std::set<std::size_t> kept(keep.begin(), keep.end());
  for (std::size_t i = 0; i < groups.size(); ++i)
    if (!kept.count(i))
      if (Function* f = m.getFunction(groups[i])) {
        if (f->use_empty())
          f->eraseFromParent();
        else
          f->deleteBody();
      }
  if (!head)
    for (const std::string& name : {exec::native_mark(), std::string("emu.kernel_table")})
      if (GlobalVariable* g = m.getGlobalVariable(name)) g->eraseFromParent();
  ModuleAnalysisManager mam;
  ModulePassManager mpm;
  mpm.addPass(GlobalDCEPass());
  PassBuilder().registerModuleAnalyses(mam);
  mpm.run(m, mam);
}

// Optimises and compiles each part of the finished module `m` on threads of
// its own (each part in its own LLVMContext, read from the module's
// bitcode), then reduces `m` to the head: the mark, the kernel table and the
// parts' objects (exec::kPartsSection). Returns the head's object followed
// by the parts', or nothing, with the reason in `why` or `log`.
std::vector<std::string> compile_parts(Module& m, std::vector<Part>& parts, const std::vector<std::string>& groups,
                                       std::uint32_t target, TargetMachine& tm, std::string& log,
                                       std::string& why) {
  std::string bitcode;
  {
    raw_string_ostream os(bitcode);
    WriteBitcodeToFile(m, os);
  }
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next++) < parts.size();) {
      Part& part = parts[i];
      LLVMContext context;
      auto parsed = parseBitcodeFile(MemoryBufferRef(bitcode, "program-part"), context);
      if (!parsed) {
        part.why = "a part of the program cannot be read back: " + toString(parsed.takeError());
        continue;
      }
      Module& pm = **parsed;
      auto ptm = machine_builder(target).createTargetMachine();
      if (!ptm) {
        part.why = "no code generator: " + toString(ptm.takeError());
        continue;
      }
      keep_only(pm, groups, part.kernels, false);
      optimise(pm, **ptm);
      if (!Stages(pm, part.log).done("optimise")) continue;
      if (std::string foreign = foreign_call(pm); !foreign.empty()) {
        part.why = foreign;
        continue;
      }
      auto compiled = orc::SimpleCompiler(**ptm)(pm);
      if (!compiled) {
        part.why = "code generation failed: " + toString(compiled.takeError());
        continue;
      }
      part.object.assign((*compiled)->getBufferStart(), (*compiled)->getBufferSize());
    }
  };
  if (!on_large_stacks(static_cast<unsigned>(parts.size()), work, log)) return {};
  std::vector<std::string> objects(1);
  bool complete = true;
  for (Part& part : parts) {
    log += part.log;
    if (why.empty()) why = part.why;
    if (part.object.empty()) complete = false;
    objects.push_back(std::move(part.object));
  }
  if (!complete) return {};

  keep_only(m, groups, {}, true);
  LLVMContext& c = m.getContext();
  Constant* bytes = ConstantDataArray::getString(
      c, exec::pack_parts(std::vector<std::string>(objects.begin() + 1, objects.end())), false);
  auto* g = new GlobalVariable(m, bytes->getType(), true, GlobalValue::ExternalLinkage, bytes, "emu.parts");
  g->setSection(exec::kPartsSection);
  g->setAlignment(Align(1));
  auto head = orc::SimpleCompiler(tm)(m);
  if (!head) {
    why = "code generation failed: " + toString(head.takeError());
    return {};
  }
  objects[0].assign((*head)->getBufferStart(), (*head)->getBufferSize());
  return objects;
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
  std::string why;
  if (!add_stored(**jit, std::move(object), **parsed, why)) return put_aside(why);
  if (!link_groups(**jit, groups, *session_errors, image, why)) return put_aside(why);
  image.jit = std::move(*jit);
  return true;
}

}  // namespace

struct PendingImage::Work {
  std::unique_ptr<LLVMContext> context;
  std::unique_ptr<Module> m;  // after its context, so that it goes first
  std::unique_ptr<TargetMachine> tm;
  std::shared_ptr<Image> image;
  std::vector<std::string> groups;
  std::vector<Part> parts;
  std::uint32_t target = 0;
  bool keep_native = false;  // the object code is wanted (unchecked code of the set asked for)
  std::shared_ptr<std::string> session_errors = std::make_shared<std::string>();
  std::unique_ptr<orc::LLJIT> jit;
  std::string log, native;
  std::shared_ptr<Image> result;
};

namespace {

// The rest of a build after the rewrites: the finished module optimised and
// compiled (in parts when planned), its objects linked in a JIT of their own.
// Notes and errors go to work.log.
std::shared_ptr<Image> finish_image(PendingImage::Work& work) {
  std::string& log = work.log;
  std::string why;
  auto fail = [&](const std::string& why) -> std::shared_ptr<Image> {
    log += "error: " + why + "\n";
    return nullptr;
  };
  Module& m = *work.m;
  TargetMachine& tm = *work.tm;
  std::vector<std::string> objects;
  if (work.parts.size() > 1) {
    objects = compile_parts(m, work.parts, work.groups, work.target, tm, log, why);
    if (objects.empty()) {
      if (why.empty()) return nullptr;  // a broken stage, in the log
      return fail(why);
    }
  } else {
    optimise(m, tm);
    if (!Stages(m, log).done("optimise")) return nullptr;
    if (std::string why = foreign_call(m); !why.empty()) return fail(why);
    auto compiled = orc::SimpleCompiler(tm)(m);
    if (!compiled) return fail("code generation failed: " + toString(compiled.takeError()));
    objects.emplace_back((*compiled)->getBufferStart(), (*compiled)->getBufferSize());
  }
  // The module is done with: its memory goes before the JIT's comes.
  work.m.reset();
  work.context.reset();

  if (!work.jit) {
    auto jit = make_jit(machine_builder(work.target), work.session_errors);
    if (!jit) return fail(toString(jit.takeError()));
    work.jit = std::move(*jit);
  }
  if (work.keep_native) work.native = objects[0];
  for (std::string& o : objects)
    if (Error e = work.jit->addObjectFile(MemoryBuffer::getMemBufferCopy(o, "program-native")))
      return fail("the JIT refused the module: " + toString(std::move(e)));
  Image& image = *work.image;
  if (!link_groups(*work.jit, work.groups, *work.session_errors, image, why)) return fail(why);
  image.jit = std::move(work.jit);
  read_constant_table(image);
  return std::move(work.image);
}

std::shared_ptr<Image> build_image_here(const std::string& bitcode, std::uint32_t target, std::string& log,
                                        const std::string& native, std::string* native_out, bool checking,
                                        bool verbose, std::unique_ptr<PendingImage>* later) {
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
  if (std::string why = foreign_call(*m); !why.empty()) return fail(why);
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

  auto rest = std::make_unique<PendingImage::Work>();
  rest->image = std::move(image);
  rest->groups = std::move(groups);
  rest->target = target;
  rest->keep_native = target == wanted && !rest->image->checked;
  // Kernels are compiled apart, on threads of their own, when there are
  // several kernels and cores.
  if (!rest->image->checked) rest->parts = plan_parts(*m, rest->groups, settings::threads());
  rest->tm = std::move(*tm);
  rest->m = std::move(m);
  rest->context = std::move(context);
  if (later && !rest->image->checked) {
    // The JIT is made here, so that what it sets up once per process exists
    // before the wait at exit does (it outlives those threads).
    auto jit = make_jit(machine_builder(target), rest->session_errors);
    if (!jit) return fail(toString(jit.takeError()));
    rest->jit = std::move(*jit);
    *later = std::make_unique<PendingImage>(std::move(rest));
    return nullptr;
  }
  std::shared_ptr<Image> done = finish_image(*rest);
  log += rest->log;
  if (native_out) *native_out = std::move(rest->native);
  return done;
}

}  // namespace

namespace {

// Background builds still running; the process waits for them at exit, so
// that none of them runs on while its statics are destroyed.
struct Running {
  std::mutex lock;
  std::condition_variable ended;
  unsigned count = 0;
  ~Running() {
    std::unique_lock<std::mutex> g(lock);
    ended.wait(g, [&] { return count == 0; });
  }
};

Running& running() {
  static Running r;
  return r;
}

}  // namespace

PendingImage::PendingImage(std::unique_ptr<Work> work) : work_(std::move(work)) {
  Running& r = running();
  {
    std::lock_guard<std::mutex> g(r.lock);
    ++r.count;
  }
  auto body = [this, &r] {
    if (!on_large_stack([&] { work_->result = finish_image(*work_); }, work_->log)) work_->result = nullptr;
    std::lock_guard<std::mutex> g(r.lock);
    --r.count;
    r.ended.notify_all();
  };
  try {
    thread_ = std::thread(body);
  } catch (const std::system_error&) {
    body();  // no thread to spare: the work is done here
  }
}

PendingImage::~PendingImage() {
  if (thread_.joinable()) thread_.join();
}

std::shared_ptr<Image> PendingImage::wait(std::string& log, std::string* native_out) {
  if (thread_.joinable()) thread_.join();
  if (!work_) return nullptr;
  log += work_->log;
  if (native_out) *native_out = std::move(work_->native);
  std::shared_ptr<Image> image = std::move(work_->result);
  work_.reset();
  return image;
}

// LLVM's passes and code generation recurse on deep code as clang does: the
// build runs on the compiler's large stack. That thread ends with the
// build, so the caller's thread never holds LLVM's thread-local state; so
// does the thread of a build left to run on (PendingImage).
std::shared_ptr<Image> build_image(const std::string& bitcode, std::uint32_t target, std::string& log,
                                   const std::string& native, std::string* native_out, bool checking,
                                   bool verbose, std::unique_ptr<PendingImage>* later) {
  std::shared_ptr<Image> image;
  if (later) later->reset();
  if (!on_large_stack(
          [&] { image = build_image_here(bitcode, target, log, native, native_out, checking, verbose, later); },
          log))
    return nullptr;
  return image;
}

}  // namespace emu::exec
