// Exported constructors of mcg59 (64-bit seeds).
#include "mcg59.h"

using namespace vekra::VEKRA_NS;

extern "C" {
VEKRA_API EngineHandle VEKRA_FN(new_mcg59_engine_ex)(int32_t n, const uint64_t* seeds) {
  return reinterpret_cast<EngineHandle>(cong_new_ex<Mcg59>(n, seeds));
}
VEKRA_API EngineHandle VEKRA_FN(new_mcg59_engine)(uint64_t seed) {
  return reinterpret_cast<EngineHandle>(cong_new_ex<Mcg59>(1, &seed));
}
}
