// Placeholder until the mcg59 engine is built: its constructors fail with
// VEKRA_STATUS_NOT_SUPPORTED.
#include "../frame/engine.h"

using namespace vekra::VEKRA_NS;

extern "C" {
VEKRA_API EngineHandle VEKRA_FN(new_mcg59_engine_ex)(int32_t, const uint64_t*) {
  fail(VEKRA_STATUS_NOT_SUPPORTED);
  return nullptr;
}
VEKRA_API EngineHandle VEKRA_FN(new_mcg59_engine)(uint64_t) {
  fail(VEKRA_STATUS_NOT_SUPPORTED);
  return nullptr;
}
}
