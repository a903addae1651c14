/* One processor level's part of the demo: prints the next values of the
 * shared sequence through that level's SIMD forms. Compiled once per level
 * (VEKRA_R48_LEVEL), each copy with that level's instructions. */
#include <stdio.h>
#include <string.h>

#include <vekra.h>

#if VEKRA_R48_LEVEL == 0
void demo_level_base(void) {
  __m128i v = _simd_lrand48_si64x2();
  long long l[2];
  memcpy(l, &v, sizeof l);
  printf("  _simd_lrand48_si64x2()           %lld %lld\n", l[0], l[1]);
  __m128d d = _simd_mask_drand48_pd64x2(_mm_castsi128_pd(_mm_set_epi64x(-1, 0)));
  double x[2];
  memcpy(x, &d, sizeof x);
  printf("  _simd_mask_drand48_pd64x2(0b10)  %.17g %.17g\n", x[0], x[1]);
}
#elif VEKRA_R48_LEVEL == 1
void demo_level_avx1(void) {
  __m256d d = _simd_drand48_pd64x4();
  double x[4];
  memcpy(x, &d, sizeof x);
  printf("  _simd_drand48_pd64x4()           %.6f %.6f %.6f %.6f\n", x[0], x[1], x[2], x[3]);
}
#elif VEKRA_R48_LEVEL == 2
void demo_level_avx2(void) {
  __m256i v = _simd_mrand48_si64x4();
  long long l[4];
  memcpy(l, &v, sizeof l);
  printf("  _simd_mrand48_si64x4()           %lld %lld %lld %lld\n", l[0], l[1], l[2], l[3]);
}
#elif VEKRA_R48_LEVEL == 3
void demo_level_qrx(void) {
  unsigned short state[3] = {0x330E, 0, 0};
  __m512i v = _simd_nrand48_si64x8(state);
  long long l[8];
  memcpy(l, &v, sizeof l);
  printf("  _simd_nrand48_si64x8(state)      %lld %lld %lld ... %lld\n", l[0], l[1], l[2], l[7]);
}
#endif
