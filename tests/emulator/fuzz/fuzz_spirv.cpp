// Fuzz target: the SPIR-V entry of the emulation runtime, as
// clCreateProgramWithILKHR runs it: the structural check in-process and, for
// a module that passes it, the translation in the helper process. Whatever
// the helper does with the module (refuse it, crash, exit), the entry must
// come back with a reason or with bitcode that the runtime accepts (or
// refuses at build time as bitcode for another target).
//
// The helper orvel-emu-spirv is looked for next to this executable.
#include "compiler/compiler.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_spirv: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string log;
  if (!emu::spirv_header_ok(data, size, log)) {
    require(log.rfind("error: ", 0) == 0, "module refused without a reason");
    return 0;
  }
  require(log.empty(), "an accepted module wrote a log");
  const std::string module(reinterpret_cast<const char*>(data), size);
  std::string bitcode;
  std::lock_guard<std::mutex> llvm(emu::compiler_lock());
  if (!emu::spirv_to_bitcode(module, bitcode, log)) {
    require(log.rfind("error: ", 0) == 0, "translation failed without a reason");
    return 0;
  }
  // A module of another addressing model (32-bit, or Logical) reads as
  // bitcode for another target, which the runtime takes at create and
  // refuses at build and link, naming the target.
  std::string why;
  if (!emu::validate_bitcode(bitcode, why) && why.rfind("the bitcode is for target '", 0) != 0 &&
      why.rfind("the bitcode's data layout '", 0) != 0) {
    std::fprintf(stderr, "fuzz_spirv: %s\n", why.c_str());
    require(false, "the helper returned bitcode the runtime refuses");
  }
  return 0;
}
