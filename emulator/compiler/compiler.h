// The compiler side of the runtime: build options, the target instruction
// set, OpenCL C to LLVM bitcode, linking, SPIR-V and the binary container.
// Nothing here knows about OpenCL handles; program.cpp glues it to the API.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace emu {

// Serialises every use of LLVM and clang in the runtime: builds of different
// programs may be requested from several threads at once.
std::mutex& compiler_lock();

// ---- Target instruction set -------------------------------------------------

enum TargetId : std::uint32_t {
  kTargetSse2 = 1,
  kTargetSse42 = 2,
  kTargetAvx = 3,
  kTargetAvx2 = 4,
  kTargetAvx512 = 5,
};

const char* target_name(std::uint32_t id);  // nullptr for an unknown id
// Whether this processor runs code of `target`; the best set it runs.
bool host_runs(std::uint32_t target);
std::uint32_t best_host_target();

// Reads CL_CONFIG_CPU_TARGET_ARCH: unset means the host's best instruction
// set, "tavik-avx" means AVX, anything else is refused. Appends the reason
// of a refusal to `log`, and when `verbose` one line saying what was chosen
// and why.
bool choose_target(std::uint32_t& id, std::string& log, bool verbose);
// The instruction set a build would choose now (for the device queries):
// AVX for CL_CONFIG_CPU_TARGET_ARCH=tavik-avx, else the host's best.
std::uint32_t device_target();

// ---- Build options ----------------------------------------------------------

enum class OptionUse { compile, build, link };

struct Options {
  std::vector<std::string> clang;  // compile options, as clang arguments
  bool create_library = false;     // link only: -create-library
  bool check = false;              // -orvel-emu-check: the checking mode for this program
  bool verbose = false;            // -orvel-emu-verbose: the log names the target and adds notes
  bool debug = false;              // -g: debug information asked for
};

// Splits `text` as a POSIX shell would split words (quotes and backslashes,
// no expansion of any kind) and validates every word against the options the
// runtime knows for `use`. On failure `log` names the offending word.
bool parse_options(const char* text, OptionUse use, Options& out, std::string& log);

// Makes printable text of outside input put into a log.
std::string printable(const std::string& s);

// ---- Compiling, linking, SPIR-V ----------------------------------------------

struct Header {
  std::string name;
  std::string text;
};

// Runs fn on a thread of its own with a 1 GiB reserved stack and waits for
// it; false, with a log line, if that thread cannot be made.
bool on_large_stack(const std::function<void()>& fn, std::string& log);

// Runs fn on `count` such threads at once (fn shares its work out among
// them) and waits for all; false, with a log line, if none can be made.
// When only some can, those run fn.
bool on_large_stacks(unsigned count, const std::function<void()>& fn, std::string& log);

// OpenCL C source to LLVM bitcode (SPIR 64-bit), in-process, on a thread of
// its own with a large stack (compile_guard.cpp). Diagnostics are appended
// to `log`. Returns false on any error. `reads_files`, if given, tells
// whether the compile read files of the user's (#include), which makes its
// result depend on more than its arguments.
bool compile_source(const std::string& source, const std::vector<Header>& headers,
                    const std::vector<std::string>& options, std::string& bitcode,
                    std::string& log, bool* reads_files = nullptr);

// The same on the calling thread (compile.cpp).
bool compile_source_here(const std::string& source, const std::vector<Header>& headers,
                         const std::vector<std::string>& options, std::string& bitcode,
                         std::string& log, bool* reads_files);

// Links bitcode modules in the order given. An executable (library false)
// must call nothing that neither a module nor the OpenCL built-ins define;
// its kernel names are returned in `kernels`.
bool link_bitcode(const std::vector<std::string>& modules, bool library,
                  std::string& bitcode, std::vector<std::string>& kernels,
                  std::string& log);

// Validates `bitcode`: a module LLVM reads and verifies, for this runtime's
// target and data layout.
bool validate_bitcode(const std::string& bitcode, std::string& why);

// The same validation in the helper process: LLVM's reader ends the process on
// some damaged bitcode. Bitcode it accepts is safe to read in-process.
bool validate_bitcode_apart(const std::string& bitcode, std::string& why);

// SPIR-V module to LLVM bitcode. The translation runs in a helper process so
// that a malformed module cannot end the caller's process.
bool spirv_to_bitcode(const std::string& module, std::string& bitcode, std::string& log);

// Cheap structural validation of a SPIR-V module: size, magic, version,
// instruction lengths, OpMemoryModel.
bool spirv_header_ok(const unsigned char* data, std::size_t size, std::string& why);

// ---- Program binaries ---------------------------------------------------------

struct Container {
  std::uint32_t kind = 0;    // CL_PROGRAM_BINARY_TYPE_* value
  std::uint32_t target = 0;  // TargetId
  std::string bitcode;
  std::string native;        // host object code of an executable for `target`, or empty
};

std::string pack_container(const Container& c);
// Verifies header and checksum before anything looks at the payload.
bool unpack_container(const unsigned char* data, std::size_t size, Container& out,
                      std::string& why);

}  // namespace emu
