// Per-set halves of the congruential benchmarks: batches of generate32 calls
// of one engine, and the mcg59 recurrence as an inlined vector loop with the
// state in a register (the limit without the call interface). Compiled once
// per set.
#include "engines/mcg59.h"

#include "bench_set.h"

namespace {
using namespace vekra::VEKRA_NS;
using bench::escape;
}  // namespace

extern "C" void* VEKRA_CAT(bench_cong_new_, VEKRA_NS)(int kind, uint64_t seed) {
  switch (kind) {
    case VEKRA_ENGINE_RAND0: return VEKRA_FN(new_rand0_engine)(static_cast<uint32_t>(seed));
    case VEKRA_ENGINE_RAND: return VEKRA_FN(new_rand_engine)(static_cast<uint32_t>(seed));
    case VEKRA_ENGINE_MCG59: return VEKRA_FN(new_mcg59_engine)(seed);
  }
  return nullptr;
}

extern "C" void VEKRA_CAT(bench_cong_delete_, VEKRA_NS)(void* e) {
  VEKRA_FN(delete_engine)(static_cast<EngineHandle>(e));
}

// calls x generate32_uint, or x generate32_ulong.
extern "C" void VEKRA_CAT(bench_cong_generate32_, VEKRA_NS)(void* e, bool ulong, int calls) {
  const EngineHandle h = static_cast<EngineHandle>(e);
  if (ulong) {
    for (int i = 0; i < calls; ++i) {
      const auto r = VEKRA_FN(generate32_ulong)(h);
      escape(&r);
    }
  } else {
    for (int i = 0; i < calls; ++i) {
      const auto r = VEKRA_FN(generate32_uint)(h);
      escape(&r);
    }
  }
}

// 32 mcg59 values per round, as generate32_ulong computes them, stored to a
// local buffer.
extern "C" void VEKRA_CAT(bench_cong_inline59_, VEKRA_NS)(uint64_t seed, int calls) {
  alignas(V) CongEngine c;
  static constexpr PowerTable<Wrap64> kTable(Mcg59::a);
  uint64_t x = Mcg59::reduce(seed) ? Mcg59::reduce(seed) : 1;
  for (int i = 0; i < L; ++i, x = Mod59::mulmod(x, Mcg59::a)) c.state[i] = x;
  fill_multipliers(&c, kTable.v);
  vu64 lanes = load(c.state);
  alignas(V) uint64_t out[32];
  for (int i = 0; i < calls; ++i) {
    const vu64 next = advance<Mod59, 32>(&c, lanes);
#pragma GCC unroll 16
    for (int t = 0; t < kVectors<32>; ++t) store(out + t * L, value<Mod59>(&c, lanes, t));
    lanes = next;
    escape(out);
  }
}
