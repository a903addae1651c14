// Integer functions, per scalar type. T is the type, U its unsigned twin,
// W a type twice as wide (none for 64 bits). Vector forms that can be
// written in vector operations are (INT_VECTORS, NARROW_VECTORS): built lane
// by lane from the scalar form, they would stay scalar code. The rest are
// lane-wise.

#define INT_COMMON(T, U) \
  U OVL abs(T x) { return x < 0 ? (U)(-(U)x) : (U)x; } \
  U OVL abs_diff(T x, T y) { return x > y ? (U)((U)x - (U)y) : (U)((U)y - (U)x); } \
  T OVL hadd(T x, T y) { return (x >> 1) + (y >> 1) + (x & y & 1); } \
  T OVL rhadd(T x, T y) { return (x >> 1) + (y >> 1) + ((x | y) & 1); } \
  T OVL clamp(T x, T lo, T hi) { return x < lo ? lo : x > hi ? hi : x; } \
  T OVL max(T x, T y) { return x > y ? x : y; } \
  T OVL min(T x, T y) { return x < y ? x : y; } \
  T OVL clz(T x) { U v = (U)x; return v == 0 ? (T)(sizeof(T) * 8) : (T)(__builtin_clzl((ulong)v) - (64 - sizeof(T) * 8)); } \
  T OVL popcount(T x) { return (T)__builtin_popcountl((ulong)(U)x); } \
  T OVL rotate(T x, T n) { const uint b = sizeof(T) * 8; uint s = (uint)((U)n % b); U v = (U)x; return (T)(s ? (U)(v << s) | (U)(v >> (b - s)) : v); } \
  V1(T, clz, T) V1(T, popcount, T) \
  INT_VECTORS(T, U, 2) INT_VECTORS(T, U, 3) INT_VECTORS(T, U, 4) INT_VECTORS(T, U, 8) INT_VECTORS(T, U, 16)

// Vector conditions select per lane. Shift counts are taken modulo the
// lane's width, so rotate needs no test for a count of 0.
#define INT_VECTORS(T, U, N) \
  U##N OVL abs(T##N x) { U##N v = as_##U##N(x); return x < (T)0 ? -v : v; } \
  U##N OVL abs_diff(T##N x, T##N y) { U##N a = as_##U##N(x), b = as_##U##N(y); return x > y ? a - b : b - a; } \
  T##N OVL hadd(T##N x, T##N y) { return (x >> 1) + (y >> 1) + (x & y & (T)1); } \
  T##N OVL rhadd(T##N x, T##N y) { return (x >> 1) + (y >> 1) + ((x | y) & (T)1); } \
  T##N OVL clamp(T##N x, T##N lo, T##N hi) { return x < lo ? lo : x > hi ? hi : x; } \
  T##N OVL clamp(T##N x, T lo, T hi) { return clamp(x, (T##N)(lo), (T##N)(hi)); } \
  T##N OVL max(T##N x, T##N y) { return x > y ? x : y; } \
  T##N OVL max(T##N x, T y) { return max(x, (T##N)(y)); } \
  T##N OVL min(T##N x, T##N y) { return x < y ? x : y; } \
  T##N OVL min(T##N x, T y) { return min(x, (T##N)(y)); } \
  T##N OVL rotate(T##N x, T##N n) { \
    U##N v = as_##U##N(x), s = as_##U##N(n); \
    return as_##T##N((v << s) | (v >> ((U)(sizeof(T) * 8) - s))); \
  }

