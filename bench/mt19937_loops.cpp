// Per-set halves of the mt19937 benchmarks: construction and deletion, and
// block regeneration alone on a word array of its own; the generate batches
// are those of set_loops.cpp. Compiled once per set.
#include "bench_set.h"
#include "engines/mt19937.h"

using namespace vekra::VEKRA_NS;

extern "C" void* VEKRA_CAT(bench_mt_new_, VEKRA_NS)(uint32_t seed) { return VEKRA_FN(new_mt19937_engine)(seed); }

extern "C" void VEKRA_CAT(bench_mt_delete_, VEKRA_NS)(void* e) { VEKRA_FN(delete_engine)(static_cast<EngineHandle>(e)); }

// calls block regenerations in a row.
extern "C" void VEKRA_CAT(bench_mt_regenerate_, VEKRA_NS)(int calls) {
  alignas(V) uint32_t mt[kMtWords];
  const uint32_t key = 5489;
  mt_seed(mt, &key, 1);
  for (int i = 0; i < calls; ++i) {
    mt_regenerate(mt);
    bench::escape(mt);
  }
}
