// The engine object header and the engine method table of one variant set.
//
// Every engine object starts with its 32-bit kind, followed by a V-aligned
// state vector; kind-specific fields follow. The exported engine operations
// read the kind and call the matching entry of the set's method table, one
// record per kind (engines/records.cpp); the entries of each request width
// form one EngineSlots<N>, selected by at<N>(record.widths). The uniform entries are what the distributions call: they
// take the state vector the caller loaded from the engine, an offset o and a
// scale c, write the advanced state back through the pointer and return
// o + c * u for the engine's next N raw outputs u.
#pragma once

#include "simd.h"

namespace vekra {
namespace VEKRA_NS {

struct Engine {
  int32_t kind;
  alignas(V) uint64_t state[L];
};

using CopyFn = Engine* (*)(const Engine* e);
using DeleteFn = Engine* (*)(Engine* e);
using SkipFn = Engine* (*)(Engine* e, int64_t nskip);
using LeapFn = Engine* (*)(Engine* e, int32_t k, int32_t nstreams);
template <int N>
using UniformFloatFn = Result<float, N> (*)(Engine* e, vu64* state, vf32 o, vf32 c);
template <int N>
using UniformDoubleFn = Result<double, N> (*)(Engine* e, vu64* state, vf64 o, vf64 c);
template <int N>
using UintFn = Result<uint32_t, N> (*)(Engine* e);
template <int N>
using UlongFn = Result<uint64_t, N> (*)(Engine* e);

// The entries of one request width.
template <int N>
struct EngineSlots {
  UniformFloatFn<N> uniform_float;
  UniformDoubleFn<N> uniform_double;
  UintFn<N> uint;
  UlongFn<N> ulong;
};

// The scale of a kind's raw outputs (x * scale lies in [0, 1)), broadcast.
struct Scales {
  float f;
  double d;
};
constexpr Scales kScale31{0x1p-31f, 0x1.00000002p-31};  // 2^-31, nearest double to 1/(2^31-1)
constexpr Scales kScale59{0x1p-59f, 0x1p-59};
constexpr Scales kScale32{0x1p-32f, 0x1p-32};
struct ScaleVectors {
  alignas(V) float f[V / 4];
  alignas(V) double d[V / 8];
  constexpr explicit ScaleVectors(Scales s) : f{}, d{} {
    for (float& x : f) x = s.f;
    for (double& x : d) x = s.d;
  }
};

// One record of the engine method table.
struct EngineRecord {
  int64_t kind;
  CopyFn copy;
  DeleteFn del;
  SkipFn skipahead;
  LeapFn leapfrog;
  ByWidth<EngineSlots> widths;
  ScaleVectors scale;
};

// The table, indexed by kind (engines/records.cpp).
VEKRA_INTERNAL extern const EngineRecord kEngineTable[5];

inline const EngineRecord& record_of(const Engine* e) { return kEngineTable[e->kind]; }

// Entries a kind cannot serve: status -14, zero result, the engine untouched.
template <int N>
Result<uint32_t, N> unsupported_uint(Engine*) {
  fail(VEKRA_STATUS_NOT_SUPPORTED);
  return Result<uint32_t, N>{};
}
template <int N>
Result<uint64_t, N> unsupported_ulong(Engine*) {
  fail(VEKRA_STATUS_NOT_SUPPORTED);
  return Result<uint64_t, N>{};
}
VEKRA_INTERNAL Engine* unsupported_skipahead(Engine*, int64_t);
VEKRA_INTERNAL Engine* unsupported_leapfrog(Engine*, int32_t, int32_t);
VEKRA_INTERNAL Engine* free_engine(Engine* e);

}  // namespace VEKRA_NS
}  // namespace vekra
