// Wrappers of the SIMD forms of one processor level (VEKRA_R48_LEVEL).
#include <immintrin.h>

#include <cstring>

#include "forms.h"
#include "vekra.h"

#if VEKRA_R48_LEVEL == 0
#define LEVEL_NS base
#elif VEKRA_R48_LEVEL == 1
#define LEVEL_NS avx1
#elif VEKRA_R48_LEVEL == 2
#define LEVEL_NS avx2
#else
#define LEVEL_NS qrx
#endif

namespace r48test {
namespace LEVEL_NS {
namespace {

inline void put(uint64_t* out, __m128d v) { std::memcpy(out, &v, sizeof v); }
inline void put(uint64_t* out, __m128i v) { std::memcpy(out, &v, sizeof v); }
#if VEKRA_R48_LEVEL >= 1
inline void put(uint64_t* out, __m256d v) { std::memcpy(out, &v, sizeof v); }
inline void put(uint64_t* out, __m256i v) { std::memcpy(out, &v, sizeof v); }
#endif
#if VEKRA_R48_LEVEL >= 3
inline void put(uint64_t* out, __m512d v) { std::memcpy(out, &v, sizeof v); }
inline void put(uint64_t* out, __m512i v) { std::memcpy(out, &v, sizeof v); }
#endif

// A vector mask of type T from the low lanes-many bits of m.
template <class T>
inline T vmask(unsigned m, bool dirty) {
  uint64_t lanes[sizeof(T) / 8];
  for (unsigned j = 0; j < sizeof(T) / 8; ++j) {
    const bool on = (m >> j) & 1u;
    lanes[j] = dirty ? (on ? 0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFull) : (on ? ~0ull : 0);
  }
  T v;
  std::memcpy(&v, lanes, sizeof v);
  return v;
}

}  // namespace

// Form rows. fn is the C function; W, K, need, dispatch as in Form.
#define U0(fn, W, K, need, d) \
  {#fn, W, K, kUnmasked, need, d, [](unsigned short*, unsigned, bool, uint64_t* o) { put(o, fn()); }, (const void*)&fn},
#define U1(fn, W, K, need, d) \
  {#fn, W, K, kUnmasked, need, d, [](unsigned short* s, unsigned, bool, uint64_t* o) { put(o, fn(s)); }, (const void*)&fn},
#define V0(fn, W, K, need, d, T)                                                                               \
  {#fn, W, K, kVectorMask, need, d,                                                                            \
   [](unsigned short*, unsigned m, bool dirty, uint64_t* o) { put(o, fn(vmask<T>(m, dirty))); }, (const void*)&fn},
#define V1(fn, W, K, need, d, T)                                                                               \
  {#fn, W, K, kVectorMask, need, d,                                                                            \
   [](unsigned short* s, unsigned m, bool dirty, uint64_t* o) { put(o, fn(s, vmask<T>(m, dirty))); }, (const void*)&fn},
#define B0(fn, W, K, need, d) \
  {#fn, W, K, kBitMask, need, d, [](unsigned short*, unsigned m, bool, uint64_t* o) { put(o, fn(m)); }, (const void*)&fn},
#define B1(fn, W, K, need, d) \
  {#fn, W, K, kBitMask, need, d, [](unsigned short* s, unsigned m, bool, uint64_t* o) { put(o, fn(s, m)); }, (const void*)&fn},

// The six kinds of one width and suffix: pd64 forms, then si64 forms.
#define PD_V(W, S, need, d, VD)                                      \
  U0(_simd_drand48_pd64x##W##S, W, kDrand, need, d)                  \
  U1(_simd_erand48_pd64x##W##S, W, kErand, need, d)                  \
  V0(_simd_mask_drand48_pd64x##W##S, W, kDrand, need, d, VD)         \
  V1(_simd_mask_erand48_pd64x##W##S, W, kErand, need, d, VD)
#define SI_V(W, S, need, d, VI)                                      \
  U0(_simd_lrand48_si64x##W##S, W, kLrand, need, d)                  \
  U1(_simd_nrand48_si64x##W##S, W, kNrand, need, d)                  \
  U0(_simd_mrand48_si64x##W##S, W, kMrand, need, d)                  \
  U1(_simd_jrand48_si64x##W##S, W, kJrand, need, d)                  \
  V0(_simd_mask_lrand48_si64x##W##S, W, kLrand, need, d, VI)         \
  V1(_simd_mask_nrand48_si64x##W##S, W, kNrand, need, d, VI)         \
  V0(_simd_mask_mrand48_si64x##W##S, W, kMrand, need, d, VI)         \
  V1(_simd_mask_jrand48_si64x##W##S, W, kJrand, need, d, VI)
#define ALL_B(W, S, need, d)                                          \
  U0(_simd_drand48_pd64x##W##S, W, kDrand, need, d)                  \
  U1(_simd_erand48_pd64x##W##S, W, kErand, need, d)                  \
  B0(_simd_mask_drand48_pd64x##W##S, W, kDrand, need, d)             \
  B1(_simd_mask_erand48_pd64x##W##S, W, kErand, need, d)             \
  U0(_simd_lrand48_si64x##W##S, W, kLrand, need, d)                  \
  U1(_simd_nrand48_si64x##W##S, W, kNrand, need, d)                  \
  U0(_simd_mrand48_si64x##W##S, W, kMrand, need, d)                  \
  U1(_simd_jrand48_si64x##W##S, W, kJrand, need, d)                  \
  B0(_simd_mask_lrand48_si64x##W##S, W, kLrand, need, d)             \
  B1(_simd_mask_nrand48_si64x##W##S, W, kNrand, need, d)             \
  B0(_simd_mask_mrand48_si64x##W##S, W, kMrand, need, d)             \
  B1(_simd_mask_jrand48_si64x##W##S, W, kJrand, need, d)

// Forwarding entries: name_A stands for the symbol name.A, and so on.
#define FWD(R, name, suffix, params) \
  extern "C" R name##_##suffix params __asm__(#name "." #suffix);
#define FWD_PD4(suffix)                                                            \
  FWD(__m256d, _simd_drand48_pd64x4, suffix, (void))                               \
  FWD(__m256d, _simd_erand48_pd64x4, suffix, (unsigned short*))                    \
  FWD(__m256d, _simd_mask_drand48_pd64x4, suffix, (__m256d))                       \
  FWD(__m256d, _simd_mask_erand48_pd64x4, suffix, (unsigned short*, __m256d))

#if VEKRA_R48_LEVEL == 1
FWD_PD4(A)
#elif VEKRA_R48_LEVEL == 2
FWD_PD4(V)
#elif VEKRA_R48_LEVEL == 3
#define FWD_X8(R, sh, ar, T)                                             \
  FWD(R, _simd_##sh##_##T##x8, b, (void))                                \
  FWD(R, _simd_##ar##_##T##x8, b, (unsigned short*))                     \
  FWD(R, _simd_mask_##sh##_##T##x8, b, (unsigned))                       \
  FWD(R, _simd_mask_##ar##_##T##x8, b, (unsigned short*, unsigned))
FWD_X8(__m512d, drand48, erand48, pd64)
FWD_X8(__m512i, lrand48, nrand48, si64)
FWD_X8(__m512i, mrand48, jrand48, si64)
#endif

extern const Form kForms[];
const Form kForms[] = {
#if VEKRA_R48_LEVEL == 0
    PD_V(2, , kNeedNone, kDirect, __m128d)
    SI_V(2, , kNeedNone, kDirect, __m128i)
#elif VEKRA_R48_LEVEL == 1
    PD_V(4, _avx1, kNeedAvx, kDirect, __m256d)
    PD_V(4, , kNeedAvx, kDispatched4, __m256d)
    PD_V(4, _A, kNeedAvx, kDirect, __m256d)
#elif VEKRA_R48_LEVEL == 2
    PD_V(4, _avx2, kNeedAvx2, kDirect, __m256d)
    SI_V(4, , kNeedAvx2, kDirect, __m256i)
    PD_V(4, _V, kNeedAvx2, kDirect, __m256d)
#else
    ALL_B(2, _qrx, kNeedAvx512, kDirect)
    ALL_B(4, _qrx, kNeedAvx512, kDirect)
    ALL_B(8, _qrx, kNeedAvx512, kDirect)
    ALL_B(8, , kNeedAvx512, kDispatched8)
    ALL_B(8, _b, kNeedAvx512, kDirect)
#endif
};
extern const int kFormCount;
const int kFormCount = sizeof kForms / sizeof kForms[0];

}  // namespace LEVEL_NS
}  // namespace r48test
