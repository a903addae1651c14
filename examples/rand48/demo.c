/* The 48-bit family: scalar and SIMD calls on one stream, each level this
 * processor runs, and what the dispatched names were bound to at load. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

void demo_level_base(void);
void demo_level_avx1(void);
void demo_level_avx2(void);
void demo_level_qrx(void);

static int has_avx2(void) {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi2") &&
         __builtin_cpu_supports("lzcnt") && __builtin_cpu_supports("movbe") && __builtin_cpu_supports("f16c");
}
static int has_avx512(void) {
  return has_avx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
}

/* The exported entry a dispatched name is bound to, by address. */
static void binding(const char* name) {
  static const char* const suffixes[] = {".A", ".V", ".b"};
  void* bound = dlsym(RTLD_DEFAULT, name);
  char entry[64];
  for (int i = 0; i < 3; ++i) {
    snprintf(entry, sizeof entry, "%s%s", name, suffixes[i]);
    void* p = dlsym(RTLD_DEFAULT, entry);
    if (p && p == bound) {
      printf("  %-22s -> %s\n", name, entry);
      return;
    }
  }
  printf("  %-22s -> portable implementation (no AVX-512 level)\n", name);
}

int main(void) {
  __builtin_cpu_init();
  srand48(0);
  printf("srand48(0), then one stream:\n");
  demo_level_base();
  printf("  lrand48()                        %ld\n", lrand48());
  if (__builtin_cpu_supports("avx")) demo_level_avx1();
  if (has_avx2()) demo_level_avx2();
  if (has_avx512()) demo_level_qrx();
  printf("bindings made at load:\n");
  binding("_simd_drand48_pd64x4");
  binding("_simd_drand48_pd64x8");
  return 0;
}
