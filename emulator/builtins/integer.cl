// Integer functions, per scalar type, vector forms lane-wise. T is the
// type, U its unsigned twin, W a type twice as wide (none for 64 bits).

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
  T OVL mad_hi(T a, T b, T c) { return mul_hi(a, b) + c; } \
  V1(U, abs, T) V2(U, abs_diff, T, T) V2(T, hadd, T, T) V2(T, rhadd, T, T) V3(T, clamp, T, T, T) \
  V3SS(T, clamp, T, T, T) V2(T, max, T, T) V2S(T, max, T, T) V2(T, min, T, T) V2S(T, min, T, T) \
  V1(T, clz, T) V1(T, popcount, T) V2(T, rotate, T, T) V3(T, mad_hi, T, T, T) V2(T, mul_hi, T, T) \
  V2(T, add_sat, T, T) V2(T, sub_sat, T, T) V3(T, mad_sat, T, T, T)

// Types narrower than 64 bits: through the wide type.
#define INT_NARROW(T, U, W, TMIN, TMAX) \
  T OVL mul_hi(T a, T b) { return (T)(((W)a * (W)b) >> (sizeof(T) * 8)); } \
  T OVL add_sat(T a, T b) { W r = (W)a + (W)b; return (T)(r < (W)TMIN ? (W)TMIN : r > (W)TMAX ? (W)TMAX : r); } \
  T OVL sub_sat(T a, T b) { W r = (W)a - (W)b; return (T)(r < (W)TMIN ? (W)TMIN : r > (W)TMAX ? (W)TMAX : r); } \
  T OVL mad_sat(T a, T b, T c) { W r = (W)a * (W)b + (W)c; return (T)(r < (W)TMIN ? (W)TMIN : r > (W)TMAX ? (W)TMAX : r); } \
  INT_COMMON(T, U)

INT_NARROW(char, uchar, int, CHAR_MIN, CHAR_MAX)
INT_NARROW(uchar, uchar, int, 0, UCHAR_MAX)
INT_NARROW(short, ushort, int, SHRT_MIN, SHRT_MAX)
INT_NARROW(ushort, ushort, int, 0, USHRT_MAX)
INT_NARROW(int, uint, long, INT_MIN, INT_MAX)
INT_NARROW(uint, uint, long, 0, UINT_MAX)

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
INT_COMMON(long, ulong)
INT_COMMON(ulong, ulong)

// 24-bit multiplies: the operands' low 24 bits, sign-extended for int.
int OVL mul24(int a, int b) { return ((a << 8) >> 8) * ((b << 8) >> 8); }
uint OVL mul24(uint a, uint b) { return (a & 0xffffffu) * (b & 0xffffffu); }
int OVL mad24(int a, int b, int c) { return mul24(a, b) + c; }
uint OVL mad24(uint a, uint b, uint c) { return mul24(a, b) + c; }
V2(int, mul24, int, int) V2(uint, mul24, uint, uint) V3(int, mad24, int, int, int) V3(uint, mad24, uint, uint, uint)

short OVL upsample(char h, uchar l) { return (short)((ushort)(uchar)h << 8 | l); }
ushort OVL upsample(uchar h, uchar l) { return (ushort)((ushort)h << 8 | l); }
int OVL upsample(short h, ushort l) { return (int)((uint)(ushort)h << 16 | l); }
uint OVL upsample(ushort h, ushort l) { return (uint)h << 16 | l; }
long OVL upsample(int h, uint l) { return (long)((ulong)(uint)h << 32 | l); }
ulong OVL upsample(uint h, uint l) { return (ulong)h << 32 | l; }
V2(short, upsample, char, uchar) V2(ushort, upsample, uchar, uchar) V2(int, upsample, short, ushort)
V2(uint, upsample, ushort, ushort) V2(long, upsample, int, uint) V2(ulong, upsample, uint, uint)
