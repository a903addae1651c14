// From an executable's SPIR bitcode to host code.
//
// 1. The kernels' signatures and metadata are read (argument kinds, sizes,
//    qualifiers, reqd_work_group_size).
// 2. The built-in library (builtins/) is linked in, only what is called.
// 3. The module is retargeted to x86-64 with the C calling convention.
// 4. Every function that reads the work-item state (get_global_id() ...) or
//    prints gets a hidden last parameter, the WorkContext; the work-item
//    functions become loads from it.
// 5. Integer divisions are guarded so that a zero divisor (or INT_MIN / -1)
//    cannot trap the host.
// 6. Each kernel gets a work-group function that loops over the group's
//    work-items and calls the kernel; the kernel is inlined into that loop.
// 7. The module is optimised for the chosen instruction set and compiled to
//    an object file, which LLVM's JIT (ORC LLJIT) links into the process.
//    An object file a build made before (stored in the program binary)
//    takes the place of steps 7's optimisation and code generation.
#include "exec/image.h"

#include "compiler/cache.h"
#include "builtins/image_desc.h"
#include "exec/image_hooks.h"
#include "exec/kernel_table.h"

#include "compiler/compiler.h"
#include "check/check.h"
#include "exec/printf.h"
#include "wg/lower.h"

#include <llvm/ADT/StringMap.h>
#include <llvm/ADT/StringSet.h>
#include <llvm/Analysis/CGSCCPassManager.h>
#include <llvm/Analysis/LoopAnalysisManager.h>
#include <llvm/Bitcode/BitcodeReader.h>
#include <llvm/ExecutionEngine/Orc/CompileUtils.h>
#include <llvm/ExecutionEngine/Orc/ExecutionUtils.h>
#include <llvm/ExecutionEngine/Orc/JITTargetMachineBuilder.h>
#include <llvm/ExecutionEngine/Orc/LLJIT.h>
#include <llvm/ExecutionEngine/Orc/ThreadSafeModule.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/PassManager.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Linker/Linker.h>
#include <llvm/Object/ObjectFile.h>
#include <llvm/MC/TargetRegistry.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Support/Host.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/SHA256.h>
#include <llvm/Support/TargetSelect.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/Target/TargetMachine.h>

#include <dlfcn.h>

#include <cstring>
#include <map>
#include <set>

extern "C" const unsigned char emu_builtins_bitcode[];
extern "C" const unsigned char emu_builtins_bitcode_end[];

