// Per-set halves of the mt19937 benchmarks: batches of generate calls of one
// engine, and block regeneration alone on a word array of its own. Compiled
// once per set.
#include "engines/mt19937.h"

#include "bench_set.h"

namespace vekra {
namespace VEKRA_NS {
namespace bench {
namespace {

template <int N>
void batch(EngineHandle h, int calls) {
  for (int i = 0; i < calls; ++i) {
    Result<uint32_t, N> r;
    if constexpr (N == 1) r = VEKRA_FN(generate1_uint)(h);
    else if constexpr (N == 2) r = VEKRA_FN(generate2_uint)(h);
    else if constexpr (N == 4) r = VEKRA_FN(generate4_uint)(h);
    else if constexpr (N == 8) r = VEKRA_FN(generate8_uint)(h);
    else if constexpr (N == 16) r = VEKRA_FN(generate16_uint)(h);
    else r = VEKRA_FN(generate32_uint)(h);
    escape(&r);
  }
}

}  // namespace
}  // namespace bench
}  // namespace VEKRA_NS
}  // namespace vekra

namespace {
using namespace vekra::VEKRA_NS;
using namespace vekra::VEKRA_NS::bench;
}  // namespace

extern "C" void* VEKRA_CAT(bench_mt_new_, VEKRA_NS)(uint32_t seed) { return VEKRA_FN(new_mt19937_engine)(seed); }

extern "C" void VEKRA_CAT(bench_mt_delete_, VEKRA_NS)(void* e) { VEKRA_FN(delete_engine)(static_cast<EngineHandle>(e)); }

// calls x generate<n>_uint.
extern "C" void VEKRA_CAT(bench_mt_generate_, VEKRA_NS)(void* e, int n, int calls) {
  const EngineHandle h = static_cast<EngineHandle>(e);
  switch (n) {
    case 1: return batch<1>(h, calls);
    case 2: return batch<2>(h, calls);
    case 4: return batch<4>(h, calls);
    case 8: return batch<8>(h, calls);
    case 16: return batch<16>(h, calls);
    default: return batch<32>(h, calls);
  }
}

// calls block regenerations in a row.
extern "C" void VEKRA_CAT(bench_mt_regenerate_, VEKRA_NS)(int calls) {
  alignas(V) uint32_t mt[kMtWords];
  const uint32_t key = 5489;
  mt_seed(mt, &key, 1);
  for (int i = 0; i < calls; ++i) {
    mt_regenerate(mt);
    escape(mt);
  }
}
