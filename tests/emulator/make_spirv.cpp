// Test tool: translates an LLVM bitcode file to a SPIR-V module.
#include <LLVMSPIRVLib/LLVMSPIRVLib.h>
#include <llvm/Bitcode/BitcodeReader.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/MemoryBuffer.h>

#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_spirv in.bc out.spv\n";
    return 2;
  }
  auto buffer = llvm::MemoryBuffer::getFile(argv[1]);
  if (!buffer) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 1;
  }
  llvm::LLVMContext context;
  auto module = llvm::parseBitcodeFile(**buffer, context);
  if (!module) {
    std::cerr << "not bitcode: " << argv[1] << "\n";
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  std::string error;
  if (!llvm::writeSpirv(module->get(), out, error)) {
    std::cerr << "translation failed: " << error << "\n";
    return 1;
  }
  return out ? 0 : 1;
}
