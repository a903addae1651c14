/* The header's fill functions of one set, compiled as strict C once per set:
   fill against the stream of single calls, and the failure cases. Only plain
   data leaves this unit. */
#include <string.h>

#include <vekra.h>

#include "set_name.h"

#define FACE(what) CAT(CAT(face_, what), CAT(_, VEKRA_SET_ID))

enum { T_UINT, T_ULONG, T_INT, T_FLOAT, T_DOUBLE };

static FN(engine) make_engine(int kind, uint64_t seed) {
  switch (kind) {
    case VEKRA_ENGINE_RAND0: return FN(new_rand0_engine)((uint32_t)seed);
    case VEKRA_ENGINE_RAND: return FN(new_rand_engine)((uint32_t)seed);
    case VEKRA_ENGINE_MCG31M1: return FN(new_mcg31m1_engine)((uint32_t)seed);
    case VEKRA_ENGINE_MCG59: return FN(new_mcg59_engine)(seed);
    default: return FN(new_mt19937_engine)((uint32_t)seed);
  }
}

static FN(distribution) make_distribution(int type, int normal) {
  if (type == T_INT) return FN(new_uniform_distribution_int)(-5, 1000);
  if (type == T_FLOAT) return normal ? FN(new_normal_distribution_float)(1.0f, 2.0f)
                                     : FN(new_uniform_distribution_float)(-1.0f, 3.0f);
  return normal ? FN(new_normal_distribution_double)(1.0, 2.0) : FN(new_uniform_distribution_double)(0.0, 1.0);
}

/* One value by the scalar call, as a 64-bit pattern. */
static uint64_t next(int type, FN(engine) e, FN(distribution) d) {
  float f;
  double x;
  uint32_t b32;
  uint64_t b64;
  switch (type) {
    case T_UINT: return FN(generate_uint)(e);
    case T_ULONG: return FN(generate_ulong)(e);
    case T_INT: return (uint64_t)(int64_t)FN(generate_int)(e, d);
    case T_FLOAT:
      f = FN(generate_float)(e, d);
      memcpy(&b32, &f, 4);
      return b32;
    default:
      x = FN(generate_double)(e, d);
      memcpy(&b64, &x, 8);
      return b64;
  }
}

static int32_t fill(int type, FN(engine) e, FN(distribution) d, void* out, size_t n) {
  switch (type) {
    case T_UINT: return FN(fill_uint)(e, (uint32_t*)out, n);
    case T_ULONG: return FN(fill_ulong)(e, (uint64_t*)out, n);
    case T_INT: return FN(fill_int)(e, d, (int32_t*)out, n);
    case T_FLOAT: return FN(fill_float)(e, d, (float*)out, n);
    default: return FN(fill_double)(e, d, (double*)out, n);
  }
}

static uint64_t element(int type, const unsigned char* out, size_t i) {
  uint32_t v32;
  uint64_t v64;
  if (type == T_ULONG || type == T_DOUBLE) {
    memcpy(&v64, out + 8 * i, 8);
    return v64;
  }
  memcpy(&v32, out + 4 * i, 4);
  return type == T_INT ? (uint64_t)(int64_t)(int32_t)v32 : v32;
}

/* fill of n values (written one element past a 64-byte boundary, so that
   no vector store is aligned) and one scalar value after it, against n + 1 scalar calls on an
   equal engine. got and want receive n + 1 values as 64-bit patterns; the
   status word must stay at 7 throughout. Returns fill's result, or 1 when
   the status word moved. */
int32_t FACE(fill)(int type, int kind, int normal, size_t n, uint64_t* got, uint64_t* want) {
  static uint64_t buf_words[1100 + 8 + 1];
  unsigned char* const buf = (unsigned char*)buf_words + (64 - ((uintptr_t)buf_words & 63)) % 64;
  FN(engine) e = make_engine(kind, 20270103u);
  FN(engine) r = make_engine(kind, 20270103u);
  FN(distribution) d = type >= T_INT ? make_distribution(type, normal) : 0;
  const size_t off = type == T_ULONG || type == T_DOUBLE ? 8 : 4;
  int32_t code;
  size_t i;
  if (n > 1100) return 2;
  FN(set_status)(7);
  code = fill(type, e, d, buf + off, n);
  for (i = 0; i < n; ++i) got[i] = element(type, buf + off, i);
  got[n] = next(type, e, d);
  for (i = 0; i <= n; ++i) want[i] = next(type, r, d);
  if (FN(get_status)() != 7) code = 1;
  FN(set_status)(0);
  FN(delete_engine)(e);
  FN(delete_engine)(r);
  if (d) FN(delete_distribution)(d);
  return code;
}

