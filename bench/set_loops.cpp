// Per-set halves of the engine benchmarks: batches of API calls, and the
// same recurrence as an inlined vector loop with no call interface (the
// practical limit of the API). Compiled once per set.
#include "bench_set.h"

namespace vekra {
namespace VEKRA_NS {
namespace bench {

// calls x generate<n>_uint on any engine.
void api_batch_n(void* e, int n, int calls) {
  const auto h = static_cast<EngineHandle>(e);
  with_width(n, [&](auto w) {
    for (int i = 0; i < calls; ++i) {
      Result<uint32_t, w()> r = Generate<w()>::uint(h);
      escape(&r);
    }
  });
}

// 32 mcg31m1 values per round, as generate32_uint computes them, stored to
// a local buffer instead of a return slot.
void inline_batch(uint32_t seed, int calls) {
  alignas(V) CongEngine c;
  vu64 lanes = mcg31m1_object(seed, c);
  alignas(V) uint32_t out[32];
  for (int i = 0; i < calls; ++i) {
    const Step<Mod31, 32> s(&c, lanes);
    lanes = s.next;
    for (int t = 0; t < Step<Mod31, 32>::K; t += 2) {
      const vi32 v = combine(narrow(s.x[t]), narrow(s.x[t + 1]));
      std::memcpy(out + t * L, &v, sizeof v);
    }
    escape(out);
  }
}

}  // namespace bench
}  // namespace VEKRA_NS
}  // namespace vekra

// Set-neutral entry points for engines_bench.cpp.
extern "C" void VEKRA_CAT(bench_api_batch_, VEKRA_NS)(void* e, int n, int calls) {
  vekra::VEKRA_NS::bench::api_batch_n(e, n, calls);
}
extern "C" void VEKRA_CAT(bench_inline_batch_, VEKRA_NS)(uint32_t seed, int calls) {
  vekra::VEKRA_NS::bench::inline_batch(seed, calls);
}
extern "C" void* VEKRA_CAT(bench_new_engine_, VEKRA_NS)(uint32_t seed) {
  return VEKRA_FN(new_mcg31m1_engine)(seed);
}
extern "C" void VEKRA_CAT(bench_delete_engine_, VEKRA_NS)(void* e) {
  VEKRA_FN(delete_engine)(static_cast<vekra::VEKRA_NS::EngineHandle>(e));
}
