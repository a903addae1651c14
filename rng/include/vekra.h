/*
 * vekra.h - short-vector random number generation.
 *
 * The engine and distribution API is exported three times, once per
 * processor variant set; the caller picks the set by the function names:
 *
 *   set          vector width   objects aligned to   declared when the unit enables
 *   sse2         128 bits       16 bytes             SSE2 (every x86-64 compiler)
 *   lumoavx2     256 bits       32 bytes             AVX2
 *   lumoavx512   512 bits       64 bytes             AVX-512F
 *
 * A handle made by one set is used only with that set's functions; each set
 * has its own handle types, so mixing them does not compile.
 *
 * Results. generateN_<type> returns N values in element order. 32-bit
 * elements (uint, int, float) and 64-bit elements (ulong, double) are packed
 * into the narrowest native vector that holds them, never narrower than 128
 * bits; where N values need more than one vector of the set's width, the
 * result is a struct whose member v[] holds the vectors in element order:
 *
 *   32-bit elements      N=1,2,4   N=8        N=16       N=32
 *   sse2                 __m128    2 x __m128 4 x __m128 8 x __m128
 *   lumoavx2             __m128    __m256     2 x __m256 4 x __m256
 *   lumoavx512           __m128    __m256     __m512     2 x __m512
 *
 *   64-bit elements      N=1,2     N=4        N=8        N=16       N=32
 *   sse2                 __m128    2 x __m128 4 x __m128 8 x __m128 16 x __m128
 *   lumoavx2             __m128    __m256     2 x __m256 4 x __m256 8 x __m256
 *   lumoavx512           __m128    __m256     __m512     2 x __m512 4 x __m512
 *
 * (__m128 stands for __m128i, __m128 or __m128d by element type, and so on.)
 * Elements past N in a 128-bit result are unspecified. generate_<type>
 * without a number returns one scalar.
 *
 * Failures never abort, print or throw: the function writes a status code
 * (VEKRA_STATUS_*) to the calling thread's status word of its set and
 * returns a null handle, zero vectors or 0. Success leaves the word as it
 * was, so get_status() reports the latest failure since set_status(0).
 */
#ifndef VEKRA_H
#define VEKRA_H

#include <stdint.h>
#include <immintrin.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VEKRA_VERSION_MAJOR 1
#define VEKRA_VERSION_MINOR 0

#define VEKRA_API __attribute__((visibility("default")))

/* Status codes written to the per-thread, per-set status word. */
enum {
  VEKRA_STATUS_OK = 0,
  VEKRA_STATUS_BAD_SEED_COUNT = -1,      /* negative or 2..L-1 seeds */
  VEKRA_STATUS_BAD_ARGUMENT = -2,        /* null seeds, zero lane seed, negative skip/offset, sigma <= 0 */
  VEKRA_STATUS_BAD_STREAM_COUNT = -3,    /* leapfrog stream count <= 0 */
  VEKRA_STATUS_BAD_RANGE = -10,          /* uniform bounds out of order */
  VEKRA_STATUS_NULL_ENGINE = -11,
  VEKRA_STATUS_NULL_DISTRIBUTION = -12,
  VEKRA_STATUS_OUT_OF_MEMORY = -13,
  VEKRA_STATUS_NOT_SUPPORTED = -14       /* operation the engine or distribution cannot do */
};

/* Engine kinds, the first field of every engine object. */
enum {
  VEKRA_ENGINE_RAND0 = 0,
  VEKRA_ENGINE_RAND = 1,
  VEKRA_ENGINE_MCG31M1 = 2,
  VEKRA_ENGINE_MCG59 = 3,
  VEKRA_ENGINE_MT19937 = 4
};

#define VEKRA__MULTI(name, vt, n) typedef struct name { vt v[n]; } name;

/* Result types of one set for the 32-bit element type T (uint, int, float). */
#define VEKRA__TYPES32(set, T, v1, t8, t16, t32) \
  typedef v1 vekra_##set##_##T##1_t;             \
  typedef v1 vekra_##set##_##T##2_t;             \
  typedef v1 vekra_##set##_##T##4_t;             \
  t8 t16 t32
