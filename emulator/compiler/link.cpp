// Bitcode read and validated for this runtime's target; modules linked, with
// undefined functions refused and the kernel names found.
#include "compiler/compiler.h"
#include "compiler/vector_marks.h"

#include <llvm/ADT/StringSet.h>
#include <llvm/Bitcode/BitcodeReader.h>
#include <llvm/Bitcode/BitcodeWriter.h>
#include <llvm/ADT/Triple.h>
#include <llvm/Demangle/Demangle.h>
#include <llvm/IR/DataLayout.h>
#include <llvm/IR/DiagnosticInfo.h>
#include <llvm/IR/DiagnosticPrinter.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Linker/Linker.h>
#include <llvm/Support/Error.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/raw_ostream.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace emu {
namespace {

// The target of the runtime's bitcode, as clang makes it for OpenCL C.
const char kRuntimeTriple[] = "spir64-unknown-unknown";
const char kRuntimeDataLayout[] =
    "e-i64:64-v16:16-v24:32-v32:32-v48:64-v96:128-v192:256-v256:256-v512:512-v1024:1024";

// Names of the OpenCL built-in functions, read from clang's OpenCL header:
// every identifier that opens a parameter list on a line declaring an
// overloadable function there.
const llvm::StringSet<>& builtin_names() {
  static const llvm::StringSet<> names = [] {
    llvm::StringSet<> set;
    std::ifstream in(std::string(EMU_CLANG_RESOURCE_DIR) + "/include/opencl-c.h");
    std::string line;
    while (std::getline(in, line)) {
      if (line.find("__ovld") == std::string::npos) continue;
      for (size_t open = line.find('('); open != std::string::npos; open = line.find('(', open + 1)) {
        size_t end = open;
        while (end > 0 && line[end - 1] == ' ') --end;
        size_t begin = end;
        while (begin > 0 && (std::isalnum(static_cast<unsigned char>(line[begin - 1])) || line[begin - 1] == '_'))
          --begin;
        if (begin < end) set.insert(line.substr(begin, end - begin));
      }
    }
    return set;
  }();
  return names;
}

bool is_builtin(llvm::StringRef name) {
  if (name == "printf" || name.startswith("__translate_sampler_initializer") ||
      name.startswith("__spirv_") || name.startswith("__clang_ocl_") || name.startswith(kVectorMark))
    return true;
  if (!name.startswith("_Z")) return false;
  const llvm::StringSet<>& names = builtin_names();
  std::string demangled = llvm::demangle(name.str());
  std::string base = demangled.substr(0, demangled.find('('));
  // Without the header, every mangled name is taken for a built-in.
  return names.empty() || names.count(base) != 0;
}

std::string display_name(llvm::StringRef name) {
  std::string demangled = llvm::demangle(name.str());
  return demangled == name ? name.str() : demangled + " (" + name.str() + ")";
}

// Collects the linker's and the verifier's messages.
struct LogHandler : llvm::DiagnosticHandler {
  std::string* log;
  explicit LogHandler(std::string* l) : log(l) {}
  bool handleDiagnostics(const llvm::DiagnosticInfo& di) override {
    std::string text;
    llvm::raw_string_ostream os(text);
    llvm::DiagnosticPrinterRawOStream printer(os);
    di.print(printer);
    os.flush();
    const char* severity = di.getSeverity() == llvm::DS_Error     ? "error: "
                           : di.getSeverity() == llvm::DS_Warning ? "warning: "
                                                                  : "note: ";
    *log += severity + text + "\n";
    return true;
  }
};

// Bitcode for another target (a host triple, 32-bit SPIR, another data
// layout) must not be linked into this runtime's programs.
bool runtime_target(const llvm::Module& m, std::string& why) {
  const std::string triple = llvm::Triple::normalize(m.getTargetTriple());
  if (triple != kRuntimeTriple) {
    why = "the bitcode is for target '" + printable(m.getTargetTriple()) + "', not for '" + kRuntimeTriple + "'";
    return false;
  }
  if (m.getDataLayout() != llvm::DataLayout(kRuntimeDataLayout)) {
    why = "the bitcode's data layout '" + printable(m.getDataLayoutStr()) + "' is not the one of '" +
          kRuntimeTriple + "'";
    return false;
  }
  return true;
}

std::unique_ptr<llvm::Module> read_module(const std::string& bitcode, llvm::LLVMContext& context,
                                          std::string& why) {
  if (bitcode.size() < 4 || bitcode.compare(0, 4, "BC\xC0\xDE") != 0) {
    why = "the payload is not LLVM bitcode";
    return nullptr;
  }
  auto buffer = llvm::MemoryBuffer::getMemBuffer(bitcode, "binary", false);
  llvm::Expected<std::unique_ptr<llvm::Module>> module = llvm::parseBitcodeFile(*buffer, context);
  if (!module) {
    why = llvm::toString(module.takeError());
    return nullptr;
  }
  if (!runtime_target((**module), why)) return nullptr;
  if (llvm::Error err = (*module)->materializeAll()) {
    why = llvm::toString(std::move(err));
    return nullptr;
  }
  std::string broken;
  llvm::raw_string_ostream os(broken);
  if (llvm::verifyModule(**module, &os)) {
    os.flush();
    why = "invalid module: " + broken;
    return nullptr;
  }
  return std::move(*module);
}

}  // namespace

bool validate_bitcode(const std::string& bitcode, std::string& why) {
  llvm::LLVMContext context;
  return read_module(bitcode, context, why) != nullptr;
}

bool link_bitcode(const std::vector<std::string>& modules, bool library,
                  std::string& bitcode, std::vector<std::string>& kernels,
                  std::string& log) {
  llvm::LLVMContext context;
  context.setDiagnosticHandler(std::make_unique<LogHandler>(&log));
  if (modules.empty()) {
    log += "error: nothing to link\n";
    return false;
  }
  std::unique_ptr<llvm::Module> dest;
  for (size_t i = 0; i < modules.size(); ++i) {
    std::string why;
    std::unique_ptr<llvm::Module> m = read_module(modules[i], context, why);
    if (!m) {
      log += "error: input " + std::to_string(i + 1) + " cannot be read: " + why + "\n";
      return false;
    }
    if (!dest) {
      dest = std::move(m);
      continue;
    }
    if (llvm::Linker::linkModules(*dest, std::move(m))) {
      log += "error: linking input " + std::to_string(i + 1) + " failed\n";
      return false;
    }
  }

  if (!library) {
    std::vector<std::string> undefined;
    for (llvm::Function& f : *dest)
      if (f.isDeclaration() && !f.isIntrinsic() && !f.use_empty() && !is_builtin(f.getName()))
        undefined.push_back(f.getName().str());
    if (!undefined.empty()) {
      for (const std::string& name : undefined)
        log += "error: undefined function '" + display_name(name) + "'\n";
      return false;
    }
  }

  std::string broken;
  llvm::raw_string_ostream os(broken);
  if (llvm::verifyModule(*dest, &os)) {
    os.flush();
    log += "error: the linked module is invalid: " + broken + "\n";
    return false;
  }

  kernels.clear();
  for (llvm::Function& f : *dest)
    if (!f.isDeclaration() && f.getCallingConv() == llvm::CallingConv::SPIR_KERNEL)
      kernels.push_back(f.getName().str());

  bitcode.clear();
  llvm::raw_string_ostream out(bitcode);
  llvm::WriteBitcodeToFile(*dest, out);
  out.flush();
  return true;
}

}  // namespace emu
