// Math built-ins the C library does not give within the OpenCL bounds or with
// the OpenCL special values: our own, built on exact double arithmetic
// (products split with fma, which is exact on every instruction set, as the
// instruction or the C library's function). The float forms go through the
// double ones, whose few-ulp error vanishes in the float rounding.
// Contraction stays off so that no a*b+c here depends on the instruction set.
#pragma OPENCL FP_CONTRACT OFF

// ---- sinpi, cospi, tanpi ----
// x is reduced exactly to k/2 + f with |f| <= 1/4, pi*f is formed as hi + lo
// (about 2^-104 relative) and the C library's sin, cos or tan of hi is
// corrected to first order in lo.

#define PI_HI 0x1.921fb54442d18p+1
#define PI_LO 0x1.1a62633145c07p-53

static double pi_times(double f, double* lo) {
  double h = PI_HI * f;
  double l = fma(PI_HI, f, -h) + PI_LO * f;
  double s = h + l;
  *lo = l - (s - h);
  return s;
}
static double sin_pi_small(double f) {
  double l, h = pi_times(f, &l);
  return __builtin_sin(h) + __builtin_cos(h) * l;
}
static double cos_pi_small(double f) {
  double l, h = pi_times(f, &l);
  return __builtin_cos(h) - __builtin_sin(h) * l;
}
static double tan_pi_small(double f) {
  double l, h = pi_times(f, &l);
  double t = __builtin_tan(h);
  return t + (1.0 + t * t) * l;
}

double OVL sinpi(double x) {
  double a = fabs(x);
  if (!(a < INFINITY)) return x - x;
  if (a >= 0x1p52) return copysign(0.0, x);  // an integer
  double k = rint(a + a), f = a - 0.5 * k;
  int q = (int)((long)k & 3);
  if (f == 0.0 && !(q & 1)) return copysign(0.0, x);
  double r = (q & 1) ? cos_pi_small(f) : sin_pi_small(f);
  if (q & 2) r = -r;
  return x < 0.0 ? -r : r;
}
double OVL cospi(double x) {
  double a = fabs(x);
  if (!(a < INFINITY)) return x - x;
  if (a >= 0x1p53) return 1.0;                              // even
  if (a >= 0x1p52) return ((long)a & 1) ? -1.0 : 1.0;
  double k = rint(a + a), f = a - 0.5 * k;
  int q = (int)((long)k & 3);
  if (f == 0.0 && (q & 1)) return 0.0;                      // zeros are +0
  double r = (q & 1) ? sin_pi_small(f) : cos_pi_small(f);
  return (q == 1 || q == 2) ? -r : r;
}
// tanpi(n) is a zero with the sign of x for even n, of -x for odd n; near
// n + 1/2 it is 1 / tan(pi (1/2 - |f|)), so that the pole comes out exact.
double OVL tanpi(double x) {
  double a = fabs(x), s = x < 0.0 ? -1.0 : 1.0;
  if (!(a < INFINITY)) return x - x;
  if (a >= 0x1p53) return copysign(0.0, x);
  double n = rint(a), f = a - n;
  if (f == 0.0) return copysign(0.0, ((long)n & 1) ? -x : x);
  if (f < 0.0) s = -s, f = -f;
  if (f > 0.25) return s / tan_pi_small(0.5 - f);
  return s * tan_pi_small(f);
}
float OVL sinpi(float x) { return (float)sinpi((double)x); }
float OVL cospi(float x) { return (float)cospi((double)x); }
float OVL tanpi(float x) { return (float)tanpi((double)x); }

// ---- cbrt ----
// The C library's cube root of the mantissa (scaled to [0.5, 4)), then one
// Newton step whose residual y^3 - m is computed exactly.
double OVL cbrt(double x) {
  if (x == 0.0 || !(fabs(x) < INFINITY)) return x + x;
  int e;
  double m = __builtin_frexp(fabs(x), &e);
  int k = (e >= 0 ? e : e - 2) / 3;
  m = __builtin_ldexp(m, e - 3 * k);
  double y = __builtin_cbrt(m);
  double y2 = y * y, y2l = fma(y, y, -y2);
  double y3 = y2 * y, y3l = fma(y2, y, -y3) + y2l * y;
  double d = (y3 - m) + y3l;  // y3 - m is exact: the two are within a few ulp
  y -= d / (3.0 * y2);
  return copysign(__builtin_ldexp(y, k), x);
}
float OVL cbrt(float x) { return (float)cbrt((double)x); }

