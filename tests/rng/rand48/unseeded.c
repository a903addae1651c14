/* The first call before any seeding. "l": lrand48 returns 0 and leaves the
 * value 0xB; "d": drand48 returns 11 * 2^-48. Exit status 0 on success. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  if (strcmp(argv[1], "l") == 0) {
    const long v = lrand48();
    unsigned short zero[3] = {0, 0, 0};
    const unsigned short* x = seed48(zero);
    printf("lrand48() = %ld, value = %#x %#x %#x\n", v, x[0], x[1], x[2]);
    return !(v == 0 && x[0] == 0xB && x[1] == 0 && x[2] == 0);
  }
  const double d = drand48();
  printf("drand48() = %a\n", d);
  return d != 0x1.6p-45; /* 11 * 2^-48 */
}
