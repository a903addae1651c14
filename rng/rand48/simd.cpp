// SIMD forms of the 48-bit family and lcong48, one source compiled once per
// processor level (VEKRA_R48_LEVEL 0 baseline SSE2, 1 AVX, 2 AVX2,
// 3 AVX-512); each copy lives in its level's namespace.
//
// Every form is one broadcast of the state, one lane-wise multiply-add with
// the jump constants of the table row (lane j of row entry k jumps j + 1
// elements, or the masked count), one mask to 48 bits, and the conversion.
// The last lane is the new state (computed beside the vector, see Forms). No
// form loops over lanes.
//
// Vector-masked forms (widths 2 and 4 below AVX-512): a lane is selected when
// the top bit of its mask lane is set. The result lanes are cleared with a
// clean all-ones/all-zeros mask looked up from those top bits, so a mask lane
// such as 0x8000000000000000 selects its lane in full, exactly like all-ones.
// Bit-masked forms (_qrx): bit j selects lane j; higher bits are ignored.
#include <immintrin.h>

#include "rand48.h"
#include "vekra.h"

#if !defined(VEKRA_R48_LEVEL)
#error "compiled once per level with VEKRA_R48_LEVEL"
#elif VEKRA_R48_LEVEL == 0
#define VEKRA_R48_NS base
#elif VEKRA_R48_LEVEL == 1
#define VEKRA_R48_NS avx1
#elif VEKRA_R48_LEVEL == 2
#define VEKRA_R48_NS avx2
#elif VEKRA_R48_LEVEL == 3
#define VEKRA_R48_NS qrx
#endif

