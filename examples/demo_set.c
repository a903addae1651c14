/* Prints a few values of one variant set. Compiled once per set, with
 * VEKRA_SET naming it (sse2, lumoavx2 or lumoavx512). */
#include <stdio.h>
#include <string.h>

#include <vekra.h>

#define SET VEKRA_SET
#define CAT_(a, b) a##b
#define CAT(a, b) CAT_(a, b)
#define FN(op) CAT(CAT(vekra_, SET), CAT(_, op))
#define STR_(x) #x
#define STR(x) STR_(x)

void CAT(demo_, SET)(void) {
  FN(engine) e = FN(new_mcg31m1_engine)(12345);
  if (!e) {
    printf("%-10s  engine failed, status %d\n", STR(SET), FN(get_status)());
    return;
  }
  uint32_t v[8];
  CAT(CAT(vekra_, SET), _uint8_t) r = FN(generate8_uint)(e);
  memcpy(v, &r, sizeof v);
  printf("%-10s  mcg31m1(12345):", STR(SET));
  for (int i = 0; i < 8; ++i) printf(" %u", v[i]);
  printf("\n");
  FN(distribution) d = FN(new_uniform_distribution_int)(1, 7);
  if (d) {
    int32_t dice[8];
    CAT(CAT(vekra_, SET), _int8_t) ri = FN(generate8_int)(e, d);
    memcpy(dice, &ri, sizeof dice);
    printf("%-10s  dice [1, 7):    ", STR(SET));
    for (int i = 0; i < 8; ++i) printf(" %d", dice[i]);
    printf("\n");
    FN(delete_distribution)(d);
  }
  FN(delete_engine)(e);
}
