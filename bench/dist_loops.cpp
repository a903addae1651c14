// Per-set halves of the distribution benchmarks: batches of typed generate
// calls, and the uniform float map of generate32_float on mcg31m1 as an
// inlined vector loop with no call interface. Compiled once per set.
#include "engines/cong31.h"

#include "bench_set.h"

namespace vekra {
namespace VEKRA_NS {
namespace bench {
namespace {

// type 0 int, 1 float, 2 double.
template <int T, int N>
void api_batch(EngineHandle e, DistributionHandle d, int calls) {
  for (int i = 0; i < calls; ++i) {
#define VEKRA_BENCH_CALL_(type)                                         \
  if constexpr (N == 1) r = VEKRA_FN(generate1_##type)(e, d);           \
  else if constexpr (N == 2) r = VEKRA_FN(generate2_##type)(e, d);      \
  else if constexpr (N == 4) r = VEKRA_FN(generate4_##type)(e, d);      \
  else if constexpr (N == 8) r = VEKRA_FN(generate8_##type)(e, d);      \
  else if constexpr (N == 16) r = VEKRA_FN(generate16_##type)(e, d);    \
  else r = VEKRA_FN(generate32_##type)(e, d);
    if constexpr (T == 0) {
      Result<int32_t, N> r;
      VEKRA_BENCH_CALL_(int)
      escape(&r);
    } else if constexpr (T == 1) {
      Result<float, N> r;
      VEKRA_BENCH_CALL_(float)
      escape(&r);
    } else {
      Result<double, N> r;
      VEKRA_BENCH_CALL_(double)
      escape(&r);
    }
#undef VEKRA_BENCH_CALL_
  }
}

template <int T>
void api_batch_n(EngineHandle e, DistributionHandle d, int n, int calls) {
  switch (n) {
    case 1: return api_batch<T, 1>(e, d, calls);
    case 2: return api_batch<T, 2>(e, d, calls);
    case 4: return api_batch<T, 4>(e, d, calls);
    case 8: return api_batch<T, 8>(e, d, calls);
    case 16: return api_batch<T, 16>(e, d, calls);
    default: return api_batch<T, 32>(e, d, calls);
  }
}

}  // namespace

void dist_batch(void* e, void* d, int type, int n, int calls) {
  auto eh = static_cast<EngineHandle>(e);
  auto dh = static_cast<DistributionHandle>(d);
  if (type == 0) api_batch_n<0>(eh, dh, n, calls);
  else if (type == 1) api_batch_n<1>(eh, dh, n, calls);
  else api_batch_n<2>(eh, dh, n, calls);
}

// 32 uniform floats on [a, b) per round from mcg31m1, as generate32_float
// computes them, stored to a local buffer.
void inline_float32(uint32_t seed, float a, float b, int calls) {
  alignas(V) CongEngine c;
  static constexpr PowerTable<Mod31> kTable(Mcg31m1::a);
  uint64_t x = seed % Mod31::m ? seed % Mod31::m : 1;
  for (int i = 0; i < L; ++i, x = Mod31::mulmod(x, Mcg31m1::a)) c.state[i] = x;
  fill_multipliers(&c, kTable.v);
  vu64 lanes = load(c.state);
  const vf32 o = set1f(a);
  const vf32 scale = mulf(set1f(b - a), set1f(kScale31.f));
  alignas(V) float out[32];
  for (int i = 0; i < calls; ++i) {
    const vu64 next = advance<Mod31, 32>(&c, lanes);
#pragma GCC unroll 16
    for (int t = 0; t < kVectors<32>; t += 2) {
      const vf32 v = madd(scale, Mod31::to_float2(value<Mod31>(&c, lanes, t), value<Mod31>(&c, lanes, t + 1)), o);
      std::memcpy(out + t * L, &v, sizeof v);
    }
    lanes = next;
    escape(out);
  }
}

}  // namespace bench
}  // namespace VEKRA_NS
}  // namespace vekra

// Set-neutral entry points for distributions_bench.cpp.
extern "C" void VEKRA_CAT(bench_dist_batch_, VEKRA_NS)(void* e, void* d, int type, int n, int calls) {
  vekra::VEKRA_NS::bench::dist_batch(e, d, type, n, calls);
}
extern "C" void VEKRA_CAT(bench_inline_float32_, VEKRA_NS)(uint32_t seed, float a, float b, int calls) {
  vekra::VEKRA_NS::bench::inline_float32(seed, a, b, calls);
}
extern "C" void* VEKRA_CAT(bench_new_uniform_, VEKRA_NS)(int type) {
  if (type == 0) return VEKRA_FN(new_uniform_distribution_int)(-5, 5);
  if (type == 1) return VEKRA_FN(new_uniform_distribution_float)(-5.0f, 5.0f);
  return VEKRA_FN(new_uniform_distribution_double)(-5.0, 5.0);
}
extern "C" void VEKRA_CAT(bench_delete_distribution_, VEKRA_NS)(void* d) {
  VEKRA_FN(delete_distribution)(static_cast<vekra::VEKRA_NS::DistributionHandle>(d));
}
