// The JIT and the host symbols of kernel code; see jit.h.
#include "exec/jit.h"

#include "bytes.h"
#include "check/check.h"
#include "compiler/cache.h"
#include "compiler/compiler.h"
#include "exec/fiber.h"
#include "exec/frames.h"
#include "exec/printf.h"

#include <llvm/ADT/StringSet.h>
#include <llvm/ExecutionEngine/Orc/CompileUtils.h>
#include <llvm/ExecutionEngine/Orc/ExecutionUtils.h>
#include <llvm/Object/ObjectFile.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/SHA256.h>
#include <llvm/Support/TargetSelect.h>

#include <dlfcn.h>

namespace emu::exec {

using namespace llvm;

const char kTriple[] = "x86_64-unknown-linux-gnu";

namespace {

// The C library's math and memory functions kernel code may call. Nothing
// else of the process but the runtime's entry points below is reachable
// from kernel code.
const StringSet<>& library_names() {
  static const StringSet<> allowed = [] {
    StringSet<> s;
    const char* math[] = {
        "acos", "acosh", "asin", "asinh", "atan", "atan2", "atanh", "cbrt", "ceil", "copysign", "cos", "cosh",
        "erf", "erfc", "exp", "exp2", "exp10", "expm1", "fabs", "fdim", "floor", "fma", "fmax", "fmin", "fmod",
        "frexp", "hypot", "ilogb", "ldexp", "lgamma", "lgamma_r", "log", "log10", "log1p", "log2", "logb",
        "modf", "nearbyint", "nextafter", "pow", "remainder", "remquo", "rint", "round", "sin", "sincos",
        "sinh", "sqrt", "tan", "tanh", "tgamma", "trunc", "scalbn", "lround", "lrint"};
    for (const char* f : math) {
      s.insert(f);
      s.insert(std::string(f) + "f");
    }
    for (const char* f : {"memcpy", "memmove", "memset", "__powisf2", "__powidf2", "__gnu_h2f_ieee",
                          "__gnu_f2h_ieee", "__truncdfhf2", "__extendhfsf2", "__truncsfhf2"})
      s.insert(f);
    return s;
  }();
  return allowed;
}

// The runtime's entry points that generated code calls.
struct RuntimeSymbol {
  const char* name;
  void* address;
};
const RuntimeSymbol kRuntimeSymbols[] = {
    {"emu_printf", reinterpret_cast<void*>(&emu_printf)},
    {"emu_check_image", reinterpret_cast<void*>(&emu_check_image)},
    {"emu_barrier", reinterpret_cast<void*>(&emu_barrier)},
    {"emu_run_items", reinterpret_cast<void*>(&emu_run_items)},
    {"emu_check_access", reinterpret_cast<void*>(&emu_check_access)},
    {"emu_check_range", reinterpret_cast<void*>(&emu_check_range)},
    {"emu_check_div", reinterpret_cast<void*>(&emu_check_div)},
    {"emu_step_frames", reinterpret_cast<void*>(&emu_step_frames)},
    {"emu_step_divergence", reinterpret_cast<void*>(&emu_step_divergence)},
    {"emu_check_pass", reinterpret_cast<void*>(&emu_check_pass)},
    {"emu_check_region", reinterpret_cast<void*>(&emu_check_region)},
};

struct Cpu {
  const char* name;
  const char* features;
};

Cpu cpu_for(std::uint32_t target) {
  switch (target) {
    case kTargetSse42: return {"x86-64-v2", ""};
    case kTargetAvx: return {"sandybridge", ""};
    case kTargetAvx2: return {"x86-64-v3", ""};
    case kTargetAvx512: return {"x86-64-v4", "+prefer-256-bit"};
    default: return {"x86-64", ""};
  }
}

Error jit_error(const std::string& what, Error e) {
  return make_error<StringError>(what + ": " + toString(std::move(e)), inconvertibleErrorCode());
}

// Code reaches the JIT compiled (build_image compiles it itself, or it comes
// stored): the JIT's own IR compiler is never used, and this one spares it
// the making of a target machine.
class NoCompiler : public orc::IRCompileLayer::IRCompiler {
 public:
  NoCompiler() : IRCompiler(orc::IRSymbolMapper::ManglingOptions()) {}
  Expected<std::unique_ptr<MemoryBuffer>> operator()(Module&) override {
    return make_error<StringError>("the JIT compiles no IR", inconvertibleErrorCode());
  }
};

}  // namespace

void* host_symbol(StringRef name) {
  for (const RuntimeSymbol& s : kRuntimeSymbols)
    if (name == s.name) return s.address;
  if (!library_names().count(name)) return nullptr;
  return dlsym(RTLD_DEFAULT, name.str().c_str());
}


std::string native_mark() {
  static const std::string mark = [] {
    SHA256 h;
    h.update(StringRef(cache::runtime_version()));
    static const char hex[] = "0123456789abcdef";
    std::string out = "emu.native.";
    const StringRef sum = h.final();
    for (std::size_t i = 0; i < 8 && i < sum.size(); ++i) {
      out += hex[static_cast<unsigned char>(sum[i]) >> 4];
      out += hex[static_cast<unsigned char>(sum[i]) & 15];
    }
    return out;
  }();
  return mark;
}

void init_targets() {
  static const bool ready = [] {
    InitializeNativeTarget();
    InitializeNativeTargetAsmPrinter();
    return true;
  }();
  (void)ready;
}

orc::JITTargetMachineBuilder machine_builder(std::uint32_t target) {
  const Cpu cpu = cpu_for(target);
  orc::JITTargetMachineBuilder jtmb{Triple(kTriple)};
  jtmb.setCPU(cpu.name);
  if (*cpu.features) jtmb.getFeatures().AddFeature(cpu.features + 1);
  jtmb.setCodeGenOptLevel(CodeGenOpt::Aggressive);
  return jtmb;
}

// Every host function kernel code may call is defined up front: code
// generation turns intrinsics into calls of the C library (sinf for
// llvm.sin.f32 ...).
Expected<std::unique_ptr<orc::LLJIT>> make_jit(orc::JITTargetMachineBuilder jtmb,
                                               const std::shared_ptr<std::string>& session_errors) {
  // Every instruction set has the one x86-64 data layout: it is found once.
  static const std::string layout = [&] {
    auto dl = jtmb.getDefaultDataLayoutForTarget();
    if (!dl) {
      consumeError(dl.takeError());
      return std::string();
    }
    return dl->getStringRepresentation();
  }();
  orc::LLJITBuilder builder;
  builder.setJITTargetMachineBuilder(std::move(jtmb))
      .setCompileFunctionCreator([](orc::JITTargetMachineBuilder)
                                     -> Expected<std::unique_ptr<orc::IRCompileLayer::IRCompiler>> {
        return std::make_unique<NoCompiler>();
      })
      // No platform support: kernel code has no static initialisers to run.
      .setPlatformSetUp([](orc::LLJIT&) { return Error::success(); });
  if (!layout.empty()) builder.setDataLayout(DataLayout(layout));
  auto jit = builder.create();
  if (!jit) return jit_error("the JIT cannot start", jit.takeError());
  (*jit)->getExecutionSession().setErrorReporter(
      [session_errors](Error e) { *session_errors += toString(std::move(e)) + "\n"; });
  // The addresses are looked up once per process.
  static const std::vector<std::pair<std::string, void*>> addresses = [] {
    std::vector<std::pair<std::string, void*>> out;
    for (const auto& name : library_names())
      if (void* address = host_symbol(name.getKey())) out.emplace_back(name.getKey().str(), address);
    for (const RuntimeSymbol& s : kRuntimeSymbols) out.emplace_back(s.name, s.address);
    return out;
  }();
  orc::MangleAndInterner mangle((*jit)->getExecutionSession(), (*jit)->getDataLayout());
  orc::SymbolMap host;
  for (const auto& [name, address] : addresses)
    host[mangle(name)] = JITEvaluatedSymbol(pointerToJITTargetAddress(address), JITSymbolFlags::Exported);
  if (Error e = (*jit)->getMainJITDylib().define(orc::absoluteSymbols(host)))
    return jit_error("the JIT cannot define host symbols", std::move(e));
  return jit;
}

bool marked(const object::ObjectFile& o) {
  const std::string mark = native_mark();
  for (const object::SymbolRef& sym : o.symbols()) {
    auto name = sym.getName();
    if (!name) {
      consumeError(name.takeError());
      continue;
    }
    if (*name == mark) return true;
  }
  return false;
}

const char kPartsSection[] = "emu_parts";

std::string pack_parts(const std::vector<std::string>& objects) {
  ByteWriter w;
  for (const std::string& o : objects) w.str64(o);
  return w.take();
}

bool add_stored(orc::LLJIT& jit, std::unique_ptr<MemoryBuffer> object, const object::ObjectFile& parsed,
                std::string& why) {
  std::vector<std::unique_ptr<MemoryBuffer>> parts;
  for (const object::SectionRef& section : parsed.sections()) {
    auto name = section.getName();
    if (!name) {
      consumeError(name.takeError());
      continue;
    }
    if (*name != kPartsSection) continue;
    auto contents = section.getContents();
    if (!contents) {
      why = "its parts cannot be read: " + toString(contents.takeError());
      return false;
    }
    ByteReader r(contents->data(), contents->size());
    while (r.ok() && !r.done()) {
      const std::uint64_t n = r.u64();
      const char* bytes = r.bytes(n);
      if (!r.ok()) break;
      auto part = MemoryBuffer::getMemBufferCopy(StringRef(bytes, n), "program-native-part");
      auto view = object::ObjectFile::createObjectFile(part->getMemBufferRef());
      if (!view) {
        why = "a part cannot be read: " + toString(view.takeError());
        return false;
      }
      if (!(*view)->isRelocatableObject() || (*view)->getArch() != Triple::x86_64) {
        why = "a part is not an x86-64 relocatable object";
        return false;
      }
      parts.push_back(std::move(part));
    }
    if (!r.ok()) {
      why = "its parts are cut short";
      return false;
    }
  }
  if (Error e = jit.addObjectFile(std::move(object))) {
    why = "the JIT refused it: " + toString(std::move(e));
    return false;
  }
  for (auto& part : parts)
    if (Error e = jit.addObjectFile(std::move(part))) {
      why = "the JIT refused a part: " + toString(std::move(e));
      return false;
    }
  return true;
}

bool link_groups(orc::LLJIT& jit, const std::vector<std::string>& groups, const std::string& session_errors,
                 Image& image, std::string& why) {
  for (std::size_t i = 0; i < image.kernels.size(); ++i) {
    auto symbol = jit.lookup(groups[i]);
    if (!symbol) {
      why = "kernel '" + image.kernels[i].name + "' cannot be linked: " + toString(symbol.takeError()) + " " +
            session_errors;
      return false;
    }
    image.kernels[i].run = reinterpret_cast<GroupFunction>(symbol->getAddress());
  }
  return true;
}

void read_constant_table(Image& image) {
  if (!image.checked || image.constants.empty() || !image.jit) return;
  auto table = image.jit->lookup(kConstantTable);
  if (!table) {
    consumeError(table.takeError());
    image.constants.clear();
    return;
  }
  auto* addresses = reinterpret_cast<const char* const*>(table->getAddress());
  for (std::size_t i = 0; i < image.constants.size(); ++i) image.constants[i].address = addresses[i];
}

}  // namespace emu::exec