namespace vekra {
namespace rand48 {
namespace VEKRA_R48_NS {
namespace {

// Bits of 2^52 as a double: OR-ing a 48-bit integer into its mantissa and
// subtracting 2^52 gives the integer as a double, exactly.
constexpr int64_t kBias = 0x4330000000000000;
// The 256-bit forms apply the 48-bit mask and the bias with double
// operations on the bit patterns of kFormConstants (rand48.h): the compiler
// builds 64-bit integer constants through a general register in every call.
inline __m128d two52x2() { return _mm_load_pd(kFormConstants.two52.v); }
inline __m128d scalex2() { return _mm_load_pd(kFormConstants.scale.v); }
#if VEKRA_R48_LEVEL >= 1
inline __m256d two52x4() { return _mm256_load_pd(kFormConstants.two52.v); }
inline __m256d scalex4() { return _mm256_load_pd(kFormConstants.scale.v); }
inline __m256d mask48x4() { return _mm256_load_pd(kFormConstants.mask48.v); }
#endif

// The forms: Forms<O> of rand48.h over the vector operations of one width
// (each with its lane count N).

#if VEKRA_R48_LEVEL <= 1
// Two lanes in SSE2 (VEX-encoded at the AVX level). The 48 x 48-bit product
// mod 2^64 from three 32 x 32-bit multiplies: lo*lo + ((hi*lo + lo*hi) << 32).
struct X2 {
  using VI = __m128i;
  using VD = __m128d;
  static constexpr int N = 2;
  static VI mul48(VI v, VI m) {
    const VI lo = _mm_mul_epu32(v, m);
    const VI cross = _mm_add_epi64(_mm_mul_epu32(_mm_srli_epi64(v, 32), m), _mm_mul_epu32(v, _mm_srli_epi64(m, 32)));
    return _mm_add_epi64(lo, _mm_slli_epi64(cross, 32));
  }
  static VI jump(VI v, const uint64_t* mul, const uint64_t* add) {
    const VI p = mul48(v, _mm_load_si128(reinterpret_cast<const VI*>(mul)));
    return _mm_and_si128(_mm_add_epi64(p, _mm_load_si128(reinterpret_cast<const VI*>(add))),
                         _mm_set1_epi64x(kMask48));
  }
  static VI jump(uint64_t v, const uint64_t* mul, const uint64_t* add) {
    return jump(_mm_set1_epi64x(static_cast<int64_t>(v)), mul, add);
  }
  static uint64_t get(const unsigned short* s) { return load48(s); }
  static void put(unsigned short* s, uint64_t x) { store48(s, x); }
  static VD unbias(VI y) {
    return _mm_sub_pd(_mm_castsi128_pd(_mm_or_si128(y, _mm_set1_epi64x(kBias))), two52x2());
  }
  static VD pd(VI y) { return _mm_mul_pd(unbias(y), scalex2()); }
  static VD pd(VI y, VI sel) { return _mm_mul_pd(unbias(y), _mm_and_pd(_mm_castsi128_pd(sel), scalex2())); }
  static VI lr(VI y) { return _mm_srli_epi64(y, 17); }
  static VI mr(VI y) {
    const VI sign = _mm_set1_epi64x(0x80000000);
    return _mm_sub_epi64(_mm_xor_si128(_mm_srli_epi64(y, 16), sign), sign);
  }
  static VI keep(VI y, VI sel) { return _mm_and_si128(y, sel); }
  static unsigned bits(VD m) { return static_cast<unsigned>(_mm_movemask_pd(m)); }
  static unsigned bits(VI m) { return bits(_mm_castsi128_pd(m)); }
  static VI select(unsigned m) { return _mm_load_si128(reinterpret_cast<const VI*>(kSelect[m])); }
};
#endif

#if VEKRA_R48_LEVEL == 1
// Four lanes at the AVX level: integer work in two 128-bit halves, the
// conversion to double in 256 bits.
struct X4 {
  using VI = __m256i;
  using VD = __m256d;
  static constexpr int N = 4;
  static VI jump(uint64_t v, const uint64_t* mul, const uint64_t* add) {
    const __m128i b = _mm_set1_epi64x(static_cast<int64_t>(v));
    return _mm256_insertf128_si256(_mm256_castsi128_si256(X2::jump(b, mul, add)), X2::jump(b, mul + 2, add + 2), 1);
  }
  static uint64_t get(const unsigned short* s) { return load48(s); }
  static void put(unsigned short* s, uint64_t x) { store48(s, x); }
  static VD unbias(VI y) {
    return _mm256_sub_pd(_mm256_or_pd(_mm256_castsi256_pd(y), two52x4()), two52x4());
  }
  static VD pd(VI y) { return _mm256_mul_pd(unbias(y), scalex4()); }
  static VD pd(VI y, VI sel) {
    return _mm256_mul_pd(unbias(y), _mm256_and_pd(_mm256_castsi256_pd(sel), scalex4()));
  }
  static unsigned bits(VD m) { return static_cast<unsigned>(_mm256_movemask_pd(m)); }
  static VI select(unsigned m) { return _mm256_load_si256(reinterpret_cast<const VI*>(kSelect[m])); }
};
#endif

#if VEKRA_R48_LEVEL == 2
// Four lanes in 256-bit integer operations.
struct X4 {
  using VI = __m256i;
  using VD = __m256d;
  static constexpr int N = 4;
  static VI jump(uint64_t v, const uint64_t* mul, const uint64_t* add) {
    const VI b = _mm256_set1_epi64x(static_cast<int64_t>(v));
    const VI m = _mm256_load_si256(reinterpret_cast<const VI*>(mul));
    const VI lo = _mm256_mul_epu32(b, m);
    const VI cross =
        _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(b, 32), m), _mm256_mul_epu32(b, _mm256_srli_epi64(m, 32)));
    const VI p = _mm256_add_epi64(lo, _mm256_slli_epi64(cross, 32));
    const VI sum = _mm256_add_epi64(p, _mm256_load_si256(reinterpret_cast<const VI*>(add)));
    return _mm256_castpd_si256(_mm256_and_pd(_mm256_castsi256_pd(sum), mask48x4()));
  }
  static uint64_t get(const unsigned short* s) { return load48(s); }
  static void put(unsigned short* s, uint64_t x) { store48(s, x); }
  static VD unbias(VI y) {
    return _mm256_sub_pd(_mm256_or_pd(_mm256_castsi256_pd(y), two52x4()), two52x4());
  }
  static VD pd(VI y) { return _mm256_mul_pd(unbias(y), scalex4()); }
  static VD pd(VI y, VI sel) {
    return _mm256_mul_pd(unbias(y), _mm256_and_pd(_mm256_castsi256_pd(sel), scalex4()));
  }
  static VI lr(VI y) { return _mm256_srli_epi64(y, 17); }
  static VI mr(VI y) {
    const VI sign = _mm256_set1_epi64x(0x80000000);
    return _mm256_sub_epi64(_mm256_xor_si256(_mm256_srli_epi64(y, 16), sign), sign);
  }
  static VI keep(VI y, VI sel) { return _mm256_and_si256(y, sel); }
  static unsigned bits(VD m) { return static_cast<unsigned>(_mm256_movemask_pd(m)); }
  static unsigned bits(VI m) { return bits(_mm256_castsi256_pd(m)); }
  static VI select(unsigned m) { return _mm256_load_si256(reinterpret_cast<const VI*>(kSelect[m])); }
};
#endif

#if VEKRA_R48_LEVEL == 3
// AVX-512: the 64-bit lane multiply gives the product mod 2^64 at once; bit
// masks zero the unselected lanes in the final operation; a caller's state
// array is read and written with masked 16-bit loads and stores.
inline uint64_t get_state(const unsigned short* s) {
  return static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_maskz_loadu_epi16(0x7, s)));
}
inline void put_state(unsigned short* s, uint64_t x) { _mm_mask_storeu_epi16(s, 0x7, _mm_cvtsi64_si128(static_cast<int64_t>(x))); }

