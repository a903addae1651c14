// Per-set halves of the congruential benchmarks: batches of generate32 calls
// of one engine, and the mcg59 recurrence as an inlined vector loop with the
// state in a register (the limit without the call interface). Compiled once
// per set.
#include "engines/mcg59.h"

#if VEKRA_SET_ID == 0
#define SET sse2
#elif VEKRA_SET_ID == 1
#define SET lumoavx2
#else
#define SET lumoavx512
#endif
#define CAT_(a, b) a##b
#define CAT(a, b) CAT_(a, b)
#define FN(op) CAT(CAT(vekra_, SET), CAT(_, op))

namespace {
using Handle = FN(engine);
using namespace vekra::VEKRA_NS;
// Makes the compiler believe p's memory is read, so results are kept.
inline void escape(const void* p) { asm volatile("" : : "r"(p) : "memory"); }
}  // namespace

extern "C" void* CAT(bench_cong_new_, SET)(int kind, uint64_t seed) {
  switch (kind) {
    case VEKRA_ENGINE_RAND0: return FN(new_rand0_engine)(static_cast<uint32_t>(seed));
    case VEKRA_ENGINE_RAND: return FN(new_rand_engine)(static_cast<uint32_t>(seed));
    case VEKRA_ENGINE_MCG59: return FN(new_mcg59_engine)(seed);
  }
  return nullptr;
}

extern "C" void CAT(bench_cong_delete_, SET)(void* e) { FN(delete_engine)(static_cast<Handle>(e)); }

// calls x generate32_uint, or x generate32_ulong.
extern "C" void CAT(bench_cong_generate32_, SET)(void* e, bool ulong, int calls) {
  const Handle h = static_cast<Handle>(e);
  if (ulong) {
    for (int i = 0; i < calls; ++i) {
      const auto r = FN(generate32_ulong)(h);
      escape(&r);
    }
  } else {
    for (int i = 0; i < calls; ++i) {
      const auto r = FN(generate32_uint)(h);
      escape(&r);
    }
  }
}

// 32 mcg59 values per round, as generate32_ulong computes them, stored to a
// local buffer.
extern "C" void CAT(bench_cong_inline59_, SET)(uint64_t seed, int calls) {
  alignas(V) CongEngine c;
  static constexpr PowerTable<Wrap64> kTable(Mcg59::a);
  uint64_t x = Mcg59::reduce(seed) ? Mcg59::reduce(seed) : 1;
  for (int i = 0; i < L; ++i, x = Mod59::mulmod(x, Mcg59::a)) c.state[i] = x;
  fill_multipliers(&c, kTable.v);
  vu64 lanes = load(c.state);
  alignas(V) uint64_t out[32];
  for (int i = 0; i < calls; ++i) {
    const Step<Mod59, 32> s(&c, lanes);
    lanes = s.next;
    for (int t = 0; t < Step<Mod59, 32>::K; ++t) store(out + t * L, s.x[t]);
    escape(out);
  }
}