namespace emu::exec {
namespace {

using namespace llvm;

const char kTriple[] = "x86_64-unknown-linux-gnu";

// WorkContext fields, in the order of the struct.
enum Field : unsigned {
  kWorkDim = 0,
  kGlobalSize = 2,
  kLocalSize = 3,
  kNumGroups = 4,
  kGlobalOffset = 5,
  kGroupId = 6,
  kLocalId = 7,
  kPrintfSink = 8,
  kLocalMemory = 9,
  kCheck = 10,
};

StructType* context_type(LLVMContext& c) {
  if (StructType* t = StructType::getTypeByName(c, "emu.WorkContext")) return t;
  Type* i64x3 = ArrayType::get(Type::getInt64Ty(c), 3);
  Type* i32 = Type::getInt32Ty(c);
  Type* i8p = Type::getInt8PtrTy(c);
  return StructType::create(c, {i32, i32, i64x3, i64x3, i64x3, i64x3, i64x3, i64x3, i8p, i8p, i8p},
                            "emu.WorkContext");
}

// The work-item functions and how each one is computed.
enum class Item { work_dim, global_id, global_size, local_id, local_size, num_groups, group_id, global_offset };
const std::map<std::string, Item>& item_functions() {
  static const std::map<std::string, Item> m = {
      {"_Z12get_work_dimv", Item::work_dim},       {"_Z13get_global_idj", Item::global_id},
      {"_Z15get_global_sizej", Item::global_size}, {"_Z12get_local_idj", Item::local_id},
      {"_Z14get_local_sizej", Item::local_size},   {"_Z14get_num_groupsj", Item::num_groups},
      {"_Z12get_group_idj", Item::group_id},       {"_Z17get_global_offsetj", Item::global_offset},
  };
  return m;
}

// Host functions the generated code may call: the C library's math and
// memory functions and the runtime's printf. Nothing else of the process is
// reachable from kernel code.
const StringSet<>& host_symbol_names() {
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
    s.insert("emu_printf");
    s.insert("emu_check_image");
    return s;
  }();
  return allowed;
}

void* host_symbol(StringRef name) {
  if (name == "emu_printf") return reinterpret_cast<void*>(&emu_printf);
  if (name == "emu_check_image") return reinterpret_cast<void*>(&emu_check_image);
  if (void* p = wg::host_symbol(name)) return p;
  if (!host_symbol_names().count(name)) return nullptr;
  return dlsym(RTLD_DEFAULT, name.str().c_str());
}

// ---- Instruction sets ----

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

// ---- Kernel signatures ----

std::string md_string(MDNode* n, unsigned i) {
  if (!n || i >= n->getNumOperands()) return "";
  if (auto* s = dyn_cast_or_null<MDString>(n->getOperand(i).get())) return s->getString().str();
  return "";
}

std::uint64_t md_int(MDNode* n, unsigned i) {
  if (!n || i >= n->getNumOperands()) return 0;
  if (auto* c = mdconst::dyn_extract_or_null<ConstantInt>(n->getOperand(i))) return c->getZExtValue();
  return 0;
}

// The OpenCL name of the type of a vec_type_hint: {type undef, i32 signed}.
std::string hint_type_name(MDNode* n) {
  auto* c = n->getNumOperands() ? mdconst::dyn_extract_or_null<Constant>(n->getOperand(0)) : nullptr;
  if (!c) return "";
  Type* t = c->getType();
  unsigned lanes = 1;
  if (auto* v = dyn_cast<FixedVectorType>(t)) {
    lanes = v->getNumElements();
    t = v->getElementType();
  }
  const bool is_signed = md_int(n, 1) != 0;
  std::string name = t->isFloatTy() ? "float" : t->isDoubleTy() ? "double" : t->isHalfTy() ? "half" : "";
  if (name.empty() && t->isIntegerTy()) {
    const unsigned bits = t->getIntegerBitWidth();
    name = bits == 8 ? "char" : bits == 16 ? "short" : bits == 32 ? "int" : "long";
    if (!is_signed) name = "u" + name;
  }
  return lanes > 1 ? name + std::to_string(lanes) : name;
}

KernelInfo describe(Function& f, const DataLayout& dl) {
  KernelInfo k;
  k.name = f.getName().str();
  MDNode* access = f.getMetadata("kernel_arg_access_qual");
  MDNode* types = f.getMetadata("kernel_arg_type");
  MDNode* quals = f.getMetadata("kernel_arg_type_qual");
  MDNode* names = f.getMetadata("kernel_arg_name");
  k.arg_names = names != nullptr;
  for (Argument& a : f.args()) {
    const unsigned i = a.getArgNo();
    ArgInfo info;
    Type* t = a.getType();
    if (a.hasByValAttr()) {
      Type* v = a.getParamByValType();
      info.size = dl.getTypeAllocSize(v);
      info.align = dl.getABITypeAlign(v).value();
    } else if (auto* p = dyn_cast<PointerType>(t)) {
      const unsigned as = p->getAddressSpace();
      info.kind = as == 3 ? ArgKind::local : as == 2 ? ArgKind::constant : ArgKind::global;
      // Images and samplers are pointers to opaque types of these names.
      if (!p->isOpaque())
        if (auto* s = dyn_cast<StructType>(p->getNonOpaquePointerElementType()))
          if (s->hasName()) {
            if (s->getName().startswith("opencl.image")) info.kind = ArgKind::image;
            if (s->getName() == "opencl.sampler_t") info.kind = ArgKind::sampler;
          }
      info.size = sizeof(void*);
      info.align = alignof(void*);
    } else {
      info.size = dl.getTypeAllocSize(t);
      info.align = dl.getABITypeAlign(t).value();
    }
    switch (info.kind) {
      case ArgKind::global: info.address = CL_KERNEL_ARG_ADDRESS_GLOBAL; break;
      case ArgKind::constant: info.address = CL_KERNEL_ARG_ADDRESS_CONSTANT; break;
      case ArgKind::local: info.address = CL_KERNEL_ARG_ADDRESS_LOCAL; break;
      case ArgKind::image: info.address = CL_KERNEL_ARG_ADDRESS_GLOBAL; break;
      case ArgKind::value:
      case ArgKind::sampler: info.address = CL_KERNEL_ARG_ADDRESS_PRIVATE; break;
    }
    const std::string acc = md_string(access, i);
    info.access = acc == "read_only"    ? CL_KERNEL_ARG_ACCESS_READ_ONLY
                  : acc == "write_only" ? CL_KERNEL_ARG_ACCESS_WRITE_ONLY
                  : acc == "read_write" ? CL_KERNEL_ARG_ACCESS_READ_WRITE
                                        : CL_KERNEL_ARG_ACCESS_NONE;
    info.type_name = md_string(types, i);
    const std::string q = md_string(quals, i);
    if (q.find("const") != std::string::npos || info.kind == ArgKind::constant)
      info.type_qualifier |= CL_KERNEL_ARG_TYPE_CONST;
    if (q.find("restrict") != std::string::npos) info.type_qualifier |= CL_KERNEL_ARG_TYPE_RESTRICT;
    if (q.find("volatile") != std::string::npos) info.type_qualifier |= CL_KERNEL_ARG_TYPE_VOLATILE;
    info.name = md_string(names, i);
    k.args.push_back(std::move(info));
  }
  if (MDNode* r = f.getMetadata("reqd_work_group_size")) {
    for (unsigned i = 0; i < 3; ++i) k.required_size[i] = md_int(r, i);
    k.attributes = "reqd_work_group_size(" + std::to_string(k.required_size[0]) + "," +
                   std::to_string(k.required_size[1]) + "," + std::to_string(k.required_size[2]) + ")";
  }
  if (MDNode* v = f.getMetadata("vec_type_hint")) {
    if (!k.attributes.empty()) k.attributes += " ";
    k.attributes += "vec_type_hint(" + hint_type_name(v) + ")";
  }
  if (MDNode* h = f.getMetadata("work_group_size_hint")) {
    if (!k.attributes.empty()) k.attributes += " ";
    k.attributes += "work_group_size_hint(" + std::to_string(md_int(h, 0)) + "," + std::to_string(md_int(h, 1)) +
                    "," + std::to_string(md_int(h, 2)) + ")";
  }
  return k;
}

// ---- The hidden context parameter ----

bool is_call_to(const Instruction& i, const std::set<Function*>& set) {
  auto* call = dyn_cast<CallBase>(&i);
  if (!call) return false;
  auto* callee = dyn_cast<Function>(call->getCalledOperand()->stripPointerCasts());
  return callee && set.count(callee);
}

// Gives every function of `needs` a last parameter of type `ctx_ptr` and
// passes it on at every call. Returns the old-to-new map.
std::map<Function*, Function*> add_context_parameter(Module& m, const std::set<Function*>& needs,
                                                     PointerType* ctx_ptr) {
  std::map<Function*, Function*> renamed;
  for (Function* f : needs) {
    std::vector<Type*> params(f->getFunctionType()->param_begin(), f->getFunctionType()->param_end());
    params.push_back(ctx_ptr);
    auto* type = FunctionType::get(f->getReturnType(), params, f->isVarArg());
    Function* nf = Function::Create(type, f->getLinkage(), f->getAddressSpace(), "", &m);
    nf->copyAttributesFrom(f);
    SmallVector<std::pair<unsigned, MDNode*>, 8> mds;
    f->getAllMetadata(mds);
    for (auto& md : mds) nf->setMetadata(md.first, md.second);
    nf->takeName(f);
    nf->getBasicBlockList().splice(nf->begin(), f->getBasicBlockList());
    auto new_arg = nf->arg_begin();
    for (Argument& old : f->args()) {
      old.replaceAllUsesWith(&*new_arg);
      new_arg->takeName(&old);
      ++new_arg;
    }
    new_arg->setName("emu.ctx");
    renamed[f] = nf;
  }
  for (auto& [f, nf] : renamed) {
    std::vector<CallBase*> calls;
    for (User* u : f->users())
      if (auto* c = dyn_cast<CallBase>(u))
        if (c->getCalledOperand() == f) calls.push_back(c);
    for (CallBase* c : calls) {
      Function* caller = c->getFunction();
      std::vector<Value*> args(c->arg_begin(), c->arg_end());
      args.push_back(caller->getArg(caller->arg_size() - 1));
      auto* call = CallInst::Create(nf->getFunctionType(), nf, args, "", c);
      call->setCallingConv(c->getCallingConv());
      call->setAttributes(c->getAttributes());
      call->setDebugLoc(c->getDebugLoc());
      if (!c->getType()->isVoidTy()) call->takeName(c);
      c->replaceAllUsesWith(call);
      c->eraseFromParent();
    }
  }
  return renamed;
}

// A field of the context, array fields indexed by `dim` with `fallback`
// for a dimension of 3 or more.
Value* context_field(IRBuilder<>& b, Value* ctx, Field field, Value* dim, std::uint64_t fallback) {
  LLVMContext& c = b.getContext();
  StructType* t = context_type(c);
  Value* in_range = b.CreateICmpULT(dim, b.getInt32(3));
  Value* index = b.CreateSelect(in_range, b.CreateZExt(dim, b.getInt64Ty()), b.getInt64(0));
  Value* p = b.CreateInBoundsGEP(t, ctx, {b.getInt64(0), b.getInt32(field), index});
  Value* v = b.CreateLoad(b.getInt64Ty(), p);
  return b.CreateSelect(in_range, v, b.getInt64(fallback));
}

void lower_item_call(CallBase* call, Item item) {
  IRBuilder<> b(call);
  Function* f = call->getFunction();
  Value* ctx = f->getArg(f->arg_size() - 1);
  Value* dim = call->arg_size() ? call->getArgOperand(0) : nullptr;
  if (dim && dim->getType() != b.getInt32Ty()) dim = b.CreateIntCast(dim, b.getInt32Ty(), false);
  Value* v = nullptr;
  switch (item) {
    case Item::work_dim:
      v = b.CreateLoad(b.getInt32Ty(), b.CreateStructGEP(context_type(b.getContext()), ctx, kWorkDim));
      break;
    case Item::global_id: {
      Value* g = context_field(b, ctx, kGroupId, dim, 0);
      Value* l = context_field(b, ctx, kLocalSize, dim, 1);
      Value* i = context_field(b, ctx, kLocalId, dim, 0);
      Value* o = context_field(b, ctx, kGlobalOffset, dim, 0);
      v = b.CreateAdd(b.CreateAdd(b.CreateMul(g, l), i), o);
      break;
    }
    case Item::global_size: v = context_field(b, ctx, kGlobalSize, dim, 1); break;
    case Item::local_id: v = context_field(b, ctx, kLocalId, dim, 0); break;
    case Item::local_size: v = context_field(b, ctx, kLocalSize, dim, 1); break;
    case Item::num_groups: v = context_field(b, ctx, kNumGroups, dim, 1); break;
    case Item::group_id: v = context_field(b, ctx, kGroupId, dim, 0); break;
    case Item::global_offset: v = context_field(b, ctx, kGlobalOffset, dim, 0); break;
  }
  if (v->getType() != call->getType()) v = b.CreateIntCast(v, call->getType(), false);
  call->replaceAllUsesWith(v);
  call->eraseFromParent();
}

// printf(format, args...) becomes emu_printf(sink, format, record, size):
// each argument is stored in the record behind an 8-byte header
// {u8 kind (0 integer, 1 floating, 2 pointer), u8 element bytes, u16 lanes}.
void lower_printf_call(CallBase* call, Function* host_printf, const DataLayout& dl) {
  IRBuilder<> b(call);
  Function* f = call->getFunction();
  Value* ctx = f->getArg(f->arg_size() - 1);
  std::uint64_t size = 0;
  std::vector<std::uint64_t> offsets;
  for (unsigned i = 1; i < call->arg_size(); ++i) {
    offsets.push_back(size);
    const std::uint64_t bytes = dl.getTypeAllocSize(call->getArgOperand(i)->getType());
    size += 8 + (bytes + 7) / 8 * 8;
  }
  IRBuilder<> entry(&*f->getEntryBlock().getFirstInsertionPt());
  Value* record = entry.CreateAlloca(ArrayType::get(b.getInt8Ty(), size ? size : 1));
  record = b.CreateBitCast(record, b.getInt8PtrTy());
  for (unsigned i = 1; i < call->arg_size(); ++i) {
    Value* a = call->getArgOperand(i);
    Type* t = a->getType();
    Type* element = t->isVectorTy() ? cast<FixedVectorType>(t)->getElementType() : t;
    const unsigned lanes = t->isVectorTy() ? cast<FixedVectorType>(t)->getNumElements() : 1;
    const unsigned kind = element->isFloatingPointTy() ? 1 : element->isPointerTy() ? 2 : 0;
    const std::uint64_t bytes = element->isPointerTy() ? 8 : dl.getTypeStoreSize(element);
    const std::uint32_t header = kind | (bytes << 8) | (lanes << 16);
    Value* at = b.CreateConstInBoundsGEP1_64(b.getInt8Ty(), record, offsets[i - 1]);
    b.CreateStore(b.getInt32(header), b.CreateBitCast(at, b.getInt32Ty()->getPointerTo()));
    Value* data = b.CreateConstInBoundsGEP1_64(b.getInt8Ty(), record, offsets[i - 1] + 8);
    if (element->isPointerTy()) {
      Value* p = t->isVectorTy() ? b.CreateExtractElement(a, std::uint64_t(0)) : a;
      b.CreateStore(b.CreatePtrToInt(p, b.getInt64Ty()), b.CreateBitCast(data, b.getInt64Ty()->getPointerTo()));
    } else {
      b.CreateAlignedStore(a, b.CreateBitCast(data, t->getPointerTo()), Align(1));
    }
  }
  Value* sink = b.CreateLoad(b.getInt8PtrTy(), b.CreateStructGEP(context_type(b.getContext()), ctx, kPrintfSink));
  Value* format = call->getArgOperand(0);
  format = b.CreatePointerBitCastOrAddrSpaceCast(format, b.getInt8PtrTy());
  Value* r = b.CreateCall(host_printf, {sink, format, record, b.getInt64(size)});
  if (r->getType() != call->getType() && !call->getType()->isVoidTy())
    r = b.CreateIntCast(r, call->getType(), true);
  if (!call->getType()->isVoidTy()) call->replaceAllUsesWith(r);
  call->eraseFromParent();
}

// ---- Division guards ----

void guard_divisions(Function& f) {
  std::vector<BinaryOperator*> divs;
  for (Instruction& i : instructions(f))
    if (auto* bo = dyn_cast<BinaryOperator>(&i))
      switch (bo->getOpcode()) {
        case Instruction::SDiv:
        case Instruction::UDiv:
        case Instruction::SRem:
        case Instruction::URem: divs.push_back(bo); break;
        default: break;
      }
  for (BinaryOperator* d : divs) {
    Value* divisor = d->getOperand(1);
    const bool is_signed = d->getOpcode() == Instruction::SDiv || d->getOpcode() == Instruction::SRem;
    if (auto* c = dyn_cast<Constant>(divisor))
      if (!c->containsUndefOrPoisonElement() && !c->isZeroValue() && !c->isNullValue() &&
          !(is_signed && c->isAllOnesValue()) && !c->getType()->isVectorTy())
        continue;
    IRBuilder<> b(d);
    Type* t = divisor->getType();
    Value* bad = b.CreateICmpEQ(divisor, Constant::getNullValue(t));
    if (is_signed) {
      Type* e = t->getScalarType();
      Constant* min = ConstantInt::get(t, APInt::getSignedMinValue(e->getIntegerBitWidth()));
      Value* overflow = b.CreateAnd(b.CreateICmpEQ(divisor, Constant::getAllOnesValue(t)),
                                    b.CreateICmpEQ(d->getOperand(0), min));
      bad = b.CreateOr(bad, overflow);
    }
    d->setOperand(1, b.CreateSelect(bad, ConstantInt::get(t, 1), divisor));
  }
}

// ---- Work-group functions ----

// void emu.group.<kernel>(const WorkContext* in, void* const* args): copies
// the context, loads the arguments, then runs the items of the group.
Function* make_group_function(Module& m, Function* kernel, const KernelInfo& info, const char* suffix = "",
                              bool rgba8 = false) {
  LLVMContext& c = m.getContext();
  StructType* ctx_type = context_type(c);
  Type* i8p = Type::getInt8PtrTy(c);
  auto* type = FunctionType::get(Type::getVoidTy(c), {ctx_type->getPointerTo(), i8p->getPointerTo()}, false);
  Function* g = Function::Create(type, GlobalValue::ExternalLinkage, "emu.group." + info.name + suffix, &m);
  g->addFnAttr(Attribute::NoUnwind);
  BasicBlock* entry = BasicBlock::Create(c, "entry", g);
  IRBuilder<> b(entry);
  std::vector<Value*> args;
  Value* ctx = wg::load_group_entry(b, g, kernel, ctx_type, info, args);
  if (rgba8) {
    // Each image argument's descriptor as a copy whose format is a
    // constant: the built-ins' branches on it fold away.
    for (unsigned i = 0; i < info.args.size() && i < args.size(); ++i) {
      if (info.args[i].kind != ArgKind::image) continue;
      Value* copy = b.CreateAlloca(ArrayType::get(b.getInt8Ty(), EMU_IMAGE_DESC_SIZE));
      Value* bytes = b.CreateBitCast(copy, b.getInt8PtrTy());
      b.CreateMemCpy(bytes, MaybeAlign(8), b.CreatePointerBitCastOrAddrSpaceCast(args[i], b.getInt8PtrTy()),
                     MaybeAlign(8), EMU_IMAGE_DESC_SIZE);
      auto field = [&](unsigned offset, std::uint32_t v) {
        b.CreateStore(b.getInt32(v),
                      b.CreateBitCast(b.CreateConstInBoundsGEP1_64(b.getInt8Ty(), bytes, offset),
                                      b.getInt32Ty()->getPointerTo()));
      };
      field(offsetof(emu_image, channel_order), CL_RGBA);
      field(offsetof(emu_image, channel_type), CL_UNORM_INT8);
      field(offsetof(emu_image, element_size), 4);
      args[i] = b.CreatePointerBitCastOrAddrSpaceCast(bytes, args[i]->getType());
    }
  }
  auto field = [&](Field f, unsigned d) {
    return b.CreateInBoundsGEP(ctx_type, ctx, {b.getInt64(0), b.getInt32(f), b.getInt64(d)});
  };
  Value* sizes[3];
  for (unsigned d = 0; d < 3; ++d) sizes[d] = b.CreateLoad(b.getInt64Ty(), field(kLocalSize, d));
  args.push_back(ctx);

  // The group's first global id in dimension 0 and the end of its range.
  Value* base0 = b.CreateAdd(b.CreateMul(b.CreateLoad(b.getInt64Ty(), field(kGroupId, 0)), sizes[0]),
                             b.CreateLoad(b.getInt64Ty(), field(kGlobalOffset, 0)));
  Value* end0 = b.CreateAdd(base0, sizes[0]);
  Value* fits = b.CreateICmpULE(end0, b.getInt64(INT32_MAX));
  Value* base32 = b.CreateTrunc(base0, b.getInt32Ty());
  Value* end32 = b.CreateTrunc(end0, b.getInt32Ty());

  // Three nested loops, dimension 0 innermost.
  BasicBlock* exit = BasicBlock::Create(c, "exit", g);
  BasicBlock* headers[3];
  PHINode* ids[3];
  BasicBlock* pre = entry;
  for (int d = 2; d >= 1; --d) {
    BasicBlock* header = BasicBlock::Create(c, "loop" + std::to_string(d), g);
    b.CreateBr(header);
    b.SetInsertPoint(header);
    ids[d] = b.CreatePHI(b.getInt64Ty(), 2);
    ids[d]->addIncoming(b.getInt64(0), pre);
    b.CreateStore(ids[d], field(kLocalId, d));
    headers[d] = header;
    pre = header;
  }
  // Dimension 0 in two forms. Kernels mostly take their ids as int, and the
  // 64-bit id cut to 32 bits may wrap as far as the optimiser knows: each
  // access then needs a check of its own, and with a few of them the loop
  // stays scalar. Where the group's ids fit in an int, the loop counts a
  // 32-bit global id that cannot wrap, and the kernel's id is that.
  BasicBlock* narrow = BasicBlock::Create(c, "loop0.narrow", g);
  BasicBlock* wide = BasicBlock::Create(c, "loop0", g);
  BasicBlock* latch1 = BasicBlock::Create(c, "latch1", g);
  b.CreateCondBr(fits, narrow, wide);
  b.SetInsertPoint(narrow);
  PHINode* id32 = b.CreatePHI(b.getInt32Ty(), 2);
  id32->addIncoming(base32, pre);
  // local id = global id - base: the optimiser folds get_global_id() back
  // to the counter.
  b.CreateStore(b.CreateSub(b.CreateZExt(id32, b.getInt64Ty()), base0), field(kLocalId, 0));
  b.CreateCall(kernel->getFunctionType(), kernel, args);
  Value* next32 = b.CreateAdd(id32, b.getInt32(1), "", /*HasNUW=*/true, /*HasNSW=*/true);
  id32->addIncoming(next32, b.GetInsertBlock());
  b.CreateCondBr(b.CreateICmpSLT(next32, end32), narrow, latch1);
  b.SetInsertPoint(wide);
  ids[0] = b.CreatePHI(b.getInt64Ty(), 2);
  ids[0]->addIncoming(b.getInt64(0), pre);
  b.CreateStore(ids[0], field(kLocalId, 0));
  b.CreateCall(kernel->getFunctionType(), kernel, args);
  Value* next0 = b.CreateAdd(ids[0], b.getInt64(1));
  ids[0]->addIncoming(next0, b.GetInsertBlock());
  // Launches that far out are rare: that loop stays scalar, which keeps the
  // time to compile the second copy of the kernel small.
  {
    BranchInst* br = b.CreateCondBr(b.CreateICmpULT(next0, sizes[0]), wide, latch1);
    MDNode* off = MDNode::get(c, {MDString::get(c, "llvm.loop.vectorize.width"),
                                  ConstantAsMetadata::get(b.getInt32(1))});
    MDNode* no_interleave = MDNode::get(c, {MDString::get(c, "llvm.loop.interleave.count"),
                                            ConstantAsMetadata::get(b.getInt32(1))});
    MDNode* no_unroll = MDNode::get(c, {MDString::get(c, "llvm.loop.unroll.disable")});
    MDNode* loop = MDNode::getDistinct(c, {nullptr, off, no_interleave, no_unroll});
    loop->replaceOperandWith(0, loop);
    br->setMetadata(LLVMContext::MD_loop, loop);
  }
  // Latches of dimensions 1 and 2.
  b.SetInsertPoint(latch1);
  BasicBlock* current = latch1;
  for (int d = 1; d < 3; ++d) {
    Value* next = b.CreateAdd(ids[d], b.getInt64(1));
    ids[d]->addIncoming(next, current);
    BasicBlock* out = d < 2 ? BasicBlock::Create(c, "latch" + std::to_string(d + 1), g) : exit;
    b.CreateCondBr(b.CreateICmpULT(next, sizes[d]), headers[d], out);
    if (d < 2) {
      b.SetInsertPoint(out);
      current = out;
    }
  }
  b.SetInsertPoint(exit);
  b.CreateRetVoid();
  return g;
}

// A kernel with image arguments: its item loop twice, once for images of
// any format and once for all of them RGBA with 8-bit normalised channels,
// whose built-ins fold to straight code; the group function picks one by the
// descriptors. Null for a kernel without images.
Function* make_image_versions(Module& m, Function* kernel, const KernelInfo& info) {
  std::vector<unsigned> images;
  for (unsigned i = 0; i < info.args.size(); ++i)
    if (info.args[i].kind == ArgKind::image) images.push_back(i);
  if (images.empty()) return nullptr;
  Function* any = make_group_function(m, kernel, info, ".any");
  Function* rgba8 = make_group_function(m, kernel, info, ".rgba8", true);
  LLVMContext& c = m.getContext();
  Function* g = Function::Create(any->getFunctionType(), GlobalValue::ExternalLinkage, "emu.group." + info.name, &m);
  g->addFnAttr(Attribute::NoUnwind);
  IRBuilder<> b(BasicBlock::Create(c, "entry", g));
  Type* i8p = b.getInt8PtrTy();
  Value* all = b.getTrue();
  for (unsigned i : images) {
    Value* slot = b.CreateLoad(i8p, b.CreateConstInBoundsGEP1_64(i8p, g->getArg(1), i));
    Value* desc = b.CreateLoad(i8p, b.CreateBitCast(slot, i8p->getPointerTo()));
    auto field = [&](unsigned offset) {
      return b.CreateLoad(b.getInt32Ty(), b.CreateBitCast(b.CreateConstInBoundsGEP1_64(b.getInt8Ty(), desc, offset),
                                                          b.getInt32Ty()->getPointerTo()));
    };
    all = b.CreateAnd(all, b.CreateICmpEQ(field(offsetof(emu_image, channel_order)), b.getInt32(CL_RGBA)));
    all = b.CreateAnd(all, b.CreateICmpEQ(field(offsetof(emu_image, channel_type)), b.getInt32(CL_UNORM_INT8)));
  }
  BasicBlock* special = BasicBlock::Create(c, "rgba8", g);
  BasicBlock* general = BasicBlock::Create(c, "any", g);
  b.CreateCondBr(all, special, general);
  for (auto [block, f] : {std::pair{special, rgba8}, std::pair{general, any}}) {
    b.SetInsertPoint(block);
    b.CreateCall(f, {g->getArg(0), g->getArg(1)});
    b.CreateRetVoid();
  }
  return g;
}

// ---- Private memory ----

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Bytes of stack the code of `f` needs: its allocas, the frame of the
// work-item loops it keeps for each work-item, and the most that a function
// it calls (or hands on, as a barrier kernel's work-item function) needs.
// An alloca of a size not known at build time counts as unbounded. OpenCL C
// has no recursion; a cycle is counted once.
std::uint64_t stack_need(Function& f, const DataLayout& dl, std::map<Function*, std::uint64_t>& memo) {
  auto [at, fresh] = memo.emplace(&f, 0);
  if (!fresh) return at->second;
  std::uint64_t own = 0, callees = 0;
  if (f.hasFnAttribute("emu-frame-size")) {
    std::uint64_t frame = 0;
    if (!f.getFnAttribute("emu-frame-size").getValueAsString().getAsInteger(10, frame)) own = frame;
  }
  for (Instruction& i : instructions(f)) {
    if (auto* a = dyn_cast<AllocaInst>(&i)) {
      auto bits = a->getAllocationSizeInBits(dl);
      const std::uint64_t align = a->getAlign().value();
      if (!bits || bits->isScalable() || bits->getFixedSize() / 8 > UINT64_MAX / 2)
        own = UINT64_MAX;
      else
        own = saturating_add(own, (bits->getFixedSize() / 8 + align - 1) / align * align);
      continue;
    }
    for (Value* op : i.operands())
      if (auto* g = dyn_cast<Function>(op->stripPointerCasts()))
        if (!g->isDeclaration()) callees = std::max(callees, stack_need(*g, dl, memo));
  }
  const std::uint64_t need = saturating_add(own, callees);
  memo[&f] = need;
  return need;
}

void optimise(Module& m, TargetMachine& tm) {
  LoopAnalysisManager lam;
  FunctionAnalysisManager fam;
  CGSCCAnalysisManager cgam;
  ModuleAnalysisManager mam;
  PipelineTuningOptions tuning;
  tuning.LoopVectorization = true;
  tuning.SLPVectorization = true;
  PassBuilder pb(&tm, tuning);
  pb.registerModuleAnalyses(mam);
  pb.registerCGSCCAnalyses(cgam);
  pb.registerFunctionAnalyses(fam);
  pb.registerLoopAnalyses(lam);
  pb.crossRegisterProxies(lam, fam, cgam, mam);
  ModulePassManager mpm = pb.buildPerModuleDefaultPipeline(OptimizationLevel::O3);
  mpm.run(m, mam);
}

std::string call_name(const std::string& mangled) {
  if (mangled == "_Z7barrierj") return "barrier()";
  return "'" + mangled + "'";
}

// The symbol that marks host code made by this build of the runtime.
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

// A JIT for code of `jtmb`'s instruction set, with every host function
// kernel code may call defined up front: code generation turns intrinsics
// into calls of the C library (sinf for llvm.sin.f32 ...). Materialisation
// errors go to `session_errors` (for the build log), not to standard error.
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
    for (const auto& name : host_symbol_names())
      if (void* address = host_symbol(name.getKey())) out.emplace_back(name.getKey().str(), address);
    for (const char* name : {"emu_barrier", "emu_run_items", "emu_check_access", "emu_check_range", "emu_check_div",
                             "emu_step_frames", "emu_step_divergence", "emu_check_pass", "emu_check_region"})
      out.emplace_back(name, wg::host_symbol(name));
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

// Whether object code carries the mark of this build of the runtime.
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

}  // namespace

