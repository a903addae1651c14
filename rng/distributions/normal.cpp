// Normal float and double kernels: mu + sigma * z by the inverse of the
// normal distribution function, one raw output per value.
//
// The engine maps each raw output x to u = -1 + 2 * scale * x in [-1, 1], and
//   z = sqrt(2) * erfinv(u) = sqrt(2) * u * P(1 - |u|),
// where P(t) = erfinv(1 - t) / (1 - t) is even in u and smooth enough to be
// read from a table of piecewise polynomials (quantile_tables.h), indexed by
// the exponent and top mantissa bits of t. The kernel computes
//   z' = P * u (rounded by itself), result = z' * sigma' + mu,
// with sigma' = sigma * sqrt(2) formed per request. No branches, no library
// calls, no rejection: every u, including -1 and +1, gives a finite z.
//
//   float, sse2 and lumoavx2: 192 cubics in m (scalar loads per lane).
//   float, lumoavx512: 48 quintics in r = 2t - h, selected by permutes from
//     three registers per coefficient row.
//   double, every set: 849 cubics in r = t - t_mid (scalar loads; in
//     lumoavx512 one 32-byte load per entry and a transpose, measured twice
//     as fast as four gathers).
// sse2 rounds every multiply and add; the wider sets fuse each Horner step
// and the final multiply-add.
#include "normal.h"

#include "quantile_tables.h"

