// Stage "work-items": the work-item functions and printf.
//
// Takes the module once every function that calls them has the context as
// its last parameter (context.cpp). Leaves no call of get_work_dim(),
// get_global_id() and the other work-item functions: each is computed from
// the context's fields, a dimension of 3 or more giving the function's
// fallback (0, or 1 for sizes). A call of printf becomes one of the
// runtime's emu_printf (exec/printf.h) with the group's sink, the format
// and a record of the arguments.
#include "codegen/stages.h"

#include "codegen/ir.h"

#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

namespace emu::codegen {
namespace {

using namespace llvm;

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

// A field of the context, array fields indexed by `dim` with `fallback`
// for a dimension of 3 or more.
Value* context_field(IRBuilder<>& b, Value* ctx, exec::ContextField field, Value* dim, std::uint64_t fallback) {
  LLVMContext& c = b.getContext();
  StructType* t = exec::context_type(c);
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
      v = b.CreateLoad(b.getInt32Ty(), b.CreateStructGEP(exec::context_type(b.getContext()), ctx, exec::kWorkDim));
      break;
    case Item::global_id: {
      Value* g = context_field(b, ctx, exec::kGroupId, dim, 0);
      Value* l = context_field(b, ctx, exec::kLocalSize, dim, 1);
      Value* i = context_field(b, ctx, exec::kLocalId, dim, 0);
      Value* o = context_field(b, ctx, exec::kGlobalOffset, dim, 0);
      v = b.CreateAdd(b.CreateAdd(b.CreateMul(g, l), i), o);
      break;
    }
    case Item::global_size: v = context_field(b, ctx, exec::kGlobalSize, dim, 1); break;
    case Item::local_id: v = context_field(b, ctx, exec::kLocalId, dim, 0); break;
    case Item::local_size: v = context_field(b, ctx, exec::kLocalSize, dim, 1); break;
    case Item::num_groups: v = context_field(b, ctx, exec::kNumGroups, dim, 1); break;
    case Item::group_id: v = context_field(b, ctx, exec::kGroupId, dim, 0); break;
    case Item::global_offset: v = context_field(b, ctx, exec::kGlobalOffset, dim, 0); break;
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
  Value* sink = b.CreateLoad(b.getInt8PtrTy(), b.CreateStructGEP(exec::context_type(b.getContext()), ctx, exec::kPrintfSink));
  Value* format = call->getArgOperand(0);
  format = b.CreatePointerBitCastOrAddrSpaceCast(format, b.getInt8PtrTy());
  Value* r = b.CreateCall(host_printf, {sink, format, record, b.getInt64(size)});
  if (r->getType() != call->getType() && !call->getType()->isVoidTy())
    r = b.CreateIntCast(r, call->getType(), true);
  if (!call->getType()->isVoidTy()) call->replaceAllUsesWith(r);
  call->eraseFromParent();
}

}  // namespace

std::set<Function*> context_seeds(Module& m) {
  std::set<Function*> seeds;
  for (auto& [name, item] : item_functions())
    if (Function* f = m.getFunction(name)) seeds.insert(f);
  if (Function* f = m.getFunction("printf")) seeds.insert(f);
  return seeds;
}

Function* lower_work_items(Module& m) {
  LLVMContext& c = m.getContext();
  Function* printf_decl = m.getFunction("printf");
  Function* host_printf = nullptr;
  if (printf_decl) {
    Type* i8p = Type::getInt8PtrTy(c);
    auto* t = FunctionType::get(Type::getInt32Ty(c), {i8p, i8p, i8p, Type::getInt64Ty(c)}, false);
    host_printf = Function::Create(t, GlobalValue::ExternalLinkage, "emu_printf", &m);
  }
  for (auto& [name, item] : item_functions()) {
    Function* f = m.getFunction(name);
    if (!f) continue;
    std::vector<CallBase*> calls;
    for (User* u : f->users())
      if (auto* call = dyn_cast<CallBase>(u)) calls.push_back(call);
    for (CallBase* call : calls) {
      EMU_ASSERT(call->getFunction()->arg_size() > 0);
      lower_item_call(call, item);
    }
  }
  if (printf_decl) {
    std::vector<CallBase*> calls;
    for (User* u : printf_decl->users())
      if (auto* call = dyn_cast<CallBase>(u)) calls.push_back(call);
    for (CallBase* call : calls) lower_printf_call(call, host_printf, m.getDataLayout());
  }
  return host_printf;
}

std::string invariant_work_items(Module& m) {
  for (auto& [name, item] : item_functions())
    if (!calls_to(m.getFunction(name)).empty()) return "a call of " + name + " is left";
  for (const char* name : {"printf", "emu.local.base", "emu.check.region", "emu.check.item", "__emu_image_outside"})
    if (!calls_to(m.getFunction(name)).empty()) return std::string("a call of ") + name + " is left";
  return "";
}

}  // namespace emu::codegen
