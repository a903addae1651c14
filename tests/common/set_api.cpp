// The SetApi of one variant set (compiled once per set, VEKRA_SET_ID).
#include "set_api.h"

#include <string.h>

#include <vekra.h>

#include "set_name.h"

namespace vekra_test {
namespace SET {
namespace {

using Engine = FN(engine);
inline Engine E(void* p) { return static_cast<Engine>(p); }

void* new_engine(int kind, uint64_t seed) {
  switch (kind) {
    case VEKRA_ENGINE_RAND0: return FN(new_rand0_engine)(static_cast<uint32_t>(seed));
    case VEKRA_ENGINE_RAND: return FN(new_rand_engine)(static_cast<uint32_t>(seed));
    case VEKRA_ENGINE_MCG31M1: return FN(new_mcg31m1_engine)(static_cast<uint32_t>(seed));
    case VEKRA_ENGINE_MCG59: return FN(new_mcg59_engine)(seed);
    case VEKRA_ENGINE_MT19937: return FN(new_mt19937_engine)(static_cast<uint32_t>(seed));
  }
  return nullptr;
}

void* new_engine_ex(int kind, int32_t n, const void* seeds) {
  const uint32_t* s32 = static_cast<const uint32_t*>(seeds);
  switch (kind) {
    case VEKRA_ENGINE_RAND0: return FN(new_rand0_engine_ex)(n, s32);
    case VEKRA_ENGINE_RAND: return FN(new_rand_engine_ex)(n, s32);
    case VEKRA_ENGINE_MCG31M1: return FN(new_mcg31m1_engine_ex)(n, s32);
    case VEKRA_ENGINE_MCG59: return FN(new_mcg59_engine_ex)(n, static_cast<const uint64_t*>(seeds));
    case VEKRA_ENGINE_MT19937: return FN(new_mt19937_engine_ex)(n, s32);
  }
  return nullptr;
}

void* copy_engine(void* e) { return FN(copy_engine)(E(e)); }
void* delete_engine(void* e) { return FN(delete_engine)(E(e)); }
void* skipahead_engine(void* e, int64_t n) { return FN(skipahead_engine)(E(e), n); }
void* leapfrog_engine(void* e, int32_t k, int32_t s) { return FN(leapfrog_engine)(E(e), k, s); }

#define STORE_(N, T)                                               \
  case N: {                                                        \
    const auto r = FN(generate##N##_##T)(E(e));                    \
    memcpy(out, &r, sizeof r);                                     \
    return;                                                        \
  }

void generate_uint(void* e, int n, uint32_t* out) {
  switch (n) {
    case 0: {
      uint32_t v = FN(generate_uint)(E(e));
      memcpy(out, &v, sizeof v);
      return;
    }
    STORE_(1, uint) STORE_(2, uint) STORE_(4, uint) STORE_(8, uint) STORE_(16, uint) STORE_(32, uint)
  }
}

void generate_ulong(void* e, int n, uint64_t* out) {
  switch (n) {
    case 0: {
      uint64_t v = FN(generate_ulong)(E(e));
      memcpy(out, &v, sizeof v);
      return;
    }
    STORE_(1, ulong) STORE_(2, ulong) STORE_(4, ulong) STORE_(8, ulong) STORE_(16, ulong) STORE_(32, ulong)
  }
}

}  // namespace
}  // namespace SET

extern const SetApi CAT(kSetApi_, SET);
const SetApi CAT(kSetApi_, SET) = {
    STR(SET),           LANES,
    LANES * 8,          FN(set_status),
    FN(get_status),     SET::new_engine,
    SET::new_engine_ex, SET::copy_engine,
    SET::delete_engine, SET::skipahead_engine,
    SET::leapfrog_engine, SET::generate_uint,
    SET::generate_ulong,
};

}  // namespace vekra_test
