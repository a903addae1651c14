// orvel-emu-spirv: reads a SPIR-V module on standard input and answers, on
// standard output, "OK" and the module as LLVM bitcode, or "ER" and the
// reason, framed as helper.h says. Run by the runtime, one module per
// process. A module is taken when the translator reads it and its result
// verifies as LLVM IR. SPIRV-Tools' validator is stricter than the
// translator's own writer: modules it writes from ordinary kernels (blocks
// laid out before their dominators, uses before definitions, OpVariable
// after other instructions, loops sharing a merge block) fail validation and
// still read back as sound IR. Its verdict is kept for the reason of a
// module the translator cannot read.
//
// With --check-bitcode it reads LLVM bitcode instead and only checks it,
// answering "OK" with nothing or "ER" and the reason: LLVM's bitcode reader
// ends its process on some damaged bitcode, which must not be the runtime's.
#include "helper.h"

#include <LLVMSPIRVLib/LLVMSPIRVLib.h>
#include <spirv-tools/libspirv.hpp>
#include <llvm/Bitcode/BitcodeReader.h>
#include <llvm/Bitcode/BitcodeWriter.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/Error.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/raw_ostream.h>

#include <cstdint>
#include <cstring>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Writes the framed answer; the exit status is 0 only for a complete "OK".
int answer(bool ok, const std::string& payload) {
  std::cout << emu::frame_reply(ok, payload);
  std::cout.flush();
  return ok && std::cout ? 0 : 1;
}

// Validates the module against the SPIR-V version it declares.
bool validate(const std::string& input, std::string& error) {
  if (input.size() < 8 || input.size() % 4) {
    error = "not a whole number of words";
    return false;
  }
  const auto* words = reinterpret_cast<const std::uint32_t*>(input.data());
  spv_target_env env;
  switch ((words[1] >> 8) & 0xff) {
    case 0: env = SPV_ENV_UNIVERSAL_1_0; break;
    case 1: env = SPV_ENV_UNIVERSAL_1_1; break;
    case 2: env = SPV_ENV_UNIVERSAL_1_2; break;
    case 3: env = SPV_ENV_UNIVERSAL_1_3; break;
    case 4: env = SPV_ENV_UNIVERSAL_1_4; break;
    case 5: env = SPV_ENV_UNIVERSAL_1_5; break;
    default: env = SPV_ENV_UNIVERSAL_1_6; break;
  }
  spvtools::SpirvTools tools(env);
  tools.SetMessageConsumer([&](spv_message_level_t, const char*, const spv_position_t& at, const char* text) {
    if (error.empty()) error = "word " + std::to_string(at.index) + ": " + text;
  });
  if (tools.Validate(words, input.size() / 4)) return true;
  if (error.empty()) error = "the module does not validate";
  return false;
}

// The names of the module's entry points (OpEntryPoint).
std::vector<std::string> entry_points(const std::string& input) {
  constexpr std::uint32_t kOpEntryPoint = 15;
  std::vector<std::string> names;
  const auto* words = reinterpret_cast<const std::uint32_t*>(input.data());
  const std::size_t n = input.size() / 4;
  for (std::size_t at = 5; at < n;) {
    const std::size_t count = words[at] >> 16;
    if (count == 0 || count > n - at) break;
    if ((words[at] & 0xffff) == kOpEntryPoint && count > 3) {
      const char* name = reinterpret_cast<const char*>(words + at + 3);
      names.emplace_back(name, strnlen(name, (count - 3) * 4));
    }
    at += count;
  }
  return names;
}

// Reads, materialises and verifies a bitcode module, as the runtime will.
int check_bitcode(const std::string& input) {
  llvm::LLVMContext context;
  auto buffer = llvm::MemoryBuffer::getMemBuffer(input, "binary", false);
  llvm::Expected<std::unique_ptr<llvm::Module>> module = llvm::parseBitcodeFile(*buffer, context);
  std::string error;
  if (!module) {
    error = llvm::toString(module.takeError());
  } else if (llvm::Error err = (*module)->materializeAll()) {
    error = llvm::toString(std::move(err));
  } else {
    llvm::raw_string_ostream os(error);
    if (llvm::verifyModule(**module, &os)) {
      os.flush();
      error = "invalid module: " + error;
    } else {
      error.clear();
    }
  }
  return answer(error.empty(), error);
}

}  // namespace

int main(int argc, char** argv) {
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  if (argc == 2 && std::string(argv[1]) == "--check-bitcode") return check_bitcode(input);
  std::string invalid;
  const std::string also =
      validate(input, invalid) ? "" : " (nor does it validate: " + invalid + ")";
  std::istringstream stream(input);
  llvm::LLVMContext context;
  llvm::Module* raw = nullptr;
  std::string error;
  const bool ok = llvm::readSpirv(context, stream, raw, error);
  std::unique_ptr<llvm::Module> module(raw);
  if (!ok || !module) {
    return answer(false, (error.empty() ? "the module cannot be read" : error) + also);
  }
  std::string broken;
  llvm::raw_string_ostream os(broken);
  if (llvm::verifyModule(*module, &os)) {
    os.flush();
    return answer(false, "the translated module is invalid: " + broken + also);
  }
  // The translator drops an entry point whose function the module lacks (a
  // module cut short, say) without a word.
  for (const std::string& name : entry_points(input)) {
    const llvm::Function* f = module->getFunction(name);
    if (!f || f->isDeclaration())
      return answer(false, "the module lacks the function of its entry point '" + name + "'" + also);
  }
  std::string bitcode;
  llvm::raw_string_ostream out(bitcode);
  llvm::WriteBitcodeToFile(*module, out);
  out.flush();
  return answer(true, bitcode);
}
