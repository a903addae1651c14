// SPIR-V modules: validated structurally in-process, then translated in the
// helper program orvel-emu-spirv, which sits next to this library. The SPIR-V
// reader ends its process on some malformed modules; in the helper that ends
// only the helper, and the caller gets CL_INVALID_VALUE with a reason. LLVM's
// bitcode reader does the same on some damaged bitcode, so program binaries
// are first read by the same helper too.
#include "bytes.h"
#include "compiler/compiler.h"
#include "compiler/helper.h"

#include <utility>

namespace emu {
namespace {

constexpr std::uint32_t kSpirvMagic = 0x07230203;

}  // namespace

bool spirv_header_ok(const unsigned char* data, std::size_t size, std::string& why) {
  if (size < 20 || size % 4 != 0) {
    why += "error: not a SPIR-V module: its size (" + std::to_string(size) +
           " bytes) is not a whole number of words of at least a header\n";
    return false;
  }
  if (get32(data) != kSpirvMagic) {
    why += "error: not a SPIR-V module: wrong magic number\n";
    return false;
  }
  const std::uint32_t version = get32(data + 4);
  // 1.0 to 1.4: what the translator reads (CL_DEVICE_IL_VERSION_KHR lists them).
  if ((version & 0xff0000ffu) != 0 || version < 0x00010000u || version > 0x00010400u) {
    why += "error: unsupported SPIR-V version word " + std::to_string(version) +
           " (the device takes SPIR-V 1.0 to 1.4)\n";
    return false;
  }
  if (get32(data + 12) == 0) {
    why += "error: SPIR-V module with an id bound of 0\n";
    return false;
  }
  // Every instruction must fit, the last one ending the module, and the one
  // required OpMemoryModel must be there.
  constexpr std::uint32_t kOpMemoryModel = 14;
  bool memory_model = false;
  for (std::size_t at = 20; at < size;) {
    const std::uint32_t w = get32(data + at);
    const std::size_t words = w >> 16;
    if (words == 0 || words > (size - at) / 4) {
      why += "error: truncated or malformed SPIR-V instruction at byte " + std::to_string(at) + "\n";
      return false;
    }
    memory_model = memory_model || (w & 0xffff) == kOpMemoryModel;
    at += words * 4;
  }
  if (!memory_model) {
    why += "error: SPIR-V module without OpMemoryModel\n";
    return false;
  }
  return true;
}

bool spirv_to_bitcode(const std::string& module, std::string& bitcode, std::string& log) {
  bool ok = false;
  std::string payload;
  if (!run_helper(nullptr, "the SPIR-V reader", module, ok, payload, log)) return false;
  if (!ok) {
    log += "error: invalid SPIR-V module: " + printable(payload) + "\n";
    return false;
  }
  bitcode = std::move(payload);
  return true;
}

bool validate_bitcode_apart(const std::string& bitcode, std::string& why) {
  bool ok = false;
  std::string payload, log;
  if (!run_helper("--check-bitcode", "the bitcode reader", bitcode, ok, payload, log)) {
    why = log;
  } else if (ok) {
    return true;
  } else {
    why = printable(payload);
  }
  if (why.empty()) why = "the bitcode cannot be read";
  return false;
}

}  // namespace emu
