// Stage "describe": the kernels' signatures and metadata.
//
// Takes the program's module as it was read (SPIR, before anything is
// linked or changed); leaves it unchanged. Each kernel is found later by
// its name, KernelInfo::name. Each function of the SPIR kernel
// calling convention gives a KernelInfo: argument kinds, sizes and
// alignments with the host's layout (a pointer is the host's), address,
// access and type qualifiers, names (-cl-kernel-arg-info), and the
// attributes reqd_work_group_size, vec_type_hint and work_group_size_hint.
#include "codegen/stages.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>

namespace emu::codegen {
namespace {

using namespace llvm;
using exec::ArgInfo;
using exec::ArgKind;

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

}  // namespace

std::vector<KernelInfo> describe_kernels(Module& m, const DataLayout& host) {
  std::vector<KernelInfo> kernels;
  for (Function& f : m)
    if (!f.isDeclaration() && f.getCallingConv() == CallingConv::SPIR_KERNEL) kernels.push_back(describe(f, host));
  return kernels;
}

}  // namespace emu::codegen
