// The JIT that links host code into the process, and what that code may
// reach: the C library's math and memory functions and the runtime's own
// entry points (printf, barriers, the checks, the work-item frames). Shared
// by the kernel compiler, which generates the code, and load_image, which
// loads stored code.
#pragma once

#include "exec/image.h"

#include <llvm/ExecutionEngine/Orc/JITTargetMachineBuilder.h>
#include <llvm/ExecutionEngine/Orc/LLJIT.h>

#include <memory>
#include <string>
#include <vector>

namespace llvm {
class MemoryBuffer;
namespace object {
class ObjectFile;
}
}  // namespace llvm

namespace emu::exec {

// The triple of all host code.
extern const char kTriple[];

// LLVM's native target, initialised once.
void init_targets();

// A target machine builder for the instruction set `target`.
llvm::orc::JITTargetMachineBuilder machine_builder(std::uint32_t target);

// A JIT for code of `jtmb`'s instruction set, every host symbol defined up
// front. Materialisation errors go to `session_errors` (for the build log),
// not to standard error.
llvm::Expected<std::unique_ptr<llvm::orc::LLJIT>> make_jit(llvm::orc::JITTargetMachineBuilder jtmb,
                                                           const std::shared_ptr<std::string>& session_errors);

// The address of a host symbol kernel code may call, or null.
void* host_symbol(llvm::StringRef name);

// The symbol that marks host code made by this build of the runtime, and
// whether an object carries it.
std::string native_mark();
bool marked(const llvm::object::ObjectFile& o);

// Host code compiled in parts (kernels apart, on several threads) is one
// object file all the same: the head object, which holds the mark and the
// kernel table, carries the other parts' objects in its section
// kPartsSection, each as a u64 length and its bytes. Code of one part has
// no such section.
extern const char kPartsSection[];
std::string pack_parts(const std::vector<std::string>& objects);

// Adds stored host code, the head object `object` (`parsed` is its view)
// and the parts it carries, to the JIT; false, with the reason in `why`, if
// a part is damaged or the JIT refuses an object.
bool add_stored(llvm::orc::LLJIT& jit, std::unique_ptr<llvm::MemoryBuffer> object,
                const llvm::object::ObjectFile& parsed, std::string& why);

// Each kernel's work-group function, `groups[i]` in the JIT's code; false,
// with the reason in `why`, if one cannot be linked.
bool link_groups(llvm::orc::LLJIT& jit, const std::vector<std::string>& groups, const std::string& session_errors,
                 Image& image, std::string& why);

// Checking mode: the addresses of the program's __constant data, from the
// table (kConstantTable) the kernel compiler added, into image.constants.
void read_constant_table(Image& image);

}  // namespace emu::exec
