// orvel-emu-spirv: reads a SPIR-V module on standard input and answers, on
// standard output, "OK" and the module as LLVM bitcode, or "ER" and the
// reason, framed as helper.h says. Run by the runtime, one module per
// process. A module is taken when every instruction decodes, the translator
// reads it and its result verifies as LLVM IR. SPIRV-Tools' validator is
// stricter than the translator's own writer: modules it writes from ordinary
// kernels (blocks laid out before their dominators, uses before definitions,
// OpVariable after other instructions, loops sharing a merge block) fail
// validation and still read back as sound IR. Its verdict is kept for the
// reason of a module the translator cannot read.
//
// With --check-bitcode it reads LLVM bitcode instead and only validates it,
// answering "OK" with nothing or "ER" and the reason: LLVM's bitcode reader
// ends its process on some damaged bitcode, which must not be the runtime's.
#include "compiler/helper.h"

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

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Writes the framed answer; the exit status is 0 only for a complete "OK".
int answer(bool ok, const std::string& payload) {
  std::cout << emu::frame_reply(ok, payload);
  std::cout.flush();
  return ok && std::cout ? 0 : 1;
}

// The SPIRV-Tools environment of the SPIR-V version the module declares.
spv_target_env target_env(const std::uint32_t* words) {
  switch ((words[1] >> 8) & 0xff) {
    case 0: return SPV_ENV_UNIVERSAL_1_0;
    case 1: return SPV_ENV_UNIVERSAL_1_1;
    case 2: return SPV_ENV_UNIVERSAL_1_2;
    case 3: return SPV_ENV_UNIVERSAL_1_3;
    case 4: return SPV_ENV_UNIVERSAL_1_4;
    case 5: return SPV_ENV_UNIVERSAL_1_5;
    default: return SPV_ENV_UNIVERSAL_1_6;
  }
}

// Decodes every instruction (known opcodes, whole operands): what does not
// decode is no module any writer made, and the translator would assert on it.
bool decodes(const std::string& input, std::string& error) {
  if (input.size() < 8 || input.size() % 4) {
    error = "not a whole number of words";
    return false;
  }
  const auto* words = reinterpret_cast<const std::uint32_t*>(input.data());
  spv_context context = spvContextCreate(target_env(words));
  spv_diagnostic diagnostic = nullptr;
  const bool ok =
      spvBinaryParse(context, nullptr, words, input.size() / 4, nullptr, nullptr, &diagnostic) == SPV_SUCCESS;
  if (!ok)
    error = diagnostic ? "word " + std::to_string(diagnostic->position.index) + ": " + diagnostic->error
                       : "the module cannot be decoded";
  spvDiagnosticDestroy(diagnostic);
  spvContextDestroy(context);
  return ok;
}

// Validates a module that decodes against the SPIR-V version it declares.
bool validate(const std::string& input, std::string& error) {
  const auto* words = reinterpret_cast<const std::uint32_t*>(input.data());
  const spv_target_env env = target_env(words);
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

// Reads, materialises and verifies a bitcode module, as the runtime will:
// empty, or the reason it is refused.
std::string bitcode_error(const std::string& input) {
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
  return error;
}

int validate_bitcode(const std::string& input) {
  const std::string error = bitcode_error(input);
  return answer(error.empty(), error);
}

// Translates the module: whether it is taken, and its bitcode or the reason.
std::pair<bool, std::string> translate(const std::string& input, const std::string& also) {
  std::istringstream stream(input);
  llvm::LLVMContext context;
  llvm::Module* raw = nullptr;
  std::string error;
  const bool ok = llvm::readSpirv(context, stream, raw, error);
  std::unique_ptr<llvm::Module> module(raw);
  if (!ok || !module) return {false, (error.empty() ? "the module cannot be read" : error) + also};
  std::string broken;
  llvm::raw_string_ostream os(broken);
  if (llvm::verifyModule(*module, &os)) {
    os.flush();
    return {false, "the translated module is invalid: " + broken + also};
  }
  // The translator drops an entry point whose function the module lacks (a
  // module cut short, say) without a word.
  for (const std::string& name : entry_points(input)) {
    const llvm::Function* f = module->getFunction(name);
    if (!f || f->isDeclaration())
      return {false, "the module lacks the function of its entry point '" + name + "'" + also};
  }
  std::string bitcode;
  llvm::raw_string_ostream out(bitcode);
  llvm::WriteBitcodeToFile(*module, out);
  out.flush();
  // IR the translator makes can verify and still not survive bitcode (an
  // integer type too wide for the reader): answer only what reads back.
  const std::string unread = bitcode_error(bitcode);
  if (!unread.empty()) return {false, "the translated module does not read back: " + unread + also};
  return {true, bitcode};
}

// The translator ends its process on many malformed modules (a failed
// assertion, a null pointer): it runs in a child, which sends back one byte
// (taken or not) and the payload, so that such an end still gives a reason
// with the validator's verdict.
int translate_apart(const std::string& input, const std::string& also) {
  int fds[2];
  if (pipe(fds) != 0) return answer(false, "no pipe for the translator");
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) return answer(false, "the translator cannot be started");
  if (pid == 0) {
    // The runtime kills this process when the module takes too long; the
    // translation must end with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    close(fds[0]);
    const auto [ok, payload] = translate(input, also);
    const std::string reply = (ok ? "1" : "0") + payload;
    for (std::size_t at = 0; at < reply.size();) {
      const ssize_t n = write(fds[1], reply.data() + at, reply.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) _exit(1);
      at += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string reply;
  char chunk[65536];
  for (;;) {
    const ssize_t n = read(fds[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reply.append(chunk, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status))
    return answer(false, "the translator failed on this module (signal " + std::to_string(WTERMSIG(status)) + ")" +
                             (also.empty() ? " though it validates" : also));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || reply.empty())
    return answer(false, "the translator gave no answer" + also);
  return answer(reply[0] == '1', reply.substr(1));
}

}  // namespace

int main(int argc, char** argv) {
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  if (argc == 2 && std::string(argv[1]) == "--check-bitcode") return validate_bitcode(input);
  std::string invalid;
  if (!decodes(input, invalid)) return answer(false, "the module cannot be decoded: " + invalid);
  const std::string also =
      validate(input, invalid) ? "" : " (nor does it validate: " + invalid + ")";
  return translate_apart(input, also);
}
