// Uniform kernels: W values on [a, b) from the engine's next W raw outputs x.
//
// The distribution holds a = `location` and w = b - a = `spread`. Per request
// the kernel forms c = w * scale with the engine record's scale (x * scale
// lies in [0, 1)), and the engine's uniform entry returns r = a + c * x,
// rounded as the set rounds (sse2: multiply, then add; wider sets: one fused
// multiply-add). float and double return r; int runs the same map in double,
// which holds every int32 range exactly, and returns floor(r) as int32.
// There is no rejection: one raw output per value, and rounding may reach b.
#pragma once

#include "distribution.h"

namespace vekra {
namespace VEKRA_NS {

template <int N>
Result<float, N> uniform_float_kernel(Engine* e, const Distribution* d) {
  const EngineRecord& rec = record_of(e);
  return call_uniform_float<N>(e, rec, location_f(d), mulf(spread_f(d), float_scale(rec)));
}

template <int N>
Result<double, N> uniform_double_kernel(Engine* e, const Distribution* d) {
  const EngineRecord& rec = record_of(e);
  return call_uniform_double<N>(e, rec, location_d(d), muld(spread_d(d), double_scale(rec)));
}

template <int N>
Result<int32_t, N> uniform_int_kernel(Engine* e, const Distribution* d) {
  const EngineRecord& rec = record_of(e);
  const Result<double, N> r = call_uniform_double<N>(e, rec, location_d(d), muld(spread_d(d), double_scale(rec)));
  const char* in = reinterpret_cast<const char*>(&r);
  Result<int32_t, N> out;
  if constexpr (N <= L) {
    // One vector of doubles (fewer than L valid when N < L).
    vf64 x = set1d(0.0);
    std::memcpy(&x, in, sizeof r);
    put_prefix(out, f64_to_i32(floor_f64(x)));
  } else {
    // N / L vectors of doubles; pairs of half vectors make one vector of int32.
    for (int t = 0; t < N / L; t += 2) {
      vf64 x0, x1;
      std::memcpy(&x0, in + t * V, V);
      std::memcpy(&x1, in + (t + 1) * V, V);
      put(out, t * V / 2, combine(f64_to_i32(floor_f64(x0)), f64_to_i32(floor_f64(x1))));
    }
  }
  return out;
}

}  // namespace VEKRA_NS
}  // namespace vekra
