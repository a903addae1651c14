// The distribution object and the distribution method table of one set.
//
// A distribution holds only parameters: its kind (0 uniform, 1 normal) and
// two V-byte vectors, `location` and `spread`, each one value broadcast to
// every lane (float lanes for uniform float and both normal kinds' float
// objects, double lanes otherwise; the object does not record which). The
// exported generate functions check the handles, then call the typed kernel
// of the record chosen by the distribution's kind; the kernel forms the
// engine kernel's offset o and scale c and makes exactly one call into the
// engine's uniform entry, which advances the engine's state vector in place.
//
// Files:
//   distribution.h   this: object, record, kernel frame helpers
//   distribution.cpp the exported constructors, updates, delete and generate
//   records.cpp      kDistributionTable: the uniform and the normal record
//   uniform.h        the uniform kernels (templates over the width)
//   normal.h/.cpp    the normal float and double kernels
#pragma once

#include "../frame/engine.h"

namespace vekra {
namespace VEKRA_NS {

enum : int32_t { kUniform = 0, kNormal = 1 };

// One broadcast parameter vector, read as float or as double lanes.
union alignas(V) ParamVector {
  float f[V / 4];
  double d[V / 8];
};

struct Distribution {
  int32_t kind;
  ParamVector location;
  ParamVector spread;
};
static_assert(sizeof(Distribution) == 3 * V, "distribution object is 3V bytes");
static_assert(alignof(Distribution) == V, "distribution object is V-aligned");

inline Distribution* distribution_of(DistributionHandle h) { return reinterpret_cast<Distribution*>(h); }
inline DistributionHandle handle_of(Distribution* d) { return reinterpret_cast<DistributionHandle>(d); }

// Typed kernels: W values made from the engine's next W raw outputs. Both
// handles are non-null.
template <int N>
using IntKernel = Result<int32_t, N> (*)(Engine* e, const Distribution* d);
template <int N>
using FloatKernel = Result<float, N> (*)(Engine* e, const Distribution* d);
template <int N>
using DoubleKernel = Result<double, N> (*)(Engine* e, const Distribution* d);
using DeleteDistributionFn = Distribution* (*)(Distribution* d);

// The kernels of one request width.
template <int N>
struct DistributionSlots {
  IntKernel<N> ints;
  FloatKernel<N> floats;
  DoubleKernel<N> doubles;
};

// One record of the distribution method table.
struct DistributionRecord {
  int64_t kind;
  DeleteDistributionFn del;
  ByWidth<DistributionSlots> widths;
};

// The table, indexed by kind (records.cpp).
VEKRA_INTERNAL extern const DistributionRecord kDistributionTable[2];

inline const DistributionRecord& record_of(const Distribution* d) { return kDistributionTable[d->kind]; }

// ---- kernel frame ---------------------------------------------------------

// The parameters, one aligned load each.
inline vf32 location_f(const Distribution* d) { return loadf(d->location.f); }
inline vf32 spread_f(const Distribution* d) { return loadf(d->spread.f); }
inline vf64 location_d(const Distribution* d) { return loadd(d->location.d); }
inline vf64 spread_d(const Distribution* d) { return loadd(d->spread.d); }

// The engine record's scales (x * scale lies in [0, 1) for raw outputs x).
inline vf32 float_scale(const EngineRecord& rec) { return loadf(rec.scale.f); }
inline vf64 double_scale(const EngineRecord& rec) { return loadd(rec.scale.d); }

// The one call into the engine: run the uniform entry of width N with o and
// c on the engine's state, which the entry advances. Returns o + c * x for
// the next N raw outputs x.
//
// The entry reads the state through its pointer and writes the advanced
// state back through it; it is handed the engine's own aligned `state`
// field, so the load and the store back happen in place, without a copy
// through the stack on the request's dependency chain.
inline vu64* state_of(Engine* e) { return reinterpret_cast<vu64*>(e->state); }
template <int N>
inline Result<float, N> call_uniform_float(Engine* e, const EngineRecord& rec, vf32 o, vf32 c) {
  return at<N>(rec.widths).uniform_float(e, state_of(e), o, c);
}
template <int N>
inline Result<double, N> call_uniform_double(Engine* e, const EngineRecord& rec, vf64 o, vf64 c) {
  return at<N>(rec.widths).uniform_double(e, state_of(e), o, c);
}

// The int kernels of kinds that have none: status -14, zero result, no
// engine call.
template <int N>
Result<int32_t, N> unsupported_int(Engine*, const Distribution*) {
  fail(VEKRA_STATUS_NOT_SUPPORTED);
  return Result<int32_t, N>{};
}

// free() of the object (distribution.cpp).
Distribution* free_distribution(Distribution* d);

}  // namespace VEKRA_NS
}  // namespace vekra