#define VEKRA_R48_QRX(Name, N_, VI_, VD_, P, SI, LOAD)                                                  \
  struct Name {                                                                                         \
    using VI = VI_;                                                                                     \
    using VD = VD_;                                                                                     \
    static constexpr int N = N_;                                                                        \
    static VI jump(uint64_t v, const uint64_t* mul, const uint64_t* add) {                              \
      const VI p = P##_mullo_epi64(P##_set1_epi64x_(v), LOAD(mul));                                     \
      return P##_and_##SI(P##_add_epi64(p, LOAD(add)), P##_set1_epi64x_(kMask48));                      \
    }                                                                                                   \
    static uint64_t get(const unsigned short* s) { return get_state(s); }                               \
    static void put(unsigned short* s, uint64_t x) { put_state(s, x); }                                 \
    static VD unbias(VI y) {                                                                            \
      return P##_sub_pd(P##_cast##SI##_pd_(P##_or_##SI(y, P##_set1_epi64x_(kBias))), P##_set1_pd(0x1p52)); \
    }                                                                                                   \
    static VD pd(VI y) { return P##_mul_pd(unbias(y), P##_set1_pd(0x1p-48)); }                         \
    static VD pd(VI y, unsigned m) { return P##_maskz_mul_pd(static_cast<__mmask8>(m), unbias(y), P##_set1_pd(0x1p-48)); } \
    static VI lr(VI y) { return P##_srli_epi64(y, 17); }                                                \
    static VI lr(VI y, unsigned m) { return P##_maskz_srli_epi64(static_cast<__mmask8>(m), y, 17); }   \
    static VI mr(VI y) { return P##_srai_epi64(P##_slli_epi64(y, 16), 32); }                           \
    static VI mr(VI y, unsigned m) {                                                                    \
      return P##_maskz_srai_epi64(static_cast<__mmask8>(m), P##_slli_epi64(y, 16), 32);                 \
    }                                                                                                   \
  };

// Uniform spellings of the few intrinsics whose names differ by width.
inline __m128i _mm_set1_epi64x_(uint64_t v) { return _mm_set1_epi64x(static_cast<int64_t>(v)); }
inline __m256i _mm256_set1_epi64x_(uint64_t v) { return _mm256_set1_epi64x(static_cast<int64_t>(v)); }
inline __m512i _mm512_set1_epi64x_(uint64_t v) { return _mm512_set1_epi64(static_cast<int64_t>(v)); }
inline __m128d _mm_castsi128_pd_(__m128i v) { return _mm_castsi128_pd(v); }
inline __m256d _mm256_castsi256_pd_(__m256i v) { return _mm256_castsi256_pd(v); }
inline __m512d _mm512_castsi512_pd_(__m512i v) { return _mm512_castsi512_pd(v); }
inline __m128i load2(const uint64_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m256i load4(const uint64_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
inline __m512i load8(const uint64_t* p) { return _mm512_load_si512(p); }

VEKRA_R48_QRX(Q2, 2, __m128i, __m128d, _mm, si128, load2)
VEKRA_R48_QRX(Q4, 4, __m256i, __m256d, _mm256, si256, load4)
VEKRA_R48_QRX(Q8, 8, __m512i, __m512d, _mm512, si512, load8)
#undef VEKRA_R48_QRX
#endif

}  // namespace

// lcong48: row 1 of the step tables from (a, c), then row 1 of the
// masked-lane tables from it, then the new value and selector. ext_* hold
// the identity jump at index 0 so that lane j of mask m reads entry
// popcount(m & bits 0..j) without a branch.
void lcong48_impl(unsigned short param[7]) {
  const uint64_t v = load48(param), a = load48(param + 3), c = param[6];
  uint64_t ext_mul[kSteps + 1], ext_add[kSteps + 1];
  ext_mul[0] = 1;
  ext_add[0] = 0;
  uint64_t mul = a, add = c;
  for (int k = 0; k < kSteps; ++k) {
    tables.step_mul[1][k] = ext_mul[k + 1] = mul;
    tables.step_add[1][k] = ext_add[k + 1] = add;
    mul = (mul * a) & kMask48;
    add = (a * add + c) & kMask48;
  }
  for (unsigned m = 0; m < kMasks; ++m) {
    for (int j = 0; j < kMaskLanes; ++j) {
      const int k = prefix_count(m, j);
      tables.mask_mul[1][m][j] = ext_mul[k];
      tables.mask_add[1][m][j] = ext_add[k];
    }
  }
  current = v;
  select_row(1);
}

}  // namespace VEKRA_R48_NS
}  // namespace rand48
}  // namespace vekra

using namespace vekra::rand48::VEKRA_R48_NS;
using vekra::rand48::Forms;

// The exported forms of one width and level. W = width, S = name suffix.
// Vector masks: the mask's type is the result's type.
#define VEKRA_R48_PD_VMASK(O, W, S)                                                                 \
  VEKRA_API O::VD _simd_drand48_pd64x##W##S(void) { return O::pd(Forms<O>::shared()); }             \
  VEKRA_API O::VD _simd_erand48_pd64x##W##S(unsigned short s[3]) { return O::pd(Forms<O>::array(s)); } \
  VEKRA_API O::VD _simd_mask_drand48_pd64x##W##S(O::VD mask) {                                      \
    const unsigned m = O::bits(mask);                                                               \
    return O::pd(Forms<O>::shared(m), O::select(m));                                                \
  }                                                                                                 \
  VEKRA_API O::VD _simd_mask_erand48_pd64x##W##S(unsigned short s[3], O::VD mask) {                 \
    const unsigned m = O::bits(mask);                                                               \
    return O::pd(Forms<O>::array(s, m), O::select(m));                                              \
  }
#define VEKRA_R48_SI_VMASK_KIND(O, W, S, sh, ar, conv)                                              \
  VEKRA_API O::VI _simd_##sh##_si64x##W##S(void) { return O::conv(Forms<O>::shared()); }            \
  VEKRA_API O::VI _simd_##ar##_si64x##W##S(unsigned short s[3]) { return O::conv(Forms<O>::array(s)); } \
  VEKRA_API O::VI _simd_mask_##sh##_si64x##W##S(O::VI mask) {                                       \
    const unsigned m = O::bits(mask);                                                               \
    return O::keep(O::conv(Forms<O>::shared(m)), O::select(m));                                     \
  }                                                                                                 \
  VEKRA_API O::VI _simd_mask_##ar##_si64x##W##S(unsigned short s[3], O::VI mask) {                  \
    const unsigned m = O::bits(mask);                                                               \
    return O::keep(O::conv(Forms<O>::array(s, m)), O::select(m));                                   \
  }
