// Per-set halves of the engine benchmarks: batches of API calls, and the
// same recurrence as an inlined vector loop with no call interface (the
// practical limit of the API). Compiled once per set.
#include "engines/cong31.h"

#include "bench_set.h"

namespace vekra {
namespace VEKRA_NS {
namespace bench {
namespace {

template <int N>
void api_batch(void* e, int calls) {
  auto h = static_cast<EngineHandle>(e);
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

void api_batch_n(void* e, int n, int calls) {
  switch (n) {
    case 1: return api_batch<1>(e, calls);
    case 2: return api_batch<2>(e, calls);
    case 4: return api_batch<4>(e, calls);
    case 8: return api_batch<8>(e, calls);
    case 16: return api_batch<16>(e, calls);
    default: return api_batch<32>(e, calls);
  }
}

// 32 mcg31m1 values per round, as generate32_uint computes them, stored to
// a local buffer instead of a return slot.
void inline_batch(uint32_t seed, int calls) {
  alignas(V) CongEngine c;
  static constexpr PowerTable<Mod31> kTable(Mcg31m1::a);
  uint64_t x = seed % Mod31::m ? seed % Mod31::m : 1;
  for (int i = 0; i < L; ++i, x = Mod31::mulmod(x, Mcg31m1::a)) c.state[i] = x;
  fill_multipliers(&c, kTable.v);
  vu64 lanes = load(c.state);
  alignas(V) uint32_t out[32];
  for (int i = 0; i < calls; ++i) {
    const vu64 next = advance<Mod31, 32>(&c, lanes);
#pragma GCC unroll 16
    for (int t = 0; t < kVectors<32>; t += 2) {
      const vi32 v = narrow2(value<Mod31>(&c, lanes, t), value<Mod31>(&c, lanes, t + 1));
      std::memcpy(out + t * L, &v, sizeof v);
    }
    lanes = next;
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