Image::Image() = default;
Image::~Image() = default;

const KernelInfo* Image::find(const std::string& name) const {
  for (const KernelInfo& k : kernels)
    if (k.name == name) return &k;
  return nullptr;
}

namespace {

// Each kernel's work-group function, `groups[i]` in the JIT's code; false,
// with the reason in `why`, if one cannot be linked.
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

std::shared_ptr<Image> build_image_here(const std::string& bitcode, std::uint32_t target, std::string& log,
                                        const std::string& native, std::string* native_out, bool checking,
                                        bool verbose) {
  init_targets();
  auto fail = [&](const std::string& why) -> std::shared_ptr<Image> {
    log += "error: " + why + "\n";
    return nullptr;
  };

  const std::uint32_t wanted = target;
  if (!host_runs(target)) {
    const std::uint32_t host = best_host_target();
    if (verbose)
      log += std::string("note: this processor lacks ") + (target_name(target) ? target_name(target) : "?") +
               "; kernels run as " + target_name(host) + " code\n";
    target = host;
  }
  // Stored code is used only for the instruction set it was made for, and
  // never in checking mode: it has no checks in it.
  const bool load_native = !native.empty() && target == wanted && !checking && !check::enabled();
  orc::JITTargetMachineBuilder jtmb = machine_builder(target);
  auto tm = jtmb.createTargetMachine();
  if (!tm) return fail("no code generator for " + jtmb.getCPU() + ": " + toString(tm.takeError()));

  auto context = std::make_unique<LLVMContext>();
  auto parsed = parseBitcodeFile(MemoryBufferRef(bitcode, "program"), *context);
  if (!parsed) return fail("the program's bitcode cannot be read: " + toString(parsed.takeError()));
  std::unique_ptr<Module> m = std::move(*parsed);

  // Kernel signatures, with the argument sizes of the host.
  const DataLayout host_layout = (*tm)->createDataLayout();
  auto image = std::make_shared<Image>();
  image->target = target;
  std::vector<std::string> kernel_names;
  for (Function& f : *m)
    if (!f.isDeclaration() && f.getCallingConv() == CallingConv::SPIR_KERNEL) {
      image->kernels.push_back(describe(f, host_layout));
      kernel_names.push_back(f.getName().str());
    }

  // The built-in library: only the functions the program calls.
  {
    const std::size_t size = emu_builtins_bitcode_end - emu_builtins_bitcode;
    StringRef lib(reinterpret_cast<const char*>(emu_builtins_bitcode), size);
    auto builtins = getLazyBitcodeModule(MemoryBufferRef(lib, "builtins"), *context);
    if (!builtins) return fail("the built-in library cannot be read: " + toString(builtins.takeError()));
    (*builtins)->setDataLayout(m->getDataLayout());
    (*builtins)->setTargetTriple(m->getTargetTriple());
    if (Linker::linkModules(*m, std::move(*builtins), Linker::LinkOnlyNeeded))
      return fail("linking the built-in library failed");
  }

  // Host target, C calling convention everywhere.
  m->setTargetTriple(kTriple);
  m->setDataLayout(host_layout);
  for (Function& f : *m) {
    f.setCallingConv(CallingConv::C);
    f.removeFnAttr("target-cpu");
    f.removeFnAttr("target-features");
    f.removeFnAttr(Attribute::OptimizeNone);
    f.removeFnAttr(Attribute::NoInline);
    // Nothing needs to stay convergent: barrier() becomes a call of the
    // runtime (wg/lower.cpp), and the attribute keeps the optimiser from
    // reshaping loops.
    f.removeFnAttr(Attribute::Convergent);
    for (Instruction& i : instructions(f))
      if (auto* c = dyn_cast<CallBase>(&i)) {
        c->setCallingConv(CallingConv::C);
        c->removeFnAttr(Attribute::Convergent);
      }
  }

  // Barriers, static __local variables and, in checking mode, the checks.
  const bool checked = checking || check::enabled();
  Function* image_reports = lower_image_hooks(*m, checked);
  const std::vector<Function*> wg_context = wg::lower(*m, image->kernels, checked);

  // Which functions need the context: kernels, and every function that
  // calls a work-item function or printf, directly or not.
  std::set<Function*> context_users;
  std::set<Function*> seeds;
  for (auto& [name, item] : item_functions())
    if (Function* f = m->getFunction(name)) seeds.insert(f);
  Function* printf_decl = m->getFunction("printf");
  if (printf_decl) seeds.insert(printf_decl);
  if (image_reports) seeds.insert(image_reports);
  for (const std::string& k : kernel_names) context_users.insert(m->getFunction(k));
  for (Function* f : wg_context) {
    seeds.insert(f);
    context_users.insert(f);
  }
  for (bool grew = true; grew;) {
    grew = false;
    for (Function& f : *m) {
      if (f.isDeclaration() || context_users.count(&f)) continue;
      for (Instruction& i : instructions(f))
        if (is_call_to(i, seeds) || is_call_to(i, context_users)) {
          context_users.insert(&f);
          grew = true;
          break;
        }
    }
  }
  PointerType* ctx_ptr = context_type(*context)->getPointerTo();
  std::map<Function*, Function*> renamed = add_context_parameter(*m, context_users, ctx_ptr);
  for (auto& [old, nf] : renamed) old->eraseFromParent();
  wg::lower_context_calls(*m);
  lower_image_reports(*m, image_reports);

  // Work-item functions and printf.
  Function* host_printf = nullptr;
  if (printf_decl) {
    Type* i8p = Type::getInt8PtrTy(*context);
    auto* t = FunctionType::get(Type::getInt32Ty(*context), {i8p, i8p, i8p, Type::getInt64Ty(*context)}, false);
    host_printf = Function::Create(t, GlobalValue::ExternalLinkage, "emu_printf", m.get());
  }
  for (auto& [name, item] : item_functions()) {
    Function* f = m->getFunction(name);
    if (!f) continue;
    std::vector<CallBase*> calls;
    for (User* u : f->users())
      if (auto* c = dyn_cast<CallBase>(u)) calls.push_back(c);
    for (CallBase* c : calls) lower_item_call(c, item);
  }
  if (printf_decl) {
    std::vector<CallBase*> calls;
    for (User* u : printf_decl->users())
      if (auto* c = dyn_cast<CallBase>(u)) calls.push_back(c);
    for (CallBase* c : calls) lower_printf_call(c, host_printf, m->getDataLayout());
  }

  // Kernels that reach something the device cannot run are refused at
  // enqueue; what they call gets an empty body so that the rest compiles.
  std::map<Function*, std::string> missing;  // declaration -> why
  for (Function& f : *m) {
    if (!f.isDeclaration() || f.isIntrinsic() || f.use_empty() || &f == host_printf) continue;
    const std::string name = f.getName().str();
    if (host_symbol(name)) continue;
    if (name == "_Z7barrierj" || name.find("work_group_barrier") != std::string::npos)
      missing[&f] = "calls barrier(), which this device does not run yet";
    else
      missing[&f] = "calls " + call_name(name) + ", which the device's built-in library does not provide";
  }
  std::map<Function*, std::set<Function*>> callees;
  for (Function& f : *m)
    for (Instruction& i : instructions(f))
      if (auto* c = dyn_cast<CallBase>(&i))
        if (auto* callee = dyn_cast<Function>(c->getCalledOperand()->stripPointerCasts()))
          callees[&f].insert(callee);
  for (size_t i = 0; i < image->kernels.size(); ++i) {
    KernelInfo& info = image->kernels[i];
    Function* k = m->getFunction(kernel_names[i]);
    std::set<Function*> seen{k};
    std::vector<Function*> work{k};
    std::string why;
    while (!work.empty() && why.empty()) {
      Function* f = work.back();
      work.pop_back();
      auto it = missing.find(f);
      if (it != missing.end()) why = it->second;
      for (Function* callee : callees[f])
        if (seen.insert(callee).second) work.push_back(callee);
      if (why.empty())
        for (Instruction& ins : instructions(*f))
          for (Value* op : ins.operands())
            if (auto* gv = dyn_cast<GlobalVariable>(op->stripPointerCasts()))
              if (gv->getAddressSpace() == 3) why = "declares __local variables, which this device does not run yet";
    }
    if (!why.empty()) info.refusal = "error: kernel '" + info.name + "' " + why;
  }
  for (auto& [f, why] : missing) {
    BasicBlock* body = BasicBlock::Create(*context, "unsupported", f);
    IRBuilder<> b(body);
    if (f->getReturnType()->isVoidTy())
      b.CreateRetVoid();
    else
      b.CreateRet(Constant::getNullValue(f->getReturnType()));
    f->setLinkage(GlobalValue::InternalLinkage);
  }

  for (Function& f : *m)
    if (!f.isDeclaration()) guard_divisions(f);

  // Work-group functions; everything else becomes internal so that the
  // optimiser may inline and drop it.
  std::vector<std::string> group_names;
  for (size_t i = 0; i < image->kernels.size(); ++i) {
    Function* k = m->getFunction(kernel_names[i]);
    k->addFnAttr(Attribute::AlwaysInline);
    const KernelInfo& info = image->kernels[i];
    Function* g = nullptr;
    if (info.barriers) {
      g = wg::make_item_group_function(*m, k, info);
    } else {
      // __constant memory does not change while the kernel runs: nothing the
      // kernel stores can reach it. Said so, the optimiser keeps its loads
      // out of the item loop's alias checks (which cannot compare pointers
      // of two address spaces, and would keep the loop scalar).
      // An image's descriptor is the launch's own copy, which nothing
      // writes: its fields stay out of the loop too.
      for (unsigned a = 0; a < info.args.size() && a + 1 < k->arg_size(); ++a)
        if (info.args[a].kind == ArgKind::constant || info.args[a].kind == ArgKind::image)
          k->addParamAttr(a, Attribute::NoAlias);
      // Loops as passes over the work-items change their order, which the
      // checks keep.
      if (!checked) g = wg::make_loop_group_function(*m, k, info);
      // Checked code keeps one version: the checks cost more than the
      // formats' branches.
      if (!g && !checked) g = make_image_versions(*m, k, info);
      if (!g) g = make_group_function(*m, k, info);
    }
    group_names.push_back(g->getName().str());
  }
  {
    std::map<Function*, std::uint64_t> memo;
    for (size_t i = 0; i < image->kernels.size(); ++i)
      image->kernels[i].private_size = stack_need(*m->getFunction(group_names[i]), m->getDataLayout(), memo);
  }
  std::set<std::string> keep(group_names.begin(), group_names.end());
  for (Function& f : *m)
    if (!f.isDeclaration() && !keep.count(f.getName().str())) f.setLinkage(GlobalValue::InternalLinkage);
  for (GlobalVariable& g : m->globals())
    if (!g.isDeclaration()) g.setLinkage(GlobalValue::InternalLinkage);
  if (checked) wg::add_constant_table(*m, *image);

  std::string broken;
  raw_string_ostream os(broken);
  if (verifyModule(*m, &os)) return fail("the kernel code is invalid: " + os.str());
  // Stored code calls into this runtime (the work-group context, printf) as
  // the build that made it did: only code made by this very build of the
  // runtime, whose mark it carries, is loaded.
  const std::string mark = native_mark();
  // Whatever is still declared must be one of the host functions above.
  auto foreign_call = [&]() -> std::string {
    for (Function& f : *m)
      if (f.isDeclaration() && !f.isIntrinsic() && !f.use_empty() && !host_symbol(f.getName()))
        return "the kernel code calls '" + f.getName().str() + "', which the host lacks";
    return "";
  };
  if (std::string why = foreign_call(); !why.empty()) return fail(why);
  // Stored code that reads as an object of this build and links runs as it
  // is; any other is put aside and the kernels are compiled here.
  auto put_aside = [&](std::string why) {
    while (!why.empty() && why.back() == '\n') why.pop_back();
    if (verbose)
      log += "note: the binary's native code cannot be used (" + why + "); kernels are compiled from its bitcode\n";
  };
  if (load_native) {
    auto object = MemoryBuffer::getMemBufferCopy(native, "program-native");
    auto parsed = object::ObjectFile::createObjectFile(object->getMemBufferRef());
    std::string why;
    if (!parsed) {
      put_aside("it cannot be read: " + toString(parsed.takeError()));
    } else if (!marked(**parsed)) {
      if (verbose)
        log += "note: the binary's native code was made by another build of the runtime; kernels are "
               "compiled from its bitcode\n";
    } else {
      auto session_errors = std::make_shared<std::string>();
      auto jit = make_jit(machine_builder(target), session_errors);
      if (!jit) return fail(toString(jit.takeError()));
      if (Error e = (*jit)->addObjectFile(std::move(object)))
        put_aside("the JIT refused it: " + toString(std::move(e)));
      else if (!link_groups(**jit, group_names, *session_errors, *image, why))
        put_aside(why);
      else {
        image->jit = std::move(*jit);
        return image;
      }
    }
  }

  new GlobalVariable(*m, Type::getInt8Ty(*context), true, GlobalValue::ExternalLinkage,
                     ConstantInt::get(Type::getInt8Ty(*context), 0), mark);
  // Code that may be stored carries its kernel table (load_image).
  if (!checked) {
    const std::string table = write_kernel_table({image->kernels, group_names});
    Constant* bytes = ConstantDataArray::getString(*context, table, false);
    auto* g = new GlobalVariable(*m, bytes->getType(), true, GlobalValue::ExternalLinkage, bytes,
                                 "emu.kernel_table");
    g->setSection(kKernelTableSection);
    g->setAlignment(Align(1));
  }
  optimise(*m, **tm);
  if (std::string why = foreign_call(); !why.empty()) return fail(why);

  auto session_errors = std::make_shared<std::string>();
  auto jit = make_jit(std::move(jtmb), session_errors);
  if (!jit) return fail(toString(jit.takeError()));
  auto compiled = orc::SimpleCompiler(**tm)(*m);
  if (!compiled) return fail("code generation failed: " + toString(compiled.takeError()));
  std::unique_ptr<MemoryBuffer> object = std::move(*compiled);
  if (native_out && target == wanted && !checked)
    native_out->assign(object->getBufferStart(), object->getBufferSize());
  if (Error e = (*jit)->addObjectFile(std::move(object)))
    return fail("the JIT refused the module: " + toString(std::move(e)));
  std::string why;
  if (!link_groups(**jit, group_names, *session_errors, *image, why)) return fail(why);
  image->jit = std::move(*jit);
  wg::read_constant_table(*image);
  return image;
}

}  // namespace

