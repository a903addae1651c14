// Load-time dispatch of the 48-bit family: the indirect functions, their
// resolvers (exported weak as name.resolver) and the feature query they read.
//
// Resolvers run while the dynamic linker relocates the objects that use
// these names. They read the imported feature word (initialising it once if
// it is still zero) and nothing else; the choice is level_of(word) through
// bind_x4 / bind_x8 (levels.h). The initialisation routine is called through
// the GOT (-fno-plt), which is bound before any resolver can run.
#include "levels.h"
#include "rand48.h"

#define VEKRA_R48_EXPORT __attribute__((visibility("default")))

using namespace vekra::rand48;

namespace {

using Entry = void (*)(void);

inline Level current_level() {
  uint64_t word = __orvel_cpu_feature_indicator_x;
  if (word == 0) {
    __orvel_cpu_features_init_x();
    word = __orvel_cpu_feature_indicator_x;
  }
  return level_of(word);
}

}  // namespace

// The entries are declared here with a neutral type: only their addresses
// are taken.
#define VEKRA_R48_RESOLVER(name, choice)                                                        \
  extern "C" VEKRA_R48_EXPORT __attribute__((weak)) Entry name##_resolver(void) __asm__(#name ".resolver"); \
  Entry name##_resolver(void) { return choice; }                                                \
  extern "C" VEKRA_R48_EXPORT void name(void) __attribute__((ifunc(#name ".resolver")));

#define VEKRA_R48_DISPATCH4(name)                                      \
  extern "C" void name##_A(void) __asm__(#name ".A");                  \
  extern "C" void name##_V(void) __asm__(#name ".V");                  \
  VEKRA_R48_RESOLVER(name, bind_x4(current_level()) == Binding::kAvx2 ? name##_V : name##_A)

#define VEKRA_R48_DISPATCH8(name)                                                      \
  extern "C" void name##_b(void) __asm__(#name ".b");                                  \
  extern "C" void vekra_r48_portable##name(void);                                      \
  VEKRA_R48_RESOLVER(name, bind_x8(current_level()) == Binding::kQrx ? name##_b : vekra_r48_portable##name)

#define VEKRA_R48_DISPATCH8_KIND(sh, ar, T)   \
  VEKRA_R48_DISPATCH8(_simd_##sh##_##T##x8)      \
  VEKRA_R48_DISPATCH8(_simd_##ar##_##T##x8)      \
  VEKRA_R48_DISPATCH8(_simd_mask_##sh##_##T##x8) \
  VEKRA_R48_DISPATCH8(_simd_mask_##ar##_##T##x8)

VEKRA_R48_DISPATCH4(_simd_drand48_pd64x4)
VEKRA_R48_DISPATCH4(_simd_erand48_pd64x4)
VEKRA_R48_DISPATCH4(_simd_mask_drand48_pd64x4)
VEKRA_R48_DISPATCH4(_simd_mask_erand48_pd64x4)
VEKRA_R48_DISPATCH8_KIND(drand48, erand48, pd64)
VEKRA_R48_DISPATCH8_KIND(lrand48, nrand48, si64)
VEKRA_R48_DISPATCH8_KIND(mrand48, jrand48, si64)

// lcong48: every level has its own implementation.
using Lcong48 = void (*)(unsigned short*);
extern "C" VEKRA_R48_EXPORT __attribute__((weak)) Lcong48 lcong48_resolver(void) __asm__("lcong48.resolver");
Lcong48 lcong48_resolver(void) {
  switch (current_level()) {
    case kQrx: return qrx::lcong48_impl;
    case kAvx2: return avx2::lcong48_impl;
    case kAvx1: return avx1::lcong48_impl;
    default: return base::lcong48_impl;
  }
}
extern "C" VEKRA_R48_EXPORT void lcong48(unsigned short param[7]) noexcept __attribute__((ifunc("lcong48.resolver")));
