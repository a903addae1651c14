#include <stdio.h>
#include <vekra.h>

int main(void) {
  vekra_sse2_engine e = vekra_sse2_new_mcg31m1_engine(12345);
  unsigned a = vekra_sse2_generate_uint(e);
  unsigned b = vekra_sse2_generate_uint(e);
  vekra_sse2_delete_engine(e);
  printf("%u %u\n", a, b);
  return vekra_sse2_get_status() != VEKRA_STATUS_OK;
}
