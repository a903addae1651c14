// The vector layer: the operations the engine and distribution kernels are
// written in, for L lanes of the current variant set. Each set has one
// header of operations at every width it has (simd_sse2.h, simd_avx2.h,
// simd_avx512.h); the integer operations on 128- and 256-bit vectors, whose
// instructions are the same in every set that has the width, are shared
// (simd_128.h, simd_256.h). Nothing outside these files names an intrinsic
// of a kernel's vectors.
//
// Full-width types:
//   vu64  L lanes of 64 bits (the engine state)   __m128i  __m256i  __m512i
//   vf64  L doubles                               __m128d  __m256d  __m512d
//   vi32  2L 32-bit lanes (a full vector)         __m128i  __m256i  __m512i
//   vf32  2L floats                               __m128   __m256   __m512
//   hi32  L 32-bit lanes (half a vector)          __m128i  __m128i  __m256i
//   hf32  L floats                                __m128   __m128   __m256
// In sse2 a half vector is the low 64 bits of an __m128i / __m128.
// vu64 and vi32 are the same type, so the bitwise operations serve both.
// IV<B>, FV<B>, DV<B>: B bytes of 32-bit words, floats or doubles, for every
// B from 16 to V.
//
// Full width:
//   load store set1        aligned load, store and broadcast of 64-bit lanes
//   add sub64 mul32        64-bit lane sum, difference, product of the low
//                          32 bits of each lane
//   mul64                  64-bit lane product modulo 2^64
//   srl<S> sll<S>          64-bit lane shifts
//   shift_in<N>(a, b)      lanes N..L-1 of a, then lanes 0..N-1 of b
//   set1i subi gti         32-bit lane broadcast, difference, signed a > b
//                          (gti as a lane mask: sse2 and lumoavx2 only)
//   storei                 aligned store of a vi32 to int32_t[2L]
//   low_half high_half     the halves of a vi32 (or the low half of a vf32)
//   narrow combine         64-bit lanes cut to 32 bits; two halves joined
//   bits from_bits         vf32 <-> vi32 without conversion; bitsd vf64 -> vu64
//   cast_f64               vu64 -> vf64 without conversion
//   absf subf mulf set1f loadf        floats
//   absd subd addd muld mind set1d loadd   doubles
//   i32_to_f32 f64_to_f32  hi32 -> hf32, vf64 -> hf32, rounded to nearest
//   floor_f64 f64_to_i32   exact floor; integral doubles -> hi32
//   columns(t, ix, c)      c[k] lane i = t[ix[i]][k] for a table of rows of 4
//                          (floats: sse2 and lumoavx2 only)
//   widen(x)               a narrower float or double vector, upper lanes 0
//   minf maxf nmadd lookup48   lumoavx512 only (the quintic normal kernel)
// Every integer width:
//   band bor bxor          bitwise and, or, xor
//   srli<S> slli<S> srai<S>  32-bit lane shifts (logical, left, arithmetic)
//   splat loadu storeu     broadcast, unaligned load and store of 32-bit words
//   load_low32 load_low64  one or two words into the low lanes of an __m128i
// Every float and double width:
//   madd(c, x, o)          c*x + o: two roundings in sse2, one fused
//                          multiply-add in the wider sets
//   low_part<T>(x)         the leading T of a full-width vector
//   u32_to_f32 u32_to_f64<B>   32-bit words as unsigned to float, double
#pragma once

#include <immintrin.h>

#include "set.h"

namespace vekra {
namespace VEKRA_NS {

template <int B>
struct Vec;
template <int B>
using IV = typename Vec<B>::i;
template <int B>
using FV = typename Vec<B>::f;
template <int B>
using DV = typename Vec<B>::d;
// The word vector that holds the B/8 words converted to B bytes of doubles.
template <int B>
using WordsOf = IV<(B / 2 < 16 ? 16 : B / 2)>;

template <int B>
DV<B> u32_to_f64(WordsOf<B> w);

}  // namespace VEKRA_NS
}  // namespace vekra

#if VEKRA_SET_ID == 0
#include "simd_sse2.h"
#elif VEKRA_SET_ID == 1
#include "simd_avx2.h"
#else
#include "simd_avx512.h"
#endif

namespace vekra {
namespace VEKRA_NS {

template <class T>
inline T splat_of(uint32_t x) {
  T v;
  splat(v, x);
  return v;
}

// Exact conversion of lanes below 2^52 to double: place the integer in the
// mantissa of 2^52 and subtract 2^52.
inline vf64 u52_to_f64(vu64 x) {
  const double two52 = 4503599627370496.0;
  return subd(cast_f64(bor(x, set1(0x4330000000000000ull))), set1d(two52));
}

}  // namespace VEKRA_NS
}  // namespace vekra
