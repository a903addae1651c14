/* vekra_stream KIND: writes the raw output of one generator to standard
 * output as 32-bit words, until the reader closes the pipe. For dieharder's
 * raw input (-g 200).
 *
 * KIND: rand0, rand, mcg31m1 (31-bit values, packed bit by bit into words,
 * since left-aligned 31-bit words would fail every test on their constant
 * low bit), mcg59 (the top 32 of its 59 bits), mt19937 (its 32-bit words),
 * drand48 (mrand48: bits 16..47 of the 48-bit value). The sse2 set is used.
 *
 * normal-float, normal-double: standard normal values from mt19937, each
 * mapped back to a uniform by the normal distribution function (computed in
 * double) and written as U * 2^32. normal-float-exact-u: the float value
 * nearest to the double kernel's z, whose u is exact, mapped back the same
 * way: the float results without the float u's grid of 2^-24. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vekra.h>

static unsigned long long bits;
static int nbits;
static unsigned buf[4096];
static int fill;

static void emit(unsigned w) {
  buf[fill++] = w;
  if (fill == 4096) {
    if (fwrite(buf, sizeof buf, 1, stdout) != 1) exit(0);
    fill = 0;
  }
}

static void emit31(unsigned x) {
  bits |= (unsigned long long)x << nbits;
  nbits += 31;
  if (nbits >= 32) {
    emit((unsigned)bits);
    bits >>= 32;
    nbits -= 32;
  }
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr,
            "usage: vekra_stream rand0|rand|mcg31m1|mcg59|mt19937|drand48|normal-float|normal-double|"
            "normal-float-exact-u\n");
    return 2;
  }
  const char* k = argv[1];
  const unsigned seed = 20261224;
  if (strcmp(k, "drand48") == 0) {
    srand48(seed);
    for (;;) emit((unsigned)mrand48());
  }
  const int nfloat = strcmp(k, "normal-float") == 0, ndouble = strcmp(k, "normal-double") == 0;
  const int exact = strcmp(k, "normal-float-exact-u") == 0, normal = nfloat || ndouble || exact;
  vekra_sse2_engine e = normal                       ? vekra_sse2_new_mt19937_engine(seed)
                        : strcmp(k, "rand0") == 0     ? vekra_sse2_new_rand0_engine(seed)
                        : strcmp(k, "rand") == 0    ? vekra_sse2_new_rand_engine(seed)
                        : strcmp(k, "mcg31m1") == 0 ? vekra_sse2_new_mcg31m1_engine(seed)
                        : strcmp(k, "mcg59") == 0   ? vekra_sse2_new_mcg59_engine(seed)
                        : strcmp(k, "mt19937") == 0 ? vekra_sse2_new_mt19937_engine(seed)
                                                    : NULL;
  if (!e) {
    fprintf(stderr, "vekra_stream: cannot make engine '%s' (status %d)\n", k, vekra_sse2_get_status());
    return 1;
  }
  if (normal) {
    const int dbl = !nfloat;
    vekra_sse2_distribution d =
        dbl ? vekra_sse2_new_normal_distribution_double(0.0, 1.0) : vekra_sse2_new_normal_distribution_float(0.0f, 1.0f);
    for (;;) {
      double z[32];
      if (dbl) {
        vekra_sse2_double32_t r = vekra_sse2_generate32_double(e, d);
        memcpy(z, &r, sizeof z);
        if (exact)
          for (int i = 0; i < 32; ++i) z[i] = (float)z[i];
      } else {
        vekra_sse2_float32_t r = vekra_sse2_generate32_float(e, d);
        float f[32];
        memcpy(f, &r, sizeof f);
        for (int i = 0; i < 32; ++i) z[i] = f[i];
      }
      for (int i = 0; i < 32; ++i) {
        const double u = 0.5 * erfc(-z[i] / sqrt(2.0));
        emit(u >= 1 ? 0xFFFFFFFFu : (unsigned)(u * 4294967296.0));
      }
    }
  }
  if (strcmp(k, "mcg59") == 0) {
    for (;;) {
      vekra_sse2_ulong32_t r = vekra_sse2_generate32_ulong(e);
      unsigned long long v[32];
      memcpy(v, &r, sizeof v);
      for (int i = 0; i < 32; ++i) emit((unsigned)(v[i] >> 27));
    }
  }
  const int packed = strcmp(k, "mt19937") != 0;
  for (;;) {
    vekra_sse2_uint32_t r = vekra_sse2_generate32_uint(e);
    unsigned v[32];
    memcpy(v, &r, sizeof v);
    for (int i = 0; i < 32; ++i) packed ? emit31(v[i]) : emit(v[i]);
  }
}
