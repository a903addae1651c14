// Processor levels of the 48-bit family and the dispatch rule: which level
// a feature word admits. A pure function of the word, so the resolvers can
// run while the dynamic linker is still relocating.
#pragma once

#include <cstdint>

#include "vekra_cpu_features.h"

namespace vekra {
namespace rand48 {

enum Level : int { kBase = 0, kAvx1 = 1, kAvx2 = 2, kQrx = 3 };

constexpr bool has_all(uint64_t word, uint64_t flags) { return (word & flags) == flags; }

// The highest level whose every flag is present.
constexpr Level level_of(uint64_t word) {
  return has_all(word, VEKRA_CPU_LEVEL_AVX512) ? kQrx
         : has_all(word, VEKRA_CPU_LEVEL_AVX2) ? kAvx2
         : has_all(word, VEKRA_CPU_LEVEL_AVX)  ? kAvx1
                                               : kBase;
}

// What each kind of dispatched name binds to at a level.
enum class Binding { kAvx1, kAvx2, kQrx, kPortable };
constexpr Binding bind_x4(Level l) { return l >= kAvx2 ? Binding::kAvx2 : Binding::kAvx1; }
constexpr Binding bind_x8(Level l) { return l >= kQrx ? Binding::kQrx : Binding::kPortable; }

}  // namespace rand48
}  // namespace vekra