/* Result types of one set for the 64-bit element type T (ulong, double). */
#define VEKRA__TYPES64(set, T, v1, t4, t8, t16, t32) \
  typedef v1 vekra_##set##_##T##1_t;                 \
  typedef v1 vekra_##set##_##T##2_t;                 \
  t4 t8 t16 t32

#define VEKRA__NATIVE(set, T, N, vt) typedef vt vekra_##set##_##T##N##_t;
#define VEKRA__STRUCT(set, T, N, vt, n) VEKRA__MULTI(vekra_##set##_##T##N##_t, vt, n)

/* Declarations of the generateN functions of one element type. */
#define VEKRA__GENERATE(set, T, S, ...)                                     \
  VEKRA_API vekra_##set##_##T##1_t vekra_##set##_generate1_##T(__VA_ARGS__);   \
  VEKRA_API vekra_##set##_##T##2_t vekra_##set##_generate2_##T(__VA_ARGS__);   \
  VEKRA_API vekra_##set##_##T##4_t vekra_##set##_generate4_##T(__VA_ARGS__);   \
  VEKRA_API vekra_##set##_##T##8_t vekra_##set##_generate8_##T(__VA_ARGS__);   \
  VEKRA_API vekra_##set##_##T##16_t vekra_##set##_generate16_##T(__VA_ARGS__); \
  VEKRA_API vekra_##set##_##T##32_t vekra_##set##_generate32_##T(__VA_ARGS__); \
  VEKRA_API S vekra_##set##_generate_##T(__VA_ARGS__);

