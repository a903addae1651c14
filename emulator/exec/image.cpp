// Images: the kernels of a program and the JIT holding their code; stored
// host code loaded as it is, without its bitcode (load_image).
#include "exec/image.h"

#include "compiler/compiler.h"
#include "exec/jit.h"
#include "exec/kernel_table.h"

#include <llvm/Object/ObjectFile.h>
#include <llvm/Support/MemoryBuffer.h>

namespace emu::exec {

using namespace llvm;

Image::Image() = default;
Image::~Image() = default;

const KernelInfo* Image::find(const std::string& name) const {
  for (const KernelInfo& k : kernels)
    if (k.name == name) return &k;
  return nullptr;
}

std::shared_ptr<Image> load_image(const std::string& native, std::uint32_t target, std::string& why) {
  init_targets();
  if (!host_runs(target)) {
    why = std::string("this processor lacks ") + (target_name(target) ? target_name(target) : "?");
    return nullptr;
  }
  auto object = MemoryBuffer::getMemBufferCopy(native, "program-native");
  auto parsed = object::ObjectFile::createObjectFile(object->getMemBufferRef());
  if (!parsed) {
    why = "the native code cannot be read: " + toString(parsed.takeError());
    return nullptr;
  }
  if (!marked(**parsed)) {
    why = "the native code was made by another build of the runtime";
    return nullptr;
  }
  KernelTable table;
  if (!object_kernel_table(**parsed, table, why)) return nullptr;
  auto session_errors = std::make_shared<std::string>();
  auto jit = make_jit(machine_builder(target), session_errors);
  if (!jit) {
    why = toString(jit.takeError());
    return nullptr;
  }
  if (!add_stored(**jit, std::move(object), **parsed, why)) {
    why = "the native code cannot be used: " + why;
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
