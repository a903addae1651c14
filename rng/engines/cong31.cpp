// Exported constructors of the 31-bit congruential kinds.
#include "cong31.h"

using namespace vekra::VEKRA_NS;

namespace {
template <class K>
EngineHandle make(int32_t n, const uint32_t* seeds) {
  return reinterpret_cast<EngineHandle>(cong_new_ex<K>(n, seeds));
}
}  // namespace

extern "C" {
VEKRA_API EngineHandle VEKRA_FN(new_rand0_engine_ex)(int32_t n, const uint32_t* seeds) { return make<Rand0>(n, seeds); }
VEKRA_API EngineHandle VEKRA_FN(new_rand_engine_ex)(int32_t n, const uint32_t* seeds) { return make<Rand>(n, seeds); }
VEKRA_API EngineHandle VEKRA_FN(new_mcg31m1_engine_ex)(int32_t n, const uint32_t* seeds) { return make<Mcg31m1>(n, seeds); }
VEKRA_API EngineHandle VEKRA_FN(new_rand0_engine)(uint32_t seed) { return make<Rand0>(1, &seed); }
VEKRA_API EngineHandle VEKRA_FN(new_rand_engine)(uint32_t seed) { return make<Rand>(1, &seed); }
VEKRA_API EngineHandle VEKRA_FN(new_mcg31m1_engine)(uint32_t seed) { return make<Mcg31m1>(1, &seed); }
}
