// convert_<type>[n][_sat][_rte|_rtz|_rtp|_rtn] for every pair of types.
// Integer destinations: plain conversions wrap (and round towards zero from
// floating point), _sat clamps to the range (NaN gives 0). Floating
// destinations round as asked: the directed modes correct the nearest value
// by one step, after an exact comparison with the source.

#define INT_LIMITS_char CHAR_MIN, CHAR_MAX
#define INT_LIMITS_uchar 0, UCHAR_MAX
#define INT_LIMITS_short SHRT_MIN, SHRT_MAX
#define INT_LIMITS_ushort 0, USHRT_MAX
#define INT_LIMITS_int INT_MIN, INT_MAX
#define INT_LIMITS_uint 0, UINT_MAX
#define INT_LIMITS_long LONG_MIN, LONG_MAX
#define INT_LIMITS_ulong 0, ULONG_MAX
#define IS_SIGNED_char 1
#define IS_SIGNED_uchar 0
#define IS_SIGNED_short 1
#define IS_SIGNED_ushort 0
#define IS_SIGNED_int 1
#define IS_SIGNED_uint 0
#define IS_SIGNED_long 1
#define IS_SIGNED_ulong 0

#define CLAMP_INT(D, S, x, LO, HI) \
  (IS_SIGNED_##S && (long)(x) < 0 ? ((long)(x) < (long)(LO) ? (D)(LO) : (D)(x)) \
                                  : ((ulong)(x) > (ulong)(HI) ? (D)(HI) : (D)(x)))
#define CLAMP_INT_(D, S, x, L) CLAMP_INT(D, S, x, L)

// Integer from integer.
#define CONV_II(D, S) \
  CONV_II_R(D, S, ) CONV_II_R(D, S, _rte) CONV_II_R(D, S, _rtz) CONV_II_R(D, S, _rtp) CONV_II_R(D, S, _rtn)
#define CONV_II_R(D, S, R) \
  D OVL convert_##D##R(S x) { return (D)x; } \
  D OVL convert_##D##_sat##R(S x) { return CLAMP_INT_1(D, S, x, INT_LIMITS_##D); } \
  CONV_V(D, S, R) CONV_V(D, S, _sat##R)
#define CLAMP_INT_1(D, S, x, ...) CLAMP_INT_2(D, S, x, __VA_ARGS__)
#define CLAMP_INT_2(D, S, x, LO, HI) CLAMP_INT(D, S, x, LO, HI)

// Integer from floating point: round, then convert.
#define CONV_IF(D, S) \
  CONV_IF_R(D, S, , trunc) CONV_IF_R(D, S, _rte, rint) CONV_IF_R(D, S, _rtz, trunc) \
  CONV_IF_R(D, S, _rtp, ceil) CONV_IF_R(D, S, _rtn, floor)
#define CONV_IF_R(D, S, R, ROUND) \
  D OVL convert_##D##R(S x) { return (D)ROUND(x); } \
  D OVL convert_##D##_sat##R(S x) { return SAT_FROM_FP(D, S, ROUND(x), INT_LIMITS_##D); } \
  CONV_V(D, S, R) CONV_V(D, S, _sat##R)
#define SAT_FROM_FP(D, S, r, ...) SAT_FROM_FP_2(D, S, r, __VA_ARGS__)
#define SAT_FROM_FP_2(D, S, r, LO, HI) sat_fp_##D##_##S(r)
#define SAT_FP_HELPER(D, S) SAT_FP_HELPER_1(D, S, INT_LIMITS_##D)
#define SAT_FP_HELPER_1(D, S, ...) SAT_FP_HELPER_2(D, S, __VA_ARGS__)
#define SAT_FP_HELPER_2(D, S, LO, HI) \
  static D sat_fp_##D##_##S(S r) { \
    if (r != r) return 0; \
    if (r >= (S)HI) return HI; \
    if (r <= (S)LO) return LO; \
    return (D)r; \
  }

// Floating point from anything: the default conversion rounds to nearest;
// the directed modes step to the neighbour when the nearest value lies on
// the wrong side (compared exactly in double, or in the source type).
#define CONV_FX(D, S) \
  D OVL convert_##D(S x) { return (D)x; } \
  D OVL convert_##D##_rte(S x) { return (D)x; } \
  D OVL convert_##D##_rtz(S x) { D r = (D)x; return fp_cmp_##D##_##S(r, x) > 0 && r > 0 ? fp_down_##D(r) : fp_cmp_##D##_##S(r, x) < 0 && r < 0 ? fp_up_##D(r) : r; } \
  D OVL convert_##D##_rtp(S x) { D r = (D)x; return fp_cmp_##D##_##S(r, x) < 0 ? fp_up_##D(r) : r; } \
  D OVL convert_##D##_rtn(S x) { D r = (D)x; return fp_cmp_##D##_##S(r, x) > 0 ? fp_down_##D(r) : r; } \
  CONV_V(D, S, ) CONV_V(D, S, _rte) CONV_V(D, S, _rtz) CONV_V(D, S, _rtp) CONV_V(D, S, _rtn)
static float fp_up_float(float r) { return nextafter(r, INFINITY); }
static float fp_down_float(float r) { return nextafter(r, -INFINITY); }
static double fp_up_double(double r) { return nextafter(r, (double)INFINITY); }
static double fp_down_double(double r) { return nextafter(r, -(double)INFINITY); }
// Sign of (r - x), exact: r is a rounded value of x.
#define FP_CMP_VIA_DOUBLE(D, S) \
  static int fp_cmp_##D##_##S(D r, S x) { double a = (double)r, b = (double)x; return a > b ? 1 : a < b ? -1 : 0; }
#define FP_CMP_VIA_SOURCE(D, S) \
  static int fp_cmp_##D##_##S(D r, S x) { \
    if (r >= (D)0x1p63 || r < -(D)0x1p63) return (r > 0) ? 1 : -1; \
    S a = (S)r; return a > x ? 1 : a < x ? -1 : 0; }
