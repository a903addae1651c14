/* Prints what vekra_loaded_version() finds: "1 MAJOR.MINOR", or "0". */
#include <stdio.h>

#include <vekra.h>

int main(void) {
  int major, minor;
  if (!vekra_loaded_version(&major, &minor)) {
    puts("0");
    return 0;
  }
  printf("1 %d.%d\n", major, minor);
  return 0;
}
