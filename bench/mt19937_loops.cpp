// Per-set halves of the mt19937 benchmarks: batches of generate calls of one
// engine, and block regeneration alone on a word array of its own. Compiled
// once per set.
#include "engines/mt19937.h"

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

template <int N>
void batch(Handle h, int calls) {
  for (int i = 0; i < calls; ++i) {
    Result<uint32_t, N> r;
    if constexpr (N == 1) r = FN(generate1_uint)(h);
    else if constexpr (N == 2) r = FN(generate2_uint)(h);
    else if constexpr (N == 4) r = FN(generate4_uint)(h);
    else if constexpr (N == 8) r = FN(generate8_uint)(h);
    else if constexpr (N == 16) r = FN(generate16_uint)(h);
    else r = FN(generate32_uint)(h);
    escape(&r);
  }
}
}  // namespace

extern "C" void* CAT(bench_mt_new_, SET)(uint32_t seed) { return FN(new_mt19937_engine)(seed); }

extern "C" void CAT(bench_mt_delete_, SET)(void* e) { FN(delete_engine)(static_cast<Handle>(e)); }

// calls x generate<n>_uint.
extern "C" void CAT(bench_mt_generate_, SET)(void* e, int n, int calls) {
  const Handle h = static_cast<Handle>(e);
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
extern "C" void CAT(bench_mt_regenerate_, SET)(int calls) {
  alignas(V) uint32_t mt[kMtWords];
  const uint32_t key = 5489;
  mt_seed(mt, &key, 1);
  for (int i = 0; i < calls; ++i) {
    mt_regenerate(mt);
    escape(mt);
  }
}
