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
//   uniform.h        the eighteen uniform kernels (templates over the width)
//   normal.h         declarations of the twelve normal float/double kernels
//   normal.cpp       their definitions
//
// Plug-in point for the normal kernels: normal.h declares
// normal_float1 ... normal_float32 and normal_double1 ... normal_double32
// (see VEKRA_NORMAL_KERNELS there); records.cpp puts them into the normal
// record. normal.cpp defines them; replacing that file (and adding table
// sources, e.g. under distributions/common/ for set-independent data) is all
// the normal kernels need. A normal kernel follows the same frame as the
// uniform ones:
//
//   Result<float, N> normal_floatN(Engine* e, const Distribution* d) {
//     const EngineRecord& rec = record_of(e);
//     const vf32 o = set1f(-1.0f);
//     const vf32 c = mulf(set1f(2.0f), float_scale(rec));
//     const Result<float, N> u = call_uniform_float<N>(e, rec, o, c);
//     ... map u to mu + sigma * z with location_f(d), spread_f(d) ...
//   }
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

// One record of the distribution method table.
struct DistributionRecord {
  int64_t kind;
  DeleteDistributionFn del;
  IntKernel<1> int1;
  IntKernel<2> int2;
  IntKernel<4> int4;
  IntKernel<8> int8;
  IntKernel<16> int16;
  IntKernel<32> int32;
  FloatKernel<1> float1;
  FloatKernel<2> float2;
  FloatKernel<4> float4;
  FloatKernel<8> float8;
  FloatKernel<16> float16;
  FloatKernel<32> float32;
  DoubleKernel<1> double1;
  DoubleKernel<2> double2;
  DoubleKernel<4> double4;
  DoubleKernel<8> double8;
  DoubleKernel<16> double16;
  DoubleKernel<32> double32;
};

// The table, indexed by kind (records.cpp).
extern const DistributionRecord kDistributionTable[2] __attribute__((visibility("hidden")));

inline const DistributionRecord& record_of(const Distribution* d) { return kDistributionTable[d->kind]; }

// Entry of width N, for generic code.
template <int N>
inline IntKernel<N> int_kernel(const DistributionRecord& r) {
  if constexpr (N == 1) return r.int1;
  else if constexpr (N == 2) return r.int2;
  else if constexpr (N == 4) return r.int4;
  else if constexpr (N == 8) return r.int8;
  else if constexpr (N == 16) return r.int16;
  else return r.int32;
}
template <int N>
inline FloatKernel<N> float_kernel(const DistributionRecord& r) {
  if constexpr (N == 1) return r.float1;
  else if constexpr (N == 2) return r.float2;
  else if constexpr (N == 4) return r.float4;
  else if constexpr (N == 8) return r.float8;
  else if constexpr (N == 16) return r.float16;
  else return r.float32;
}
template <int N>
inline DoubleKernel<N> double_kernel(const DistributionRecord& r) {
  if constexpr (N == 1) return r.double1;
  else if constexpr (N == 2) return r.double2;
  else if constexpr (N == 4) return r.double4;
  else if constexpr (N == 8) return r.double8;
  else if constexpr (N == 16) return r.double16;
  else return r.double32;
}

// ---- kernel frame ---------------------------------------------------------

// The parameters, one aligned load each.
inline vf32 location_f(const Distribution* d) { return loadf(d->location.f); }
inline vf32 spread_f(const Distribution* d) { return loadf(d->spread.f); }
inline vf64 location_d(const Distribution* d) { return loadd(d->location.d); }
inline vf64 spread_d(const Distribution* d) { return loadd(d->spread.d); }

// The engine record's scales (x * scale lies in [0, 1) for raw outputs x).
inline vf32 float_scale(const EngineRecord& rec) { return loadf(rec.float_scale); }
inline vf64 double_scale(const EngineRecord& rec) { return loadd(rec.double_scale); }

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
  return uniform_float<N>(rec)(e, state_of(e), o, c);
}
template <int N>
inline Result<double, N> call_uniform_double(Engine* e, const EngineRecord& rec, vf64 o, vf64 c) {
  return uniform_double<N>(rec)(e, state_of(e), o, c);
}

// Entries a kind cannot serve: status -14, zero result, no engine call.
template <int N>
Result<int32_t, N> unsupported_int(Engine*, const Distribution*) {
  fail(VEKRA_STATUS_NOT_SUPPORTED);
  return Result<int32_t, N>{};
}
template <int N>
Result<float, N> unsupported_float(Engine*, const Distribution*) {
  fail(VEKRA_STATUS_NOT_SUPPORTED);
  return Result<float, N>{};
}
template <int N>
Result<double, N> unsupported_double(Engine*, const Distribution*) {
  fail(VEKRA_STATUS_NOT_SUPPORTED);
  return Result<double, N>{};
}

// free() of the object (distribution.cpp).
Distribution* free_distribution(Distribution* d);

// The six widths of a kernel template, for records.
#define VEKRA_DIST_WIDTHS(fn) fn<1>, fn<2>, fn<4>, fn<8>, fn<16>, fn<32>

}  // namespace VEKRA_NS
}  // namespace vekra
