// The engine object header and the engine method table of one variant set.
//
// Every engine object starts with its 32-bit kind, followed by a V-aligned
// state vector; kind-specific fields follow. The exported engine operations
// read the kind and call the matching entry of the set's method table, one
// record per kind. The uniform entries are what the distributions call: they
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

using NewFromSeed32Fn = Engine* (*)(uint32_t seed);
using NewExFn = Engine* (*)(int32_t n, const void* seeds);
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

// One record of the engine method table; the entries are numbered 0..31 and
// the two scale vectors follow at the next multiple of V.
struct EngineRecord {
  int64_t kind;                       // 0
  NewFromSeed32Fn new_from_seed32;    // 1 (mcg59 only)
  NewExFn new_ex;                     // 2
  CopyFn copy;                        // 3
  DeleteFn del;                       // 4
  SkipFn skipahead;                   // 5
  LeapFn leapfrog;                    // 6
  UniformFloatFn<1> uniform_float1;   // 7..12
  UniformFloatFn<2> uniform_float2;
  UniformFloatFn<4> uniform_float4;
  UniformFloatFn<8> uniform_float8;
  UniformFloatFn<16> uniform_float16;
  UniformFloatFn<32> uniform_float32;
  UniformDoubleFn<1> uniform_double1;  // 13..18
  UniformDoubleFn<2> uniform_double2;
  UniformDoubleFn<4> uniform_double4;
  UniformDoubleFn<8> uniform_double8;
  UniformDoubleFn<16> uniform_double16;
  UniformDoubleFn<32> uniform_double32;
  UintFn<1> generate1_uint;  // 19..24
  UintFn<2> generate2_uint;
  UintFn<4> generate4_uint;
  UintFn<8> generate8_uint;
  UintFn<16> generate16_uint;
  UintFn<32> generate32_uint;
  UlongFn<1> generate1_ulong;  // 25..30
  UlongFn<2> generate2_ulong;
  UlongFn<4> generate4_ulong;
  UlongFn<8> generate8_ulong;
  UlongFn<16> generate16_ulong;
  UlongFn<32> generate32_ulong;
  const void* reserved;  // 31
  alignas(V) float float_scale[V / 4];
  alignas(V) double double_scale[V / 8];
};

// The table, indexed by kind (records.cpp).
VEKRA_INTERNAL extern const EngineRecord kEngineTable[5];

inline const EngineRecord& record_of(const Engine* e) { return kEngineTable[e->kind]; }

// Entry N of the width-indexed groups, for generic code.
template <int N>
constexpr int width_index() {
  static_assert(N == 1 || N == 2 || N == 4 || N == 8 || N == 16 || N == 32, "width");
  return N == 1 ? 0 : N == 2 ? 1 : N == 4 ? 2 : N == 8 ? 3 : N == 16 ? 4 : 5;
}
template <int N>
inline UniformFloatFn<N> uniform_float(const EngineRecord& r) {
  if constexpr (N == 1) return r.uniform_float1;
  else if constexpr (N == 2) return r.uniform_float2;
  else if constexpr (N == 4) return r.uniform_float4;
  else if constexpr (N == 8) return r.uniform_float8;
  else if constexpr (N == 16) return r.uniform_float16;
  else return r.uniform_float32;
}
template <int N>
inline UniformDoubleFn<N> uniform_double(const EngineRecord& r) {
  if constexpr (N == 1) return r.uniform_double1;
  else if constexpr (N == 2) return r.uniform_double2;
  else if constexpr (N == 4) return r.uniform_double4;
  else if constexpr (N == 8) return r.uniform_double8;
  else if constexpr (N == 16) return r.uniform_double16;
  else return r.uniform_double32;
}

// Stubs for the entries a kind cannot serve: status -14, zero result, the
// engine untouched.
template <int N>
Result<float, N> unsupported_uniform_float(Engine*, vu64*, vf32, vf32) {
  fail(VEKRA_STATUS_NOT_SUPPORTED);
  return Result<float, N>{};
}
template <int N>
Result<double, N> unsupported_uniform_double(Engine*, vu64*, vf64, vf64) {
  fail(VEKRA_STATUS_NOT_SUPPORTED);
  return Result<double, N>{};
}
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

// Scale vectors of a record.
struct Scales {
  float f;
  double d;
};
constexpr Scales kScale31{0x1p-31f, 0x1.00000002p-31};  // 2^-31, nearest double to 1/(2^31-1)
constexpr Scales kScale59{0x1p-59f, 0x1p-59};
constexpr Scales kScale32{0x1p-32f, 0x1p-32};

#define VEKRA_UNSUPPORTED_FLOAT                                                                    \
  unsupported_uniform_float<1>, unsupported_uniform_float<2>, unsupported_uniform_float<4>,      \
      unsupported_uniform_float<8>, unsupported_uniform_float<16>, unsupported_uniform_float<32>
#define VEKRA_UNSUPPORTED_DOUBLE                                                                   \
  unsupported_uniform_double<1>, unsupported_uniform_double<2>, unsupported_uniform_double<4>,   \
      unsupported_uniform_double<8>, unsupported_uniform_double<16>, unsupported_uniform_double<32>
#define VEKRA_UNSUPPORTED_UINT                                                                \
  unsupported_uint<1>, unsupported_uint<2>, unsupported_uint<4>, unsupported_uint<8>,       \
      unsupported_uint<16>, unsupported_uint<32>
#define VEKRA_UNSUPPORTED_ULONG                                                                \
  unsupported_ulong<1>, unsupported_ulong<2>, unsupported_ulong<4>, unsupported_ulong<8>,    \
      unsupported_ulong<16>, unsupported_ulong<32>
// The scale vectors of a record, broadcast to V bytes.
#define VEKRA_X2_(x) x, x
#define VEKRA_X4_(x) VEKRA_X2_(x), VEKRA_X2_(x)
#define VEKRA_X8_(x) VEKRA_X4_(x), VEKRA_X4_(x)
#define VEKRA_X16_(x) VEKRA_X8_(x), VEKRA_X8_(x)
#if VEKRA_SET_ID == 0
#define VEKRA_SCALES(s) {VEKRA_X4_(s.f)}, {VEKRA_X2_(s.d)}
#elif VEKRA_SET_ID == 1
#define VEKRA_SCALES(s) {VEKRA_X8_(s.f)}, {VEKRA_X4_(s.d)}
#else
#define VEKRA_SCALES(s) {VEKRA_X16_(s.f)}, {VEKRA_X8_(s.d)}
#endif

// A record whose kind is not built: every entry fails with -14.
constexpr EngineRecord unsupported_record(int64_t kind) {
  return EngineRecord{kind,
                      nullptr,
                      nullptr,
                      nullptr,
                      free_engine,
                      unsupported_skipahead,
                      unsupported_leapfrog,
                      VEKRA_UNSUPPORTED_FLOAT,
                      VEKRA_UNSUPPORTED_DOUBLE,
                      VEKRA_UNSUPPORTED_UINT,
                      VEKRA_UNSUPPORTED_ULONG,
                      nullptr,
                      VEKRA_SCALES(kScale32)};
}

}  // namespace VEKRA_NS
}  // namespace vekra