#define FP_CMP_UNSIGNED64(D, S) \
  static int fp_cmp_##D##_##S(D r, S x) { \
    if (r >= (D)0x1p64) return 1; \
    S a = (S)r; return a > x ? 1 : a < x ? -1 : 0; }
FP_CMP_VIA_DOUBLE(float, char) FP_CMP_VIA_DOUBLE(float, uchar) FP_CMP_VIA_DOUBLE(float, short)
FP_CMP_VIA_DOUBLE(float, ushort) FP_CMP_VIA_DOUBLE(float, int) FP_CMP_VIA_DOUBLE(float, uint)
FP_CMP_VIA_SOURCE(float, long) FP_CMP_UNSIGNED64(float, ulong)
FP_CMP_VIA_DOUBLE(float, float) FP_CMP_VIA_DOUBLE(float, double)
FP_CMP_VIA_DOUBLE(double, char) FP_CMP_VIA_DOUBLE(double, uchar) FP_CMP_VIA_DOUBLE(double, short)
FP_CMP_VIA_DOUBLE(double, ushort) FP_CMP_VIA_DOUBLE(double, int) FP_CMP_VIA_DOUBLE(double, uint)
FP_CMP_VIA_SOURCE(double, long) FP_CMP_UNSIGNED64(double, ulong)
FP_CMP_VIA_DOUBLE(double, float) FP_CMP_VIA_DOUBLE(double, double)

#define CONV_V(D, S, SUF) \
  D##2 OVL convert_##D##2##SUF(S##2 x) { return (D##2)(convert_##D##SUF(x.s0), convert_##D##SUF(x.s1)); } \
  D##3 OVL convert_##D##3##SUF(S##3 x) { return (D##3)(convert_##D##SUF(x.s0), convert_##D##SUF(x.s1), convert_##D##SUF(x.s2)); } \
  D##4 OVL convert_##D##4##SUF(S##4 x) { return (D##4)(convert_##D##2##SUF(x.lo), convert_##D##2##SUF(x.hi)); } \
  D##8 OVL convert_##D##8##SUF(S##8 x) { return (D##8)(convert_##D##4##SUF(x.lo), convert_##D##4##SUF(x.hi)); } \
  D##16 OVL convert_##D##16##SUF(S##16 x) { return (D##16)(convert_##D##8##SUF(x.lo), convert_##D##8##SUF(x.hi)); }

#define FROM_ALL_INT(M, D) M(D, char) M(D, uchar) M(D, short) M(D, ushort) M(D, int) M(D, uint) M(D, long) M(D, ulong)
#define TO_INT(D) FROM_ALL_INT(CONV_II, D) SAT_FP_HELPER(D, float) SAT_FP_HELPER(D, double) CONV_IF(D, float) CONV_IF(D, double)
TO_INT(char) TO_INT(uchar) TO_INT(short) TO_INT(ushort) TO_INT(int) TO_INT(uint) TO_INT(long) TO_INT(ulong)
FROM_ALL_INT(CONV_FX, float) CONV_FX(float, float) CONV_FX(float, double)
FROM_ALL_INT(CONV_FX, double) CONV_FX(double, float) CONV_FX(double, double)
