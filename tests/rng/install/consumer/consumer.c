#include <stdio.h>
#include <vekra.h>

int main(void) {
  int major, minor;
  uint32_t v[2];
  vekra_sse2_engine e = vekra_sse2_new_mcg31m1_engine(12345);
  if (vekra_sse2_fill_uint(e, v, 2) != VEKRA_STATUS_OK) return 1;
  vekra_sse2_delete_engine(e);
  /* The installed library carries its version. */
  if (!vekra_loaded_version(&major, &minor) || major != VEKRA_VERSION_MAJOR || minor != VEKRA_VERSION_MINOR) {
    printf("loaded version %d.%d, header %d.%d\n", major, minor, VEKRA_VERSION_MAJOR, VEKRA_VERSION_MINOR);
    return 1;
  }
  printf("%u %u\n", (unsigned)v[0], (unsigned)v[1]);
  return vekra_sse2_get_status() != VEKRA_STATUS_OK;
}