/* The 62 operations of one set. */
#define VEKRA__DECLARE_API(set)                                                                   \
  typedef struct vekra_##set##_engine_s* vekra_##set##_engine;                                    \
  typedef struct vekra_##set##_distribution_s* vekra_##set##_distribution;                        \
  /* Status word of this thread and set: set returns the previous value. */                       \
  VEKRA_API int32_t vekra_##set##_set_status(int32_t status);                                     \
  VEKRA_API int32_t vekra_##set##_get_status(void);                                               \
  /* Engines. new_<kind>_engine(s) is new_<kind>_engine_ex(1, &s). */                             \
  VEKRA_API vekra_##set##_engine vekra_##set##_new_rand0_engine(uint32_t seed);                   \
  VEKRA_API vekra_##set##_engine vekra_##set##_new_rand_engine(uint32_t seed);                    \
  VEKRA_API vekra_##set##_engine vekra_##set##_new_mcg31m1_engine(uint32_t seed);                 \
  VEKRA_API vekra_##set##_engine vekra_##set##_new_mcg59_engine(uint64_t seed);                   \
  VEKRA_API vekra_##set##_engine vekra_##set##_new_mt19937_engine(uint32_t seed);                 \
  VEKRA_API vekra_##set##_engine vekra_##set##_new_rand0_engine_ex(int32_t n, const uint32_t* seeds);   \
  VEKRA_API vekra_##set##_engine vekra_##set##_new_rand_engine_ex(int32_t n, const uint32_t* seeds);    \
  VEKRA_API vekra_##set##_engine vekra_##set##_new_mcg31m1_engine_ex(int32_t n, const uint32_t* seeds); \
  VEKRA_API vekra_##set##_engine vekra_##set##_new_mcg59_engine_ex(int32_t n, const uint64_t* seeds);   \
  VEKRA_API vekra_##set##_engine vekra_##set##_new_mt19937_engine_ex(int32_t n, const uint32_t* seeds); \
  VEKRA_API vekra_##set##_engine vekra_##set##_copy_engine(vekra_##set##_engine engine);         \
  /* Always returns null. */                                                                      \
  VEKRA_API vekra_##set##_engine vekra_##set##_delete_engine(vekra_##set##_engine engine);       \
  /* Return the engine, or null on failure (engine unchanged). */                                 \
  VEKRA_API vekra_##set##_engine vekra_##set##_skipahead_engine(vekra_##set##_engine engine,     \
                                                                int64_t nskip);                  \
  VEKRA_API vekra_##set##_engine vekra_##set##_leapfrog_engine(vekra_##set##_engine engine,      \
                                                               int32_t k, int32_t nstreams);     \
  VEKRA__GENERATE(set, uint, uint32_t, vekra_##set##_engine engine)                               \
  VEKRA__GENERATE(set, ulong, uint64_t, vekra_##set##_engine engine)                              \
  /* Distributions: uniform on [a, b), normal with mean and sigma. */                             \
  VEKRA_API vekra_##set##_distribution vekra_##set##_new_uniform_distribution_int(int32_t a, int32_t b); \
  VEKRA_API vekra_##set##_distribution vekra_##set##_new_uniform_distribution_float(float a, float b);   \
  VEKRA_API vekra_##set##_distribution vekra_##set##_new_uniform_distribution_double(double a,           \
                                                                                     double b);          \
  VEKRA_API vekra_##set##_distribution vekra_##set##_new_normal_distribution_float(float mean,           \
                                                                                   float sigma);         \
  VEKRA_API vekra_##set##_distribution vekra_##set##_new_normal_distribution_double(double mean,         \
                                                                                    double sigma);       \
  VEKRA_API vekra_##set##_distribution vekra_##set##_update_uniform_distribution_int(                    \
      vekra_##set##_distribution d, int32_t a, int32_t b);                                               \
  VEKRA_API vekra_##set##_distribution vekra_##set##_update_uniform_distribution_float(                  \
      vekra_##set##_distribution d, float a, float b);                                                   \
  VEKRA_API vekra_##set##_distribution vekra_##set##_update_uniform_distribution_double(                 \
      vekra_##set##_distribution d, double a, double b);                                                 \
  VEKRA_API vekra_##set##_distribution vekra_##set##_update_normal_distribution_float(                   \
      vekra_##set##_distribution d, float mean, float sigma);                                            \
  VEKRA_API vekra_##set##_distribution vekra_##set##_update_normal_distribution_double(                  \
      vekra_##set##_distribution d, double mean, double sigma);                                          \
  /* Always returns null. */                                                                      \
  VEKRA_API vekra_##set##_distribution vekra_##set##_delete_distribution(                        \
      vekra_##set##_distribution d);                                                              \
  VEKRA__GENERATE(set, int, int32_t, vekra_##set##_engine engine, vekra_##set##_distribution d)   \
  VEKRA__GENERATE(set, float, float, vekra_##set##_engine engine, vekra_##set##_distribution d)   \
  VEKRA__GENERATE(set, double, double, vekra_##set##_engine engine, vekra_##set##_distribution d)

/* ---- sse2 ------------------------------------------------------------- */
#if defined(__SSE2__)
#define VEKRA_HAVE_SSE2 1
#define VEKRA__SSE2_32(T, vt)                                                                  \
  VEKRA__TYPES32(sse2, T, vt, VEKRA__STRUCT(sse2, T, 8, vt, 2), VEKRA__STRUCT(sse2, T, 16, vt, 4), \
                 VEKRA__STRUCT(sse2, T, 32, vt, 8))
#define VEKRA__SSE2_64(T, vt)                                                                  \
  VEKRA__TYPES64(sse2, T, vt, VEKRA__STRUCT(sse2, T, 4, vt, 2), VEKRA__STRUCT(sse2, T, 8, vt, 4),  \
                 VEKRA__STRUCT(sse2, T, 16, vt, 8), VEKRA__STRUCT(sse2, T, 32, vt, 16))
VEKRA__SSE2_32(uint, __m128i)
VEKRA__SSE2_32(int, __m128i)
VEKRA__SSE2_32(float, __m128)
VEKRA__SSE2_64(ulong, __m128i)
VEKRA__SSE2_64(double, __m128d)
VEKRA__DECLARE_API(sse2)
#endif

/* ---- lumoavx2 --------------------------------------------------------- */
#if defined(__AVX2__)
#define VEKRA_HAVE_LUMOAVX2 1
#define VEKRA__AVX2_32(T, v128, v256)                                                  \
  VEKRA__TYPES32(lumoavx2, T, v128, VEKRA__NATIVE(lumoavx2, T, 8, v256),               \
                 VEKRA__STRUCT(lumoavx2, T, 16, v256, 2), VEKRA__STRUCT(lumoavx2, T, 32, v256, 4))
#define VEKRA__AVX2_64(T, v128, v256)                                                  \
  VEKRA__TYPES64(lumoavx2, T, v128, VEKRA__NATIVE(lumoavx2, T, 4, v256),               \
                 VEKRA__STRUCT(lumoavx2, T, 8, v256, 2), VEKRA__STRUCT(lumoavx2, T, 16, v256, 4), \
                 VEKRA__STRUCT(lumoavx2, T, 32, v256, 8))
VEKRA__AVX2_32(uint, __m128i, __m256i)
VEKRA__AVX2_32(int, __m128i, __m256i)
VEKRA__AVX2_32(float, __m128, __m256)
VEKRA__AVX2_64(ulong, __m128i, __m256i)
VEKRA__AVX2_64(double, __m128d, __m256d)
VEKRA__DECLARE_API(lumoavx2)
#endif

/* ---- lumoavx512 ------------------------------------------------------- */
#if defined(__AVX512F__)
#define VEKRA_HAVE_LUMOAVX512 1
#define VEKRA__AVX512_32(T, v128, v256, v512)                                              \
  VEKRA__TYPES32(lumoavx512, T, v128, VEKRA__NATIVE(lumoavx512, T, 8, v256),               \
                 VEKRA__NATIVE(lumoavx512, T, 16, v512), VEKRA__STRUCT(lumoavx512, T, 32, v512, 2))
#define VEKRA__AVX512_64(T, v128, v256, v512)                                              \
  VEKRA__TYPES64(lumoavx512, T, v128, VEKRA__NATIVE(lumoavx512, T, 4, v256),               \
                 VEKRA__NATIVE(lumoavx512, T, 8, v512), VEKRA__STRUCT(lumoavx512, T, 16, v512, 2), \
                 VEKRA__STRUCT(lumoavx512, T, 32, v512, 4))
VEKRA__AVX512_32(uint, __m128i, __m256i, __m512i)
VEKRA__AVX512_32(int, __m128i, __m256i, __m512i)
VEKRA__AVX512_32(float, __m128, __m256, __m512)
VEKRA__AVX512_64(ulong, __m128i, __m256i, __m512i)
VEKRA__AVX512_64(double, __m128d, __m256d, __m512d)
VEKRA__DECLARE_API(lumoavx512)
#endif

/* ---- 48-bit family: SIMD forms ------------------------------------------
 * The POSIX functions drand48 ... lcong48 are exported under their own
 * names and declared by <stdlib.h>. */

/*
 * _simd_<kind>_<pd64|si64>x<N>[_level] returns the next N elements of a
 * 48-bit sequence, one per 64-bit lane, lane 0 first: exactly what N calls
 * of the scalar function <kind> would return, and the sequence advances by
 * N. pd64 lanes are doubles in [0, 1) (drand48, erand48); si64 lanes are
 * 64-bit integers: in [0, 2^31) for lrand48 and nrand48, sign-extended
 * 32-bit values for mrand48 and jrand48. drand48, lrand48 and mrand48 use
 * the shared value of the scalar functions, so vector and scalar calls mix
 * into one stream; erand48, nrand48 and jrand48 use and update the caller's
 * unsigned short[3] (least significant word first). All of them follow
 * lcong48, srand48 and seed48 as the scalar functions do.
 *
 * _simd_mask_... take a mask last: only the selected lanes get values (the
 * i-th selected lane the i-th next element), the others are zero, and the
 * sequence advances by the number of selected lanes.
 *   Vector masks (widths 2 and 4 without _qrx): the mask has the result's
 *   vector type; a lane is selected when its top bit is set (all-ones lanes,
 *   as comparisons produce them; a lane with only the top bit set selects
 *   its lane in full, the same as all-ones).
 *   Bit masks (_qrx, and the dispatched 8-lane names): bit j selects lane j;
 *   bits at and above N are ignored.
 *
 * Levels, each declared only where the unit enables its instructions:
 *   no suffix, width 2      SSE2
 *   _avx1, width 4          AVX
 *   _avx2, width 4 pd64     AVX2
 *   no suffix, width 4 si64 AVX2
 *   _qrx, widths 2, 4, 8    AVX-512 F, DQ, BW and VL
 * The 4-lane pd64 names without suffix run _avx2 on processors with the AVX2
 * level and _avx1 otherwise; the 8-lane names without suffix run _qrx on
 * processors with the AVX-512 level and an equivalent portable version
 * otherwise. The choice is made once, when the dynamic linker binds them.
 * Calls on the shared value are not thread-safe (as drand48 itself).
 */
#define VEKRA__R48_FORMS(S, VD, VI, M, W, SFX)                                  \
  VEKRA_API VD _simd_drand48_pd64x##W##SFX(void);                               \
  VEKRA_API VD _simd_erand48_pd64x##W##SFX(unsigned short xsubi[3]);            \
  VEKRA_API VD _simd_mask_drand48_pd64x##W##SFX(M(VD) mask);                    \
  VEKRA_API VD _simd_mask_erand48_pd64x##W##SFX(unsigned short xsubi[3], M(VD) mask); \
  S(VI, M, W, SFX)
#define VEKRA__R48_SI(VI, M, W, SFX)                                            \
  VEKRA_API VI _simd_lrand48_si64x##W##SFX(void);                               \
  VEKRA_API VI _simd_nrand48_si64x##W##SFX(unsigned short xsubi[3]);            \
  VEKRA_API VI _simd_mrand48_si64x##W##SFX(void);                               \
  VEKRA_API VI _simd_jrand48_si64x##W##SFX(unsigned short xsubi[3]);            \
  VEKRA_API VI _simd_mask_lrand48_si64x##W##SFX(M(VI) mask);                    \
  VEKRA_API VI _simd_mask_nrand48_si64x##W##SFX(unsigned short xsubi[3], M(VI) mask); \
  VEKRA_API VI _simd_mask_mrand48_si64x##W##SFX(M(VI) mask);                    \
  VEKRA_API VI _simd_mask_jrand48_si64x##W##SFX(unsigned short xsubi[3], M(VI) mask);
#define VEKRA__R48_NO_SI(VI, M, W, SFX)
#define VEKRA__R48_VMASK(T) T
#define VEKRA__R48_BMASK(T) unsigned int

#if defined(__SSE2__)
VEKRA__R48_FORMS(VEKRA__R48_SI, __m128d, __m128i, VEKRA__R48_VMASK, 2, )
#endif
#if defined(__AVX__)
VEKRA__R48_FORMS(VEKRA__R48_NO_SI, __m256d, __m256i, VEKRA__R48_VMASK, 4, _avx1)
VEKRA__R48_FORMS(VEKRA__R48_NO_SI, __m256d, __m256i, VEKRA__R48_VMASK, 4, )
#endif
#if defined(__AVX2__)
VEKRA__R48_FORMS(VEKRA__R48_NO_SI, __m256d, __m256i, VEKRA__R48_VMASK, 4, _avx2)
VEKRA__R48_SI(__m256i, VEKRA__R48_VMASK, 4, )
#endif
#if defined(__AVX512F__) && defined(__AVX512DQ__) && defined(__AVX512BW__) && defined(__AVX512VL__)
VEKRA__R48_FORMS(VEKRA__R48_SI, __m128d, __m128i, VEKRA__R48_BMASK, 2, _qrx)
VEKRA__R48_FORMS(VEKRA__R48_SI, __m256d, __m256i, VEKRA__R48_BMASK, 4, _qrx)
VEKRA__R48_FORMS(VEKRA__R48_SI, __m512d, __m512i, VEKRA__R48_BMASK, 8, _qrx)
#endif
#if defined(__AVX512F__)
VEKRA__R48_FORMS(VEKRA__R48_SI, __m512d, __m512i, VEKRA__R48_BMASK, 8, )
#endif

#ifdef __cplusplus
}
#endif

#endif /* VEKRA_H */