#define VEKRA_R48_SI_VMASK(O, W, S)                          \
  VEKRA_R48_SI_VMASK_KIND(O, W, S, lrand48, nrand48, lr)     \
  VEKRA_R48_SI_VMASK_KIND(O, W, S, mrand48, jrand48, mr)

// Bit masks: only the low W bits count.
#define VEKRA_R48_BMASK_KIND(O, W, T, VT, sh, ar, conv)                                              \
  VEKRA_API O::VT _simd_##sh##_##T##x##W##_qrx(void) { return O::conv(Forms<O>::shared()); }         \
  VEKRA_API O::VT _simd_##ar##_##T##x##W##_qrx(unsigned short s[3]) { return O::conv(Forms<O>::array(s)); } \
  VEKRA_API O::VT _simd_mask_##sh##_##T##x##W##_qrx(unsigned mask) {                                 \
    const unsigned m = mask & ((1u << W) - 1);                                                       \
    return O::conv(Forms<O>::shared(m), m);                                                          \
  }                                                                                                  \
  VEKRA_API O::VT _simd_mask_##ar##_##T##x##W##_qrx(unsigned short s[3], unsigned mask) {            \
    const unsigned m = mask & ((1u << W) - 1);                                                       \
    return O::conv(Forms<O>::array(s, m), m);                                                        \
  }
