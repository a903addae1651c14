// The quantile tables of the normal kernels (layout, origin and accuracy in
// common/quantile_tables.cpp, which tools/gen_quantile_tables writes). The
// data is set-independent and defined once, outside the set namespaces; the
// per-set kernels only read it.
#pragma once

// Hidden: read PC-relative by the kernels, never exported.
#define VEKRA_TABLE __attribute__((visibility("hidden")))

namespace vekra {
namespace tables {

constexpr int kNormalCubicF32Entries = 192;
constexpr int kNormalQuinticF32Buckets = 48;
constexpr int kNormalCubicF64Entries = 849;

// {c0, c1, c2, c3}, lowest degree first, in m (float kernels of sse2, lumoavx2).
VEKRA_TABLE extern const float kNormalCubicF32[kNormalCubicF32Entries][4];
// Six rows q0 (degree 5) .. q5 (constant) of 48 buckets, in r = v - h
// (float kernels of lumoavx512).
VEKRA_TABLE extern const float kNormalQuinticF32[6][kNormalQuinticF32Buckets];
// {d0, d1, d2, d3}, highest degree first, in r = t - t_mid (double kernels).
VEKRA_TABLE extern const double kNormalCubicF64[kNormalCubicF64Entries][4];

}  // namespace tables
}  // namespace vekra