// Through the wide type, lane by lane in vector operations.
#define NARROW_VECTORS(T, W, MW, TMIN, TMAX, N) \
  T##N OVL mul_hi(T##N a, T##N b) { \
    return __builtin_convertvector((__builtin_convertvector(a, W##N) * __builtin_convertvector(b, W##N)) >> (W)(sizeof(T) * 8), T##N); \
  } \
  T##N OVL mad_hi(T##N a, T##N b, T##N c) { return mul_hi(a, b) + c; } \
  T##N OVL add_sat(T##N a, T##N b) { return SATURATE(T, W, TMIN, TMAX, N, __builtin_convertvector(a, W##N) + __builtin_convertvector(b, W##N)); } \
  T##N OVL sub_sat(T##N a, T##N b) { return SATURATE(T, W, TMIN, TMAX, N, __builtin_convertvector(a, W##N) - __builtin_convertvector(b, W##N)); } \
  T##N OVL mad_sat(T##N a, T##N b, T##N c) { \
    return SATURATE(T, MW, TMIN, TMAX, N, __builtin_convertvector(a, MW##N) * __builtin_convertvector(b, MW##N) + __builtin_convertvector(c, MW##N)); \
  }
#define SATURATE(T, W, TMIN, TMAX, N, wide) \
  ({ \
    const W##N r_ = (wide), lo_ = (W)TMIN, hi_ = (W)TMAX; \
    __builtin_convertvector(r_ < lo_ ? lo_ : r_ > hi_ ? hi_ : r_, T##N); \
  })

// Types narrower than 64 bits: through the wide type, W; mad_sat through
// MW, which holds every a * b + c without overflow (unsigned for ushort and
// uint, whose products overflow the signed wide type).
#define INT_NARROW(T, U, W, MW, TMIN, TMAX) \
  T OVL mul_hi(T a, T b) { return (T)(((W)a * (W)b) >> (sizeof(T) * 8)); } \
  T OVL mad_hi(T a, T b, T c) { return mul_hi(a, b) + c; } \
  T OVL add_sat(T a, T b) { W r = (W)a + (W)b; return (T)(r < (W)TMIN ? (W)TMIN : r > (W)TMAX ? (W)TMAX : r); } \
  T OVL sub_sat(T a, T b) { W r = (W)a - (W)b; return (T)(r < (W)TMIN ? (W)TMIN : r > (W)TMAX ? (W)TMAX : r); } \
  T OVL mad_sat(T a, T b, T c) { MW r = (MW)a * (MW)b + (MW)c; return (T)(r < (MW)TMIN ? (MW)TMIN : r > (MW)TMAX ? (MW)TMAX : r); } \
  INT_COMMON(T, U) \
  NARROW_VECTORS(T, W, MW, TMIN, TMAX, 2) NARROW_VECTORS(T, W, MW, TMIN, TMAX, 3) \
  NARROW_VECTORS(T, W, MW, TMIN, TMAX, 4) NARROW_VECTORS(T, W, MW, TMIN, TMAX, 8) \
  NARROW_VECTORS(T, W, MW, TMIN, TMAX, 16)

INT_NARROW(char, uchar, int, int, CHAR_MIN, CHAR_MAX)
INT_NARROW(uchar, uchar, int, int, 0, UCHAR_MAX)
INT_NARROW(short, ushort, int, int, SHRT_MIN, SHRT_MAX)
INT_NARROW(ushort, ushort, int, uint, 0, USHRT_MAX)
INT_NARROW(int, uint, long, long, INT_MIN, INT_MAX)
INT_NARROW(uint, uint, long, ulong, 0, UINT_MAX)

ulong OVL mul_hi(ulong a, ulong b) {
  ulong a0 = a & 0xffffffffu, a1 = a >> 32, b0 = b & 0xffffffffu, b1 = b >> 32;
  ulong p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  ulong mid = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
  return p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
}
long OVL mul_hi(long a, long b) {
  ulong h = mul_hi((ulong)a, (ulong)b);
  if (a < 0) h -= (ulong)b;
  if (b < 0) h -= (ulong)a;
  return (long)h;
}
long OVL add_sat(long a, long b) { long r; return __builtin_add_overflow(a, b, &r) ? (b > 0 ? LONG_MAX : LONG_MIN) : r; }
ulong OVL add_sat(ulong a, ulong b) { ulong r = a + b; return r < a ? ULONG_MAX : r; }
long OVL sub_sat(long a, long b) { long r; return __builtin_sub_overflow(a, b, &r) ? (b < 0 ? LONG_MAX : LONG_MIN) : r; }
ulong OVL sub_sat(ulong a, ulong b) { return a < b ? 0 : a - b; }
// a * b + c in 128 bits (hi:lo), then saturated.
long OVL mad_sat(long a, long b, long c) {
  ulong lo = (ulong)a * (ulong)b;
  long hi = mul_hi(a, b);
  ulong r = lo + (ulong)c;
  hi += (long)(r < lo) + (c < 0 ? -1 : 0);
  if (hi == ((long)r >> 63)) return (long)r;
  return hi < 0 ? LONG_MIN : LONG_MAX;
}
ulong OVL mad_sat(ulong a, ulong b, ulong c) {
  ulong lo = a * b, hi = mul_hi(a, b);
  ulong r = lo + c;
  hi += r < lo;
  return hi ? ULONG_MAX : r;
}
#define WIDE_LANEWISE(T) \
  T OVL mad_hi(T a, T b, T c) { return mul_hi(a, b) + c; } \
  V3(T, mad_hi, T, T, T) V2(T, mul_hi, T, T) V2(T, add_sat, T, T) V2(T, sub_sat, T, T) V3(T, mad_sat, T, T, T)
INT_COMMON(long, ulong)
INT_COMMON(ulong, ulong)
WIDE_LANEWISE(long)
WIDE_LANEWISE(ulong)

// 24-bit multiplies. OpenCL leaves the result undefined for operands
// outside the 24-bit range (sign-extended for int). The scalar forms take
// the operands' low 24 bits; the vector forms are a plain 32-bit multiply
// (wrapping), the fastest vector code, equal to the scalar forms for every
// operand in range.
#define LOW24_int(x) (((x) << 8) >> 8)
#define LOW24_uint(x) ((x) & 0xffffffu)
#define INT24(T, U) \
  T OVL mul24(T a, T b) { return LOW24_##T(a) * LOW24_##T(b); } \
  T OVL mad24(T a, T b, T c) { return LOW24_##T(a) * LOW24_##T(b) + c; } \
  INT24_N(T, U, 2) INT24_N(T, U, 3) INT24_N(T, U, 4) INT24_N(T, U, 8) INT24_N(T, U, 16)
#define INT24_N(T, U, N) \
  T##N OVL mul24(T##N a, T##N b) { return as_##T##N(as_##U##N(a) * as_##U##N(b)); } \
  T##N OVL mad24(T##N a, T##N b, T##N c) { return as_##T##N(as_##U##N(a) * as_##U##N(b) + as_##U##N(c)); }
INT24(int, uint)
INT24(uint, uint)

short OVL upsample(char h, uchar l) { return (short)((ushort)(uchar)h << 8 | l); }
ushort OVL upsample(uchar h, uchar l) { return (ushort)((ushort)h << 8 | l); }
int OVL upsample(short h, ushort l) { return (int)((uint)(ushort)h << 16 | l); }
uint OVL upsample(ushort h, ushort l) { return (uint)h << 16 | l; }
long OVL upsample(int h, uint l) { return (long)((ulong)(uint)h << 32 | l); }
ulong OVL upsample(uint h, uint l) { return (ulong)h << 32 | l; }
// h's bits above l's, in the unsigned wide type.
#define UPSAMPLE_N(R, UR, H, UH, L, N) \
  R##N OVL upsample(H##N h, L##N l) { \
    return as_##R##N(__builtin_convertvector(as_##UH##N(h), UR##N) << (UR)(sizeof(H) * 8) | __builtin_convertvector(l, UR##N)); \
  }
#define UPSAMPLE_VECTORS(R, UR, H, UH, L) \
  UPSAMPLE_N(R, UR, H, UH, L, 2) UPSAMPLE_N(R, UR, H, UH, L, 3) UPSAMPLE_N(R, UR, H, UH, L, 4) \
  UPSAMPLE_N(R, UR, H, UH, L, 8) UPSAMPLE_N(R, UR, H, UH, L, 16)
UPSAMPLE_VECTORS(short, ushort, char, uchar, uchar) UPSAMPLE_VECTORS(ushort, ushort, uchar, uchar, uchar)
UPSAMPLE_VECTORS(int, uint, short, ushort, ushort) UPSAMPLE_VECTORS(uint, uint, ushort, ushort, ushort)
UPSAMPLE_VECTORS(long, ulong, int, uint, uint) UPSAMPLE_VECTORS(ulong, ulong, uint, uint, uint)