/* Failure cases of fill, for n values: the code returned, the status word
   after it (cleared before), whether out is all zero, and whether the
   engine (when there is one) still delivers its first value. */
enum {
  F_NULL_ENGINE_UINT,
  F_UINT_FROM_MCG59,
  F_ULONG_FROM_RAND0,
  F_INT_FROM_NORMAL,
  F_NULL_BOTH_FLOAT,
  F_NULL_DISTRIBUTION_DOUBLE,
  F_NULL_ENGINE_NOTHING_ASKED,
  F_COUNT
};

int32_t FACE(fill_failure)(int c, size_t n, int32_t* status, int* zeros, int* unmoved) {
  static uint64_t out[1100];
  FN(engine) e = 0;
  FN(engine) ref = 0;
  FN(distribution) d = 0;
  int32_t code = 0;
  size_t i;
  int type = T_UINT;
  if (n > 1100) return 2;
  for (i = 0; i < n; ++i) out[i] = ~(uint64_t)0;
  switch (c) {
    case F_UINT_FROM_MCG59: e = make_engine(VEKRA_ENGINE_MCG59, 99); type = T_ULONG; break;
    case F_ULONG_FROM_RAND0: e = make_engine(VEKRA_ENGINE_RAND0, 99); break;
    case F_INT_FROM_NORMAL:
      e = make_engine(VEKRA_ENGINE_MCG31M1, 99);
      d = FN(new_normal_distribution_double)(0.0, 1.0);
      break;
    case F_NULL_DISTRIBUTION_DOUBLE: e = make_engine(VEKRA_ENGINE_MT19937, 99); break;
    default: break;
  }
  if (e) ref = FN(copy_engine)(e);
  FN(set_status)(0);
  switch (c) {
    case F_NULL_ENGINE_UINT: code = FN(fill_uint)(0, (uint32_t*)out, n); break;
    case F_UINT_FROM_MCG59: code = FN(fill_uint)(e, (uint32_t*)out, n); break;
    case F_ULONG_FROM_RAND0: code = FN(fill_ulong)(e, out, n); break;
    case F_INT_FROM_NORMAL: code = FN(fill_int)(e, d, (int32_t*)out, n); break;
    case F_NULL_BOTH_FLOAT: code = FN(fill_float)(0, 0, (float*)out, n); break;
    case F_NULL_DISTRIBUTION_DOUBLE: code = FN(fill_double)(e, 0, (double*)out, n); break;
    default: code = FN(fill_uint)(0, (uint32_t*)out, 0); break;
  }
  *status = FN(get_status)();
  *zeros = 1;
  {
    const size_t bytes = c == F_ULONG_FROM_RAND0 || c == F_NULL_DISTRIBUTION_DOUBLE ? 8 * n
                         : c == F_NULL_ENGINE_NOTHING_ASKED                         ? 0
                                                                                    : 4 * n;
    const unsigned char* p = (const unsigned char*)out;
    for (i = 0; i < bytes; ++i) *zeros = *zeros && p[i] == 0;
  }
  *unmoved = 1;
  if (e) {
    const int t = type == T_ULONG ? T_ULONG : T_UINT;
    *unmoved = next(t, e, 0) == next(t, ref, 0);
  }
  FN(set_status)(0);
  if (e) FN(delete_engine)(e);
  if (ref) FN(delete_engine)(ref);
  if (d) FN(delete_distribution)(d);
  return code;
}

const char* FACE(status_name)(int32_t code) { return vekra_status_name(code); }
const char* FACE(status_text)(int32_t code) { return vekra_status_text(code); }
int FACE(loaded_version)(int* major, int* minor) { return vekra_loaded_version(major, minor); }
