// Exported constructors of the mt19937 engine.
#include "mt19937.h"

using namespace vekra::VEKRA_NS;

extern "C" {
VEKRA_API EngineHandle VEKRA_FN(new_mt19937_engine_ex)(int32_t n, const uint32_t* seeds) {
  return reinterpret_cast<EngineHandle>(mt_new_ex(n, seeds));
}
// The seed is a one-word key for the initialisation by array.
VEKRA_API EngineHandle VEKRA_FN(new_mt19937_engine)(uint32_t seed) {
  return reinterpret_cast<EngineHandle>(mt_new_ex(1, &seed));
}
}
