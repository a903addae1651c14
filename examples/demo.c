/* The libvekra demo: values of each variant set this CPU supports. */
#include <stdio.h>

void demo_sse2(void);
void demo_lumoavx2(void);
void demo_lumoavx512(void);

int main(void) {
  __builtin_cpu_init();
  demo_sse2();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi2"))
    demo_lumoavx2();
  else
    printf("lumoavx2    skipped: this CPU lacks AVX2, FMA or BMI2\n");
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl"))
    demo_lumoavx512();
  else
    printf("lumoavx512  skipped: this CPU lacks AVX-512 F, DQ, BW or VL\n");
  return 0;
}
