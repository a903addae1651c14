// Stage "group-functions": each kernel's work-group function.
//
// Takes the module with every function's final body, the context a
// parameter of the kernels. Leaves for each kernel an external function
// emu.group.<kernel> of the type exec::GroupFunction, which runs every
// work-item of the group the context names:
// - a barrier kernel: work-item loops between barriers (regions.cpp), or
//   its work-items as contexts switched at barriers (exec/fiber.cpp);
// - a barrier-free kernel: its loops as passes over the work-items where
//   that pays (regions.cpp, not in checking mode), else one loop over the
//   group's work-items calling the kernel (dimension 0 innermost, in two
//   forms: a 32-bit global id where the group's ids fit in an int), and for
//   a kernel with images that loop twice, once for images of any format and
//   once for RGBA with 8-bit normalised channels.
// The kernel itself is marked always-inline, so that it becomes the loops'
// body.
#include "codegen/stages.h"

#include "builtins/image_desc.h"
#include "codegen/ir.h"
#include "codegen/regions.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>

namespace emu::codegen {

using namespace llvm;
using exec::ArgKind;

namespace {

// void emu.group.<kernel>(const WorkContext* in, void* const* args): copies
// the context, loads the arguments, then runs the items of the group.
Function* make_group_function(Module& m, Function* kernel, const KernelInfo& info, const char* suffix = "",
                              bool rgba8 = false) {
  LLVMContext& c = m.getContext();
  StructType* ctx_type = exec::context_type(c);
  Function* g = Function::Create(exec::group_function_type(c), GlobalValue::ExternalLinkage,
                                 exec::kGroupPrefix + info.name + suffix, &m);
  g->addFnAttr(Attribute::NoUnwind);
  BasicBlock* entry = BasicBlock::Create(c, "entry", g);
  IRBuilder<> b(entry);
  std::vector<Value*> args;
  Value* ctx = load_group_entry(b, g, kernel, info, args);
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
  auto field = [&](exec::ContextField f, unsigned d) {
    return b.CreateInBoundsGEP(ctx_type, ctx, {b.getInt64(0), b.getInt32(f), b.getInt64(d)});
  };
  Value* sizes[3];
  for (unsigned d = 0; d < 3; ++d) sizes[d] = b.CreateLoad(b.getInt64Ty(), field(exec::kLocalSize, d));
  args.push_back(ctx);

  // The group's first global id in dimension 0 and the end of its range.
  Value* base0 = b.CreateAdd(b.CreateMul(b.CreateLoad(b.getInt64Ty(), field(exec::kGroupId, 0)), sizes[0]),
                             b.CreateLoad(b.getInt64Ty(), field(exec::kGlobalOffset, 0)));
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
    b.CreateStore(ids[d], field(exec::kLocalId, d));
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
  b.CreateStore(b.CreateSub(b.CreateZExt(id32, b.getInt64Ty()), base0), field(exec::kLocalId, 0));
  b.CreateCall(kernel->getFunctionType(), kernel, args);
  Value* next32 = b.CreateAdd(id32, b.getInt32(1), "", /*HasNUW=*/true, /*HasNSW=*/true);
  id32->addIncoming(next32, b.GetInsertBlock());
  b.CreateCondBr(b.CreateICmpSLT(next32, end32), narrow, latch1);
  b.SetInsertPoint(wide);
  ids[0] = b.CreatePHI(b.getInt64Ty(), 2);
  ids[0]->addIncoming(b.getInt64(0), pre);
  b.CreateStore(ids[0], field(exec::kLocalId, 0));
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
  Function* g = Function::Create(any->getFunctionType(), GlobalValue::ExternalLinkage, exec::kGroupPrefix + info.name, &m);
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

}  // namespace

Function* make_item_group_function(Module& m, Function* kernel, const KernelInfo& info) {
  if (Function* g = make_region_group_function(m, kernel, info)) return g;
  LLVMContext& c = m.getContext();
  StructType* ctx_type = exec::context_type(c);
  Type* i8p = Type::getInt8PtrTy(c);
  FunctionType* type = exec::group_function_type(c);
  // One work-item: loads the arguments and calls the kernel.
  Function* item = Function::Create(type, GlobalValue::InternalLinkage, "emu.item." + info.name, &m);
  item->addFnAttr(Attribute::NoUnwind);
  IRBuilder<> b(BasicBlock::Create(c, "entry", item));
  std::vector<Value*> args;
  load_arguments(b, item->getArg(1), kernel, info, args);
  args.push_back(item->getArg(0));
  b.CreateCall(kernel->getFunctionType(), kernel, args);
  b.CreateRetVoid();

  // The group: every work-item as a context of its own.
  Function* group = Function::Create(type, GlobalValue::ExternalLinkage, exec::kGroupPrefix + info.name, &m);
  group->addFnAttr(Attribute::NoUnwind);
  Function* run = declare(m, "emu_run_items", Type::getVoidTy(c), {ctx_type->getPointerTo(), i8p->getPointerTo(),
                                                                   type->getPointerTo()});
  b.SetInsertPoint(BasicBlock::Create(c, "entry", group));
  b.CreateCall(run, {group->getArg(0), group->getArg(1), item});
  b.CreateRetVoid();
  return group;
}

std::vector<std::string> make_group_functions(Module& m, const std::vector<KernelInfo>& kernels, bool checked) {
  std::vector<std::string> group_names;
  for (const KernelInfo& info : kernels) {
    Function* k = m.getFunction(info.name);
    EMU_ASSERT(k && !k->isDeclaration());
    k->addFnAttr(Attribute::AlwaysInline);
    Function* g = nullptr;
    if (info.barriers) {
      g = make_item_group_function(m, k, info);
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
      if (!checked) g = make_loop_group_function(m, k, info);
      // Checked code keeps one version: the checks cost more than the
      // formats' branches.
      if (!g && !checked) g = make_image_versions(m, k, info);
      if (!g) g = make_group_function(m, k, info);
    }
    EMU_ASSERT(g->getFunctionType() == exec::group_function_type(m.getContext()));
    group_names.push_back(g->getName().str());
  }
  return group_names;
}

std::string invariant_group_functions(Module& m, const std::vector<std::string>& groups) {
  FunctionType* type = exec::group_function_type(m.getContext());
  for (const std::string& name : groups) {
    Function* g = m.getFunction(name);
    if (!g || g->isDeclaration() || g->getFunctionType() != type || g->hasLocalLinkage())
      return "no external work-group function '" + name + "' of the launch's type";
  }
  return "";
}

}  // namespace emu::codegen
