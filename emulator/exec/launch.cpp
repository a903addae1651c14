// The generated code's view of the launch contract (launch.h).
#include "exec/launch.h"

#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/LLVMContext.h>

namespace emu::exec {

using namespace llvm;

StructType* context_type(LLVMContext& c) {
  static const char name[] = "emu.WorkContext";
  if (StructType* t = StructType::getTypeByName(c, name)) return t;
  std::vector<Type*> fields;
  for (const ContextFieldShape& f : kContextFields)
    switch (f.kind) {
      case ContextFieldShape::u32: fields.push_back(Type::getInt32Ty(c)); break;
      case ContextFieldShape::u64x3: fields.push_back(ArrayType::get(Type::getInt64Ty(c), 3)); break;
      case ContextFieldShape::pointer: fields.push_back(Type::getInt8PtrTy(c)); break;
    }
  return StructType::create(c, fields, name);
}

FunctionType* group_function_type(LLVMContext& c) {
  Type* i8p = Type::getInt8PtrTy(c);
  return FunctionType::get(Type::getVoidTy(c), {context_type(c)->getPointerTo(), i8p->getPointerTo()}, false);
}

}  // namespace emu::exec