// ---- rootn ----
// pow(|x|, 1/n) is off by |ln x| / n times the rounding of 1/n (up to 70
// ulp); one Newton step on y^n = |x|, with both sides scaled by 2^(e n) so
// that y^n stays in range, brings it within 1.5 ulp. For |n| > 1000 the
// first value is within 2 ulp already.
double OVL rootn(double x, int n) {
  if (n == 0 || x != x || (x < 0.0 && !(n & 1))) return NAN;
  if (x == 0.0) return n > 0 ? ((n & 1) ? x : 0.0) : ((n & 1) ? copysign((double)INFINITY, x) : (double)INFINITY);
  double a = fabs(x), y;
  if (a == INFINITY) {
    y = n > 0 ? INFINITY : 0.0;
  } else if (n == 1) {
    y = a;
  } else if (n == -1) {
    y = 1.0 / a;
  } else {
    y = __builtin_pow(a, 1.0 / n);
    if (n >= -1000 && n <= 1000) {
      int ea, ey;
      double ma = __builtin_frexp(a, &ea), my = __builtin_frexp(y, &ey);
      double p = __builtin_pow(my, (double)n);           // (y / 2^ey)^n
      double q = __builtin_ldexp(ma, ea - ey * n);       // |x| / 2^(ey n)
      y += y * ((q - p) / p / n);
    }
  }
  return x < 0.0 ? -y : y;
}
float OVL rootn(float x, int n) { return (float)rootn((double)x, n); }

// ---- powr, ilogb, fract ----
// powr is pow for x >= 0 except where pow(1, y) and pow(x, 0) give 1.
#define POWR(T)                                                        \
  T OVL powr(T x, T y) {                                               \
    if (x < (T)0 || x != x || y != y) return x < (T)0 ? (T)NAN : x + y; \
    if (x == (T)1) return fabs(y) == (T)INFINITY ? (T)NAN : (T)1;      \
    if (y == (T)0) return x == (T)0 || x == (T)INFINITY ? (T)NAN : (T)1; \
    return pow(fabs(x), y);                                            \
  }
POWR(float) POWR(double)
int OVL ilogb(float x) { return x != x ? FP_ILOGBNAN : x == 0.0f ? FP_ILOGB0 : __builtin_ilogbf(x); }
int OVL ilogb(double x) { return x != x ? FP_ILOGBNAN : x == 0.0 ? FP_ILOGB0 : __builtin_ilogb(x); }
// fract(NaN) is NaN in both results (fmin would drop it); zeros and
// infinities give a zero with the sign of x.
#define FRACT(T, BELOW_ONE)                                                 \
  T OVL fract(T x, T* ip) {                                                 \
    T f = floor(x);                                                         \
    *ip = f;                                                                \
    if (x != x) return x;                                                   \
    if (x == (T)0 || fabs(x) == (T)INFINITY) return copysign((T)0, x);      \
    return fmin(x - f, BELOW_ONE);                                          \
  }
FRACT(float, 0x1.fffffep-1f) FRACT(double, 0x1.fffffffffffffp-1)

// ---- remquo ----
// The remainder of |x| / |y| by long division of the integer significands,
// 11 quotient bits a step, keeping the low bits of the quotient; then the
// rounding to nearest (ties to even) of the quotient. The float form is the
// double one: both results are exact.
double OVL remquo(double x, double y, int* quo) {
  *quo = 0;
  if (x != x || y != y || fabs(x) == INFINITY || y == 0.0) return NAN;
  if (fabs(y) == INFINITY || x == 0.0) return x;
  double ax = fabs(x), ay = fabs(y);
  ulong bx = as_ulong(ax), by = as_ulong(ay);
  int ex = (int)(bx >> 52), ey = (int)(by >> 52);
  ulong mx = bx & 0xfffffffffffffUL, my = by & 0xfffffffffffffUL;
  if (ex) mx |= 0x10000000000000UL; else ex = 1;
  if (ey) my |= 0x10000000000000UL; else ey = 1;
  uint q = 0;
  double r = ax;
  if (ex >= ey) {
    ulong m = mx % my;
    q = (uint)(mx / my);
    for (int d = ex - ey; d > 0;) {
      int s = d < 11 ? d : 11;
      m <<= s;
      q = (q << s) + (uint)(m / my);
      m %= my;
      d -= s;
    }
    r = __builtin_ldexp((double)m, ey - 1075);  // exact: m < 2^53
  }
  double t = 2.0 * r;
  if (t > ay || (t == ay && (q & 1))) r -= ay, ++q;
  int n = (int)(q & 0x7f);
  *quo = (x < 0.0) != (y < 0.0) ? -n : n;
  return x < 0.0 ? -r : r;
}
float OVL remquo(float x, float y, int* quo) { return (float)remquo((double)x, (double)y, quo); }

#pragma OPENCL FP_CONTRACT ON