// LLVM's passes and code generation recurse on deep code as clang does: the
// build runs on the compiler's large stack. That thread ends with the
// build, so the caller's thread never holds LLVM's thread-local state.
std::shared_ptr<Image> build_image(const std::string& bitcode, std::uint32_t target, std::string& log,
                                   const std::string& native, std::string* native_out, bool checking,
                                   bool verbose) {
  std::shared_ptr<Image> image;
  if (!on_large_stack(
          [&] { image = build_image_here(bitcode, target, log, native, native_out, checking, verbose); }, log))
    return nullptr;
  return image;
}

std::shared_ptr<Image> load_image(const std::string& native, std::uint32_t target, std::string& why) {
  init_targets();
  if (!host_runs(target)) {
    why = std::string("this processor lacks ") + (target_name(target) ? target_name(target) : "?");
    return nullptr;
  }
  auto object = MemoryBuffer::getMemBufferCopy(native, "program-native");
  KernelTable table;
  {
    auto parsed = object::ObjectFile::createObjectFile(object->getMemBufferRef());
    if (!parsed) {
      why = "the native code cannot be read: " + toString(parsed.takeError());
      return nullptr;
    }
    if (!marked(**parsed)) {
      why = "the native code was made by another build of the runtime";
      return nullptr;
    }
    if (!object_kernel_table(**parsed, table, why)) return nullptr;
  }
  auto session_errors = std::make_shared<std::string>();
  auto jit = make_jit(machine_builder(target), session_errors);
  if (!jit) {
    why = toString(jit.takeError());
    return nullptr;
  }
  if (Error e = (*jit)->addObjectFile(std::move(object))) {
    why = "the JIT refused the native code: " + toString(std::move(e));
    return nullptr;
  }
  auto image = std::make_shared<Image>();
  image->target = target;
  image->kernels = std::move(table.kernels);
  if (!link_groups(**jit, table.groups, *session_errors, *image, why)) return nullptr;
  image->jit = std::move(*jit);
  return image;
}

}  // namespace emu::exec
