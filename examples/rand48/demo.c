/* The 48-bit family: scalar and SIMD calls on one stream, each level this
 * processor runs, and what the dispatched names were bound to at load. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vekra_cpu_features.h>

void demo_level_base(void);
void demo_level_avx1(void);
void demo_level_avx2(void);
void demo_level_qrx(void);

/* Whether this processor has every feature of a level, by the feature query
 * libvekra's load-time dispatch reads (libvekra_cpu). */
static int has_level(uint64_t level) {
  __orvel_cpu_features_init_x();
  return (__orvel_cpu_feature_indicator_x & level) == level;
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
  srand48(0);
  printf("srand48(0), then one stream:\n");
  demo_level_base();
  printf("  lrand48()                        %ld\n", lrand48());
  if (has_level(VEKRA_CPU_LEVEL_AVX)) demo_level_avx1();
  if (has_level(VEKRA_CPU_LEVEL_AVX2)) demo_level_avx2();
  if (has_level(VEKRA_CPU_LEVEL_AVX512)) demo_level_qrx();
  printf("bindings made at load:\n");
  binding("_simd_drand48_pd64x4");
  binding("_simd_drand48_pd64x8");
  return 0;
}
