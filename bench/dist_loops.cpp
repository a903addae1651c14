// Per-set halves of the distribution benchmarks: batches of typed generate
// calls, and the uniform float map of generate32_float on mcg31m1 as an
// inlined vector loop with no call interface. Compiled once per set.
#include "bench_set.h"

namespace vekra {
namespace VEKRA_NS {
namespace bench {
namespace {

template <auto Generate>
void api_batch(EngineHandle e, DistributionHandle d, int calls) {
  for (int i = 0; i < calls; ++i) {
    auto r = Generate(e, d);
    escape(&r);
  }
}

}  // namespace

// calls x generate<n>_<type> (type 0 int, 1 float, 2 double).
void dist_batch(void* e, void* d, int type, int n, int calls) {
  const auto eh = static_cast<EngineHandle>(e);
  const auto dh = static_cast<DistributionHandle>(d);
  with_width(n, [&](auto w) {
    using G = Generate<w()>;
    if (type == 0) api_batch<G::ints>(eh, dh, calls);
    else if (type == 1) api_batch<G::floats>(eh, dh, calls);
    else api_batch<G::doubles>(eh, dh, calls);
  });
}

// 32 uniform floats on [a, b) per round from mcg31m1, as generate32_float
// computes them, stored to a local buffer.
void inline_float32(uint32_t seed, float a, float b, int calls) {
  alignas(V) CongEngine c;
  vu64 lanes = mcg31m1_object(seed, c);
  const vf32 o = set1f(a);
  const vf32 scale = mulf(set1f(b - a), set1f(kScale31.f));
  alignas(V) float out[32];
  for (int i = 0; i < calls; ++i) {
    const Step<Mod31, 32> s(&c, lanes);
    lanes = s.next;
    for (int t = 0; t < Step<Mod31, 32>::K; t += 2) {
      const vf32 v = madd(scale, combine(Mod31::to_float(s.x[t]), Mod31::to_float(s.x[t + 1])), o);
      std::memcpy(out + t * L, &v, sizeof v);
    }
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
