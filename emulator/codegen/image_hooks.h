// The hooks through which the image built-ins (builtins/image.cl) reach
// what only the runtime knows, replaced in a program's module after the
// built-in library is linked in:
// - `__translate_sampler_initializer(bits)` (clang's lowering of a sampler
//   declared in the source) and `__emu_sampler_bits(sampler)` become the
//   sampler's CLK_* bits: a sampler is its bits in a pointer;
// - `__emu_desc_*(image)` becomes the image argument itself, a pointer to
//   its descriptor (builtins/image_desc.h);
// - `__emu_image_outside(desc, x, y, z, write)`, called where a write or an
//   unsampled read misses the image, becomes the checking mode's report
//   (emu_check_image, with the work-item's context) or nothing.
#pragma once

#include <vector>

namespace llvm {
class Function;
class Module;
}  // namespace llvm

namespace emu::codegen {

// Samplers and descriptors; without `checked`, the reports go. Returns the
// report hook when it stays: it needs the work-item context.
llvm::Function* lower_image_hooks(llvm::Module& m, bool checked);

// After the context parameter is added: the report hook's calls become
// calls of emu_check_image with the caller's context.
void lower_image_reports(llvm::Module& m, llvm::Function* hook);

}  // namespace emu::codegen
