// The kernel compiler's stages, in the order build_image (pipeline.cpp)
// runs them on a program's module. Each stage's file opens with its
// contract; the names in kStageNames are the ones ORVEL_EMU_DUMP_AFTER
// takes and the build log names when a stage leaves a broken module.
#pragma once

#include "exec/image.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace llvm {
class DataLayout;
class Function;
class Module;
class TargetMachine;
}  // namespace llvm

// An assertion on what a stage relies on, checked in builds with
// EMU_VERIFY_STAGES (debug and sanitizer builds), where a failure ends the
// process with the condition and its place; compiled out elsewhere. What a
// stage leaves behind is checked by its invariant in Stages::done instead,
// which fails the build rather than the process.
#ifdef EMU_VERIFY_STAGES
#define EMU_ASSERT(cond) ((cond) ? void(0) : ::emu::codegen::assertion_failed(#cond, __FILE__, __LINE__))
#else
#define EMU_ASSERT(cond) ((void)0)
#endif

namespace emu::codegen {

using exec::KernelInfo;

[[noreturn]] void assertion_failed(const char* cond, const char* file, int line);

// ---- Stages, in order ----

// describe.cpp: the kernels' signatures and metadata, with the argument
// sizes of `host`. Later stages find each kernel's function by its name.
std::vector<KernelInfo> describe_kernels(llvm::Module& m, const llvm::DataLayout& host);

// link_builtins.cpp: links in the functions of the built-in library the
// module calls. False, with the reason in `why`, if it cannot.
bool link_builtins(llvm::Module& m, std::string& why);

// retarget.cpp: the host triple and layout, the C calling convention.
void retarget(llvm::Module& m, const llvm::DataLayout& host);

// image_hooks.cpp: see image_hooks.h (lower_image_hooks, lower_image_reports).

// instrument_checks.cpp (checking mode): every access and division checked.
// Returns the declarations that take the context as their last parameter.
std::vector<llvm::Function*> instrument_checks(llvm::Module& m, std::vector<KernelInfo>& kernels);

// work_groups.cpp: barriers and fences, static __local variables. Fills
// each kernel's `barriers`, `static_local_size` and `local_variables`;
// returns the declarations that take the context as their last parameter.
std::vector<llvm::Function*> lower_work_groups(llvm::Module& m, std::vector<KernelInfo>& kernels);

// context.cpp: the hidden context parameter, for the kernels, the functions
// in `needs` and every function that calls one of `seeds` or of those,
// directly or not. Returns the functions that have it (new functions: the
// old ones are gone).
std::set<llvm::Function*> add_context(llvm::Module& m, const std::vector<KernelInfo>& kernels,
                                      const std::vector<llvm::Function*>& needs, std::set<llvm::Function*> seeds);

// The declarations add_context must start from besides the kernels' own: the
// work-item functions and printf.
std::set<llvm::Function*> context_seeds(llvm::Module& m);

// work_groups.cpp, once the context is a parameter: the group's local
// memory becomes a load from it.
void lower_local_memory(llvm::Module& m);

// instrument_checks.cpp, once the context is a parameter: the checks'
// region and work-item lookups become reads of it.
void lower_check_calls(llvm::Module& m);

// work_items.cpp: get_global_id() and the other work-item functions become
// loads from the context, printf a call of the runtime's emu_printf.
// Returns emu_printf's declaration, or null when nothing prints.
llvm::Function* lower_work_items(llvm::Module& m);

// refusals.cpp: each kernel that reaches a function the host does not
// provide gets its `refusal`; those functions get empty bodies so that the
// rest compiles. `host_printf` is emu_printf's declaration, or null.
void refuse_missing(llvm::Module& m, std::vector<KernelInfo>& kernels, llvm::Function* host_printf);

// divisions.cpp: integer divisions that cannot trap the host.
void guard_divisions(llvm::Module& m);

// group_functions.cpp: each kernel's work-group function; returns their
// names, kernels[i]'s at i.
std::vector<std::string> make_group_functions(llvm::Module& m, const std::vector<KernelInfo>& kernels,
                                              bool checked);

// private_size.cpp: each kernel's `private_size`, measured on its
// work-group function.
void measure_private_size(llvm::Module& m, const std::vector<std::string>& groups,
                          std::vector<KernelInfo>& kernels);

// finish.cpp: everything but the work-group functions internal; in checking
// mode, the table of the program's __constant data (kConstantTable), which
// `image.constants` describes.
void internalise(llvm::Module& m, const std::vector<std::string>& groups, exec::Image& image);

// finish.cpp: the mark of this build of the runtime and, for code that may
// be stored (not checked), the kernel table.
void add_kernel_table(llvm::Module& m, const exec::Image& image, const std::vector<std::string>& groups);

// hoist_checks.cpp (checking mode, in optimise): the bounds checks
// emu_check_inside(offset, length, size) of loops made once before them
// where their offsets' span is known, then every such call made compares.
extern const char kCheckInside[];
// Metadata of the loads of the running group from the context.
extern const char kCheckGroupLoad[];
bool hoist_checks(llvm::Function& f);  // true when it changed f
void lower_check_inside(llvm::Function& f);

// optimise.cpp: LLVM's O3 pipeline for the target machine.
void optimise(llvm::Module& m, llvm::TargetMachine& tm);

// ---- Invariants: what a stage leaves, checked in Stages::done ----
// Each returns what is wrong, or an empty string.

std::string invariant_retarget(llvm::Module& m);     // the host's triple, the C calling convention
std::string invariant_work_groups(llvm::Module& m);  // no barrier, fence or __local variable left
std::string invariant_context(llvm::Module& m, const std::vector<KernelInfo>& kernels);  // kernels take it
std::string invariant_work_items(llvm::Module& m);   // no work-item function, printf or context hook called
std::string invariant_refusals(llvm::Module& m);     // whatever is still called exists on the host
std::string invariant_divisions(llvm::Module& m);    // every divisor guarded
std::string invariant_group_functions(llvm::Module& m, const std::vector<std::string>& groups);
std::string invariant_internalise(llvm::Module& m, const std::vector<std::string>& groups);  // all but those

// ---- Between stages ----

extern const char* const kStageNames[];  // null-terminated

// Ends each stage of one build. In builds with EMU_VERIFY_STAGES (debug and
// sanitizer builds), or when `verify` is set, the stage's invariant (a
// description of what is wrong, empty when it holds) and the module are
// checked, and a failure is reported in `log` with the stage's name; the
// module's text goes to standard error after the stage ORVEL_EMU_DUMP_AFTER
// names.
class Stages {
 public:
  Stages(llvm::Module& m, std::string& log, bool verify = kVerifyDefault);
  // False when the stage left the module broken.
  bool done(const char* stage, const std::function<std::string()>& invariant = {});

#ifdef EMU_VERIFY_STAGES
  static constexpr bool kVerifyDefault = true;
#else
  static constexpr bool kVerifyDefault = false;
#endif

 private:
  llvm::Module& m_;
  std::string& log_;
  bool verify_;
  int dump_;  // index in kStageNames, or -1
};

}  // namespace emu::codegen
