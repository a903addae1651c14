// Stage "link-builtins": the built-in library (builtins/), only what is
// called.
//
// Takes the program's SPIR module; leaves it with the definitions of the
// library functions it calls, directly or not, linked in (still SPIR, with
// the program's triple and layout), so that they inline. Whatever the
// library lacks stays declared (refusals.cpp deals with it).
#include "codegen/stages.h"

#include <llvm/Bitcode/BitcodeReader.h>
#include <llvm/IR/Module.h>
#include <llvm/Linker/Linker.h>
#include <llvm/Support/MemoryBuffer.h>

extern "C" const unsigned char emu_builtins_bitcode[];
extern "C" const unsigned char emu_builtins_bitcode_end[];

namespace emu::codegen {

using namespace llvm;

bool link_builtins(Module& m, std::string& why) {
  const std::size_t size = emu_builtins_bitcode_end - emu_builtins_bitcode;
  StringRef lib(reinterpret_cast<const char*>(emu_builtins_bitcode), size);
  auto builtins = getLazyBitcodeModule(MemoryBufferRef(lib, "builtins"), m.getContext());
  if (!builtins) {
    why = "the built-in library cannot be read: " + toString(builtins.takeError());
    return false;
  }
  (*builtins)->setDataLayout(m.getDataLayout());
  (*builtins)->setTargetTriple(m.getTargetTriple());
  if (Linker::linkModules(m, std::move(*builtins), Linker::LinkOnlyNeeded)) {
    why = "linking the built-in library failed";
    return false;
  }
  return true;
}

}  // namespace emu::codegen
