// Fuzz target: the program binary loader of the emulation runtime.
//
// Each input is tried twice. First as a whole file, the way
// clCreateProgramWithBinary sees it: the header checks either refuse it with
// a reason or accept it, and what they accept packs back to the same bytes.
// Then as the payload of a well-formed container (kind and target taken from
// the first byte), because random bytes almost never carry a right checksum
// and the bitcode reader behind the checks would otherwise never be reached.
// For an executable the first byte may also ask for a native code section:
// the second half of the payload behind an x86-64 object's ELF header. A
// native code section that reads as an object has its kernel table read.
// The helper orvel-emu-spirv is looked for next to this executable.
#include "compiler/compiler.h"
#include "exec/kernel_table.h"

#include <llvm/Object/ObjectFile.h>
#include <llvm/Support/Error.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr std::uint32_t kExecutable = 4;  // CL_PROGRAM_BINARY_TYPE_EXECUTABLE

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_binary: %s\n", what);
    std::abort();
  }
}

// What clCreateProgramWithBinary does after the header checks: the helper
// process reads the bitcode first, and only what it accepts is read here.
void load(const emu::Container& c) {
  // The native code is read as an object file, and its kernel table, before
  // the JIT links it.
  if (!c.native.empty()) {
    auto object = llvm::object::ObjectFile::createObjectFile(llvm::MemoryBufferRef(c.native, "native"));
    if (!object) {
      llvm::consumeError(object.takeError());
    } else {
      emu::exec::KernelTable table;
      std::string why;
      if (emu::exec::object_kernel_table(**object, table, why)) {
        require(table.kernels.size() == table.groups.size(), "a kernel table reads back uneven");
        require(emu::exec::write_kernel_table(table).size() <= c.native.size(),
                "a kernel table reads back larger than its object");
      } else {
        require(!why.empty(), "kernel table refused without a reason");
      }
    }
  }
  std::string why;
  if (!emu::validate_bitcode_apart(c.bitcode, why)) {
    require(!why.empty(), "bitcode refused without a reason");
    return;
  }
  std::lock_guard<std::mutex> llvm(emu::compiler_lock());
  // The helper only parses and verifies; the runtime also refuses modules for
  // another target (triple or data layout), and only for that reason.
  if (!emu::validate_bitcode(c.bitcode, why)) {
    require(why.find("target '") != std::string::npos || why.find("data layout '") != std::string::npos,
            "bitcode the helper accepts is refused in-process");
    return;
  }
  if (c.kind == kExecutable) {
    std::string linked, log;
    std::vector<std::string> kernels;
    emu::link_bitcode({c.bitcode}, false, linked, kernels, log);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  emu::Container c;
  std::string why;
  if (emu::unpack_container(data, size, c, why)) {
    // Binaries of the current format pack back to the same bytes; older
    // ones are written in the current format.
    if (data[8] == 2) {
      const std::string back = emu::pack_container(c);
      require(back.size() == size && std::memcmp(back.data(), data, size) == 0,
              "an accepted binary does not pack back to its bytes");
    }
    load(c);
  } else {
    require(!why.empty(), "binary refused without a reason");
  }

  if (size < 1) return 0;
  static const std::uint32_t kinds[] = {1, 2, kExecutable};
  emu::Container made;
  made.kind = kinds[data[0] % 3];
  made.target = 1 + (data[0] / 3) % 5;
  made.bitcode.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  if (made.kind == kExecutable && data[0] >= 128 && made.bitcode.size() > 1) {
    static const unsigned char elf[20] = {0x7f, 'E', 'L', 'F', 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 62, 0};
    const std::size_t half = made.bitcode.size() / 2;
    made.native.assign(reinterpret_cast<const char*>(elf), sizeof elf);
    made.native.append(made.bitcode, half, std::string::npos);
    made.native.resize(std::max<std::size_t>(made.native.size(), 64), '\0');
    made.bitcode.resize(half);
  }
  const std::string packed = emu::pack_container(made);
  emu::Container again;
  why.clear();
  const bool ok = emu::unpack_container(reinterpret_cast<const unsigned char*>(packed.data()),
                                        packed.size(), again, why);
  // A container is refused only for an empty payload.
  require(ok == !made.bitcode.empty(), "a well-formed binary is refused");
  if (!ok) return 0;
  require(again.kind == made.kind && again.target == made.target && again.bitcode == made.bitcode &&
              again.native == made.native,
          "a well-formed binary reads back differently");
  load(again);
  return 0;
}