#define VEKRA_R48_BMASK(O, W)                                   \
  VEKRA_R48_BMASK_KIND(O, W, pd64, VD, drand48, erand48, pd)    \
  VEKRA_R48_BMASK_KIND(O, W, si64, VI, lrand48, nrand48, lr)    \
  VEKRA_R48_BMASK_KIND(O, W, si64, VI, mrand48, jrand48, mr)

// Forwarding entries returned by the resolvers: name.suffix jumps to target.
#define VEKRA_R48_FORWARD(R, name, suffix, target, params, args)        \
  extern "C" VEKRA_API R name##_forward params __asm__(#name "." #suffix); \
  R name##_forward params { return target args; }
#define VEKRA_R48_FORWARD_PD4(suffix, level)                                                                   \
  VEKRA_R48_FORWARD(__m256d, _simd_drand48_pd64x4, suffix, _simd_drand48_pd64x4##level, (void), ())            \
  VEKRA_R48_FORWARD(__m256d, _simd_erand48_pd64x4, suffix, _simd_erand48_pd64x4##level, (unsigned short s[3]), (s)) \
  VEKRA_R48_FORWARD(__m256d, _simd_mask_drand48_pd64x4, suffix, _simd_mask_drand48_pd64x4##level, (__m256d m), (m)) \
  VEKRA_R48_FORWARD(__m256d, _simd_mask_erand48_pd64x4, suffix, _simd_mask_erand48_pd64x4##level,              \
                    (unsigned short s[3], __m256d m), (s, m))
// The masked 8-lane entries pass on the low 16 bits of the mask.
#define VEKRA_R48_FORWARD_X8_KIND(R, sh, ar, T)                                                             \
  VEKRA_R48_FORWARD(R, _simd_##sh##_##T##x8, b, _simd_##sh##_##T##x8_qrx, (void), ())                      \
  VEKRA_R48_FORWARD(R, _simd_##ar##_##T##x8, b, _simd_##ar##_##T##x8_qrx, (unsigned short s[3]), (s))      \
  VEKRA_R48_FORWARD(R, _simd_mask_##sh##_##T##x8, b, _simd_mask_##sh##_##T##x8_qrx, (unsigned m), (m & 0xFFFFu)) \
  VEKRA_R48_FORWARD(R, _simd_mask_##ar##_##T##x8, b, _simd_mask_##ar##_##T##x8_qrx, (unsigned short s[3], unsigned m), \
                    (s, m & 0xFFFFu))

extern "C" {
#if VEKRA_R48_LEVEL == 0
VEKRA_R48_PD_VMASK(X2, 2, )
VEKRA_R48_SI_VMASK(X2, 2, )
#elif VEKRA_R48_LEVEL == 1
VEKRA_R48_PD_VMASK(X4, 4, _avx1)
VEKRA_R48_FORWARD_PD4(A, _avx1)
#elif VEKRA_R48_LEVEL == 2
VEKRA_R48_PD_VMASK(X4, 4, _avx2)
VEKRA_R48_SI_VMASK(X4, 4, )
VEKRA_R48_FORWARD_PD4(V, _avx2)
#elif VEKRA_R48_LEVEL == 3
VEKRA_R48_BMASK(Q2, 2)
VEKRA_R48_BMASK(Q4, 4)
VEKRA_R48_BMASK(Q8, 8)
VEKRA_R48_FORWARD_X8_KIND(__m512d, drand48, erand48, pd64)
VEKRA_R48_FORWARD_X8_KIND(__m512i, lrand48, nrand48, si64)
VEKRA_R48_FORWARD_X8_KIND(__m512i, mrand48, jrand48, si64)
#endif
}  // extern "C"
