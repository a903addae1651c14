/*
 * vekra_cpu_features.h - processor-feature query read by libvekra's
 * load-time dispatch.
 *
 * libvekra imports the feature word and its initialisation routine from
 * libvekra_cpu. The word is zero until __orvel_cpu_features_init_x() has
 * filled it; afterwards it holds VEKRA_CPU_INITIALIZED plus one flag per
 * feature that both the processor and the operating system support (the
 * vector features count only when the OS saves their register state, as
 * XGETBV reports it).
 *
 * A program may define its own __orvel_cpu_feature_indicator_x with a
 * non-zero value: the dynamic linker then binds libvekra's references to
 * the program's word, and the dispatched functions are chosen as if the
 * program ran on a processor with exactly those features.
 */
#ifndef VEKRA_CPU_FEATURES_H
#define VEKRA_CPU_FEATURES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VEKRA_CPU_INITIALIZED (1ull << 0)
#define VEKRA_CPU_X87 (1ull << 1)
#define VEKRA_CPU_CMOV (1ull << 2)
#define VEKRA_CPU_MMX (1ull << 3)
#define VEKRA_CPU_SSE (1ull << 4)
#define VEKRA_CPU_SSE2 (1ull << 5)
#define VEKRA_CPU_SSE3 (1ull << 6)
#define VEKRA_CPU_SSSE3 (1ull << 7)
#define VEKRA_CPU_SSE4_1 (1ull << 8)
#define VEKRA_CPU_SSE4_2 (1ull << 9)
#define VEKRA_CPU_POPCNT (1ull << 10)
#define VEKRA_CPU_AVX (1ull << 11)
#define VEKRA_CPU_MOVBE (1ull << 12)
#define VEKRA_CPU_F16C (1ull << 13)
#define VEKRA_CPU_FMA (1ull << 14)
#define VEKRA_CPU_BMI (1ull << 15)
#define VEKRA_CPU_BMI2 (1ull << 16)
#define VEKRA_CPU_LZCNT (1ull << 17)
#define VEKRA_CPU_AVX2 (1ull << 18)
#define VEKRA_CPU_AVX512F (1ull << 19)
#define VEKRA_CPU_AVX512DQ (1ull << 20)
#define VEKRA_CPU_AVX512BW (1ull << 21)
#define VEKRA_CPU_AVX512VL (1ull << 22)

/* The processor levels of libvekra's dispatch, each including the one before. */
#define VEKRA_CPU_LEVEL_AVX                                                                   \
  (VEKRA_CPU_X87 | VEKRA_CPU_CMOV | VEKRA_CPU_MMX | VEKRA_CPU_SSE | VEKRA_CPU_SSE2 |          \
   VEKRA_CPU_SSE3 | VEKRA_CPU_SSSE3 | VEKRA_CPU_SSE4_1 | VEKRA_CPU_SSE4_2 | VEKRA_CPU_POPCNT | \
   VEKRA_CPU_AVX)
#define VEKRA_CPU_LEVEL_AVX2                                                              \
  (VEKRA_CPU_LEVEL_AVX | VEKRA_CPU_MOVBE | VEKRA_CPU_F16C | VEKRA_CPU_FMA | VEKRA_CPU_BMI | \
   VEKRA_CPU_BMI2 | VEKRA_CPU_LZCNT | VEKRA_CPU_AVX2)
#define VEKRA_CPU_LEVEL_AVX512 \
  (VEKRA_CPU_LEVEL_AVX2 | VEKRA_CPU_AVX512F | VEKRA_CPU_AVX512DQ | VEKRA_CPU_AVX512BW | VEKRA_CPU_AVX512VL)

/* Zero until initialised. */
extern uint64_t __orvel_cpu_feature_indicator_x;
/* Fills the word from cpuid and XGETBV; idempotent. */
void __orvel_cpu_features_init_x(void);

#ifdef __cplusplus
}
#endif

#endif /* VEKRA_CPU_FEATURES_H */
