#include <stdio.h>
#include <vekra.h>

int main(void) {
  vekra_sse2_engine e = vekra_sse2_new_mcg31m1_engine(12345);
  vekra_sse2_uint4_t v = vekra_sse2_generate4_uint(e);      /* four values in one vector */
  unsigned first = vekra_sse2_generate_uint(e);             /* the fifth, as a scalar */
  printf("%u %u\n", (unsigned)_mm_cvtsi128_si32(v), first); /* 12345 ... */
  if (vekra_sse2_get_status() != VEKRA_STATUS_OK) return 1;
  vekra_sse2_delete_engine(e);
  return 0;
}
