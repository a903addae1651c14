// orvel-emu-spirv: reads a SPIR-V module on standard input and answers, on
// standard output, "OK" and the module as LLVM bitcode, or "ER" and the
// reason, framed as helper.h says. Run by the runtime, one module per
// process. The module is validated first: the translator takes some broken
// modules without a word.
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
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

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
  if (!validate(input, invalid)) {
    return answer(false, invalid);
  }
  std::istringstream stream(input);
  llvm::LLVMContext context;
  llvm::Module* raw = nullptr;
  std::string error;
  const bool ok = llvm::readSpirv(context, stream, raw, error);
  std::unique_ptr<llvm::Module> module(raw);
  if (!ok || !module) {
    return answer(false, error.empty() ? "the module cannot be read" : error);
  }
  std::string broken;
  llvm::raw_string_ostream os(broken);
  if (llvm::verifyModule(*module, &os)) {
    os.flush();
    return answer(false, "the translated module is invalid: " + broken);
  }
  std::string bitcode;
  llvm::raw_string_ostream out(bitcode);
  llvm::WriteBitcodeToFile(*module, out);
  out.flush();
  return answer(true, bitcode);
}