namespace vekra {
namespace VEKRA_NS {
namespace {

constexpr float kSqrt2F = 0x1.6a09e6p0f;            // bits 0x3FB504F3
constexpr double kSqrt2D = 0x1.6a09e667f3bcdp0;     // bits 0x3FF6A09E667F3BCD
constexpr double kBelowOne = 0x1.fffffffffffffp-1;  // 1 - 2^-53, bits 0x3FEFFFFFFFFFFFFF
constexpr int kFloats = V / 4;                      // lanes of a vector
constexpr int kDoubles = V / 8;

using tables::kNormalCubicF32;
using tables::kNormalCubicF64;
using tables::kNormalQuinticF32;

#if VEKRA_SET_ID == 0
// Coefficient k of the lanes' entries, one scalar load per lane.
inline vf32 column_f32(const int32_t* ix, int k) {
  const auto& t = kNormalCubicF32;
  return _mm_setr_ps(t[ix[0]][k], t[ix[1]][k], t[ix[2]][k], t[ix[3]][k]);
}
inline vf64 column_f64(const uint64_t* ix, int k) {
  const auto& t = kNormalCubicF64;
  return _mm_setr_pd(t[ix[0]][k], t[ix[1]][k]);
}
inline vf32 widen(__m128 x) { return x; }
inline vf64 widen(__m128d x) { return x; }
#elif VEKRA_SET_ID == 1
inline vf32 column_f32(const int32_t* ix, int k) {
  const auto& t = kNormalCubicF32;
  return _mm256_setr_ps(t[ix[0]][k], t[ix[1]][k], t[ix[2]][k], t[ix[3]][k], t[ix[4]][k], t[ix[5]][k],
                        t[ix[6]][k], t[ix[7]][k]);
}
inline vf64 column_f64(const uint64_t* ix, int k) {
  const auto& t = kNormalCubicF64;
  return _mm256_setr_pd(t[ix[0]][k], t[ix[1]][k], t[ix[2]][k], t[ix[3]][k]);
}
inline vf32 widen(__m128 x) { return _mm256_zextps128_ps256(x); }
inline vf64 widen(__m128d x) { return _mm256_zextpd128_pd256(x); }
#else
inline vf32 widen(__m128 x) { return _mm512_zextps128_ps512(x); }
inline vf32 widen(__m256 x) { return _mm512_zextps256_ps512(x); }
inline vf64 widen(__m128d x) { return _mm512_zextpd128_pd512(x); }
inline vf64 widen(__m256d x) { return _mm512_zextpd256_pd512(x); }
#endif

#if VEKRA_SET_ID != 2
// P from the 192-entry cubic table: t = 1 - |u|; entry 1015 - (bits(t) >> 20)
// while 2^-24 < |u| < 1, entry 0 otherwise; m = t's low twenty mantissa bits
// under exponent 0, minus 1 + 1/16 (exact).
inline vf32 normal_f32(vf32 u, vf32 mu, vf32 sig) {
  const vf32 a = absf(u);
  const vf32 t = subf(set1f(1.0f), a);
  const vi32 ba = bits(a), bt = bits(t);
  const vi32 in = band(gti(ba, set1i(0x33800000)), gti(set1i(0x3F800000), ba));
  const vi32 idx = band(subi(set1i(1015), srli<20>(bt)), in);
  const vf32 m = subf(from_bits(bor(band(bt, set1i(0x000FFFFF)), set1i(0x3F800000))), set1f(1.0625f));
  alignas(V) int32_t ix[kFloats];
  storei(ix, idx);
  vf32 p = madd(column_f32(ix, 3), m, column_f32(ix, 2));
  p = madd(p, m, column_f32(ix, 1));
  p = madd(p, m, column_f32(ix, 0));
  return madd(mulf(p, u), sig, mu);
}
#else
// P from the 48-bucket quintic table: v = 2 - 2|u| (one rounding), bucket
// start h = min(v, 1.5) cut to exponent and top mantissa bit, at least 2^-23;
// bucket j = (bits(h) >> 22) - 208, r = v - h. Each coefficient row is three
// registers: a two-source permute serves buckets 0..31, a one-source permute
// buckets 32..47 (index bits above 4 ignored), merged where h >= 2^-7.
inline vf32 normal_f32(vf32 u, vf32 mu, vf32 sig) {
  const __m512 two = _mm512_set1_ps(2.0f);
  const __m512 v = _mm512_fnmadd_ps(two, absf(u), two);
  __m512 h = _mm512_min_ps(v, _mm512_set1_ps(1.5f));
  h = from_bits(_mm512_and_si512(bits(h), _mm512_set1_epi32(0x3FC00000)));
  h = _mm512_max_ps(h, _mm512_set1_ps(0x1p-23f));
  const __m512i j = _mm512_sub_epi32(_mm512_srli_epi32(bits(h), 22), _mm512_set1_epi32(208));
  const __m512 r = _mm512_sub_ps(v, h);
  const __mmask16 upper = _mm512_cmp_ps_mask(h, _mm512_set1_ps(0x1p-7f), _CMP_GE_OQ);
  __m512 q[6];
  for (int n = 0; n < 6; ++n) {
    const float* row = kNormalQuinticF32[n];
    const __m512 lo = _mm512_permutex2var_ps(_mm512_load_ps(row), j, _mm512_load_ps(row + 16));
    q[n] = _mm512_mask_permutexvar_ps(lo, upper, j, _mm512_load_ps(row + 32));
  }
  __m512 p = _mm512_fmadd_ps(q[0], r, q[1]);
  p = _mm512_fmadd_ps(p, r, q[2]);
  p = _mm512_fmadd_ps(p, r, q[3]);
  p = _mm512_fmadd_ps(p, r, q[4]);
  p = _mm512_fmadd_ps(p, r, q[5]);
  return _mm512_fmadd_ps(_mm512_mul_ps(p, u), sig, mu);
}
#endif

// P from the 849-entry cubic table: t = 1 - min(|u|, 1 - 2^-53); h = t cut
// to exponent and four mantissa bits, entry (h >> 48) - 0x3CA0 (848 for
// t = 1), r = t - t_mid with t_mid = h plus the fifth mantissa bit.
inline vf64 normal_f64(vf64 u, vf64 mu, vf64 sig) {
  const vf64 t = subd(set1d(1.0), mind(absd(u), set1d(kBelowOne)));
  const vu64 h = band(bitsd(t), set1(0x3FFF000000000000ull));
  const vu64 idx = sub64(srl<48>(h), set1(0x3CA0));
  const vf64 r = subd(t, cast_f64(bor(h, set1(0x0000800000000000ull))));
#if VEKRA_SET_ID == 2
  // Each entry is 32 contiguous bytes: load lanes i and i + 4 into the halves
  // of one register, then transpose the four registers into d0 .. d3.
  alignas(V) uint64_t ix[kDoubles];
  store(ix, idx);
  const auto entries = [&ix](int i) {
    const __m256d lo = _mm256_load_pd(kNormalCubicF64[ix[i]]), hi = _mm256_load_pd(kNormalCubicF64[ix[i + 4]]);
    return _mm512_insertf64x4(_mm512_castpd256_pd512(lo), hi, 1);
  };
  const __m512d e0 = entries(0), e1 = entries(1), e2 = entries(2), e3 = entries(3);
  const __m512d lo01 = _mm512_unpacklo_pd(e0, e1), lo23 = _mm512_unpacklo_pd(e2, e3);
  const __m512d hi01 = _mm512_unpackhi_pd(e0, e1), hi23 = _mm512_unpackhi_pd(e2, e3);
  const __m512i even = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
  const __m512i odd = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
  const vf64 d0 = _mm512_permutex2var_pd(lo01, even, lo23), d2 = _mm512_permutex2var_pd(lo01, odd, lo23);
  const vf64 d1 = _mm512_permutex2var_pd(hi01, even, hi23), d3 = _mm512_permutex2var_pd(hi01, odd, hi23);
#else
  alignas(V) uint64_t ix[kDoubles];
  store(ix, idx);
  const vf64 d0 = column_f64(ix, 0), d1 = column_f64(ix, 1), d2 = column_f64(ix, 2), d3 = column_f64(ix, 3);
#endif
  vf64 p = madd(d0, r, d1);
  p = madd(p, r, d2);
  p = madd(p, r, d3);
  return madd(muld(p, u), sig, mu);
}

// The kernel frame: o = -1, c = 2 * scale, one engine call, then the map on
// each vector of the result. A result narrower than a vector (N < 2L floats
// or N < L doubles) is taken as the low part of one, upper lanes zero.
template <typename R>
inline vf32 widen_f32(const R& r) {
#if VEKRA_SET_ID == 2
  if constexpr (sizeof(R) == 32) {
    __m256 x;
    std::memcpy(&x, &r, 32);
    return widen(x);
  }
#endif
  __m128 x;
  std::memcpy(&x, &r, 16);
  return widen(x);
}
template <typename R>
inline vf64 widen_f64(const R& r) {
#if VEKRA_SET_ID == 2
  if constexpr (sizeof(R) == 32) {
    __m256d x;
    std::memcpy(&x, &r, 32);
    return widen(x);
  }
#endif
  __m128d x;
  std::memcpy(&x, &r, 16);
  return widen(x);
}

template <int N>
Result<float, N> normal_float_kernel(Engine* e, const Distribution* d) {
  const EngineRecord& rec = record_of(e);
  const vf32 mu = location_f(d);
  const vf32 sig = mulf(spread_f(d), set1f(kSqrt2F));
  const Result<float, N> u = call_uniform_float<N>(e, rec, set1f(-1.0f), mulf(set1f(2.0f), float_scale(rec)));
  Result<float, N> out;
  if constexpr (sizeof u < V) {
    put_prefix(out, normal_f32(widen_f32(u), mu, sig));
  } else {
    for (std::size_t k = 0; k < sizeof u / V; ++k) {
      vf32 x;
      std::memcpy(&x, reinterpret_cast<const char*>(&u) + k * V, V);
      put(out, k * V, normal_f32(x, mu, sig));
    }
  }
  return out;
}

template <int N>
Result<double, N> normal_double_kernel(Engine* e, const Distribution* d) {
  const EngineRecord& rec = record_of(e);
  const vf64 mu = location_d(d);
  const vf64 sig = muld(spread_d(d), set1d(kSqrt2D));
  const Result<double, N> u = call_uniform_double<N>(e, rec, set1d(-1.0), muld(set1d(2.0), double_scale(rec)));
  Result<double, N> out;
  if constexpr (sizeof u < V) {
    put_prefix(out, normal_f64(widen_f64(u), mu, sig));
  } else {
    for (std::size_t k = 0; k < sizeof u / V; ++k) {
      vf64 x;
      std::memcpy(&x, reinterpret_cast<const char*>(&u) + k * V, V);
      put(out, k * V, normal_f64(x, mu, sig));
    }
  }
  return out;
}

}  // namespace

#define VEKRA_NORMAL_KERNELS_(N)                                                                    \
  Result<float, N> normal_float##N(Engine* e, const Distribution* d) { return normal_float_kernel<N>(e, d); } \
  Result<double, N> normal_double##N(Engine* e, const Distribution* d) { return normal_double_kernel<N>(e, d); }
VEKRA_FOR_EACH_WIDTH(VEKRA_NORMAL_KERNELS_)
#undef VEKRA_NORMAL_KERNELS_

}  // namespace VEKRA_NS
}  // namespace vekra
