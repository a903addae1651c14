// vloadn / vstoren and the half-precision loads and stores.

#define VLOAD_AS(T, AS) \
  T##2 OVL vload2(size_t o, const AS T* p) { p += o * 2; return (T##2)(p[0], p[1]); } \
  T##3 OVL vload3(size_t o, const AS T* p) { p += o * 3; return (T##3)(p[0], p[1], p[2]); } \
  T##4 OVL vload4(size_t o, const AS T* p) { p += o * 4; return (T##4)(p[0], p[1], p[2], p[3]); } \
  T##8 OVL vload8(size_t o, const AS T* p) { return (T##8)(vload4(o * 2, p), vload4(o * 2 + 1, p)); } \
  T##16 OVL vload16(size_t o, const AS T* p) { return (T##16)(vload8(o * 2, p), vload8(o * 2 + 1, p)); }
#define VSTORE_AS(T, AS) \
  void OVL vstore2(T##2 v, size_t o, AS T* p) { p += o * 2; p[0] = v.s0; p[1] = v.s1; } \
  void OVL vstore3(T##3 v, size_t o, AS T* p) { p += o * 3; p[0] = v.s0; p[1] = v.s1; p[2] = v.s2; } \
  void OVL vstore4(T##4 v, size_t o, AS T* p) { p += o * 4; p[0] = v.s0; p[1] = v.s1; p[2] = v.s2; p[3] = v.s3; } \
  void OVL vstore8(T##8 v, size_t o, AS T* p) { vstore4(v.lo, o * 2, p); vstore4(v.hi, o * 2 + 1, p); } \
  void OVL vstore16(T##16 v, size_t o, AS T* p) { vstore8(v.lo, o * 2, p); vstore8(v.hi, o * 2 + 1, p); }
#define VLS(T) VLOAD_AS(T, __global) VLOAD_AS(T, __local) VLOAD_AS(T, __constant) VLOAD_AS(T, __private) \
  VSTORE_AS(T, __global) VSTORE_AS(T, __local) VSTORE_AS(T, __private)
VLS(char) VLS(uchar) VLS(short) VLS(ushort) VLS(int) VLS(uint) VLS(long) VLS(ulong) VLS(float) VLS(double)

// ---- half ----

static float half_bits_to_float(ushort h) {
  uint sign = (uint)(h & 0x8000) << 16, e = (h >> 10) & 31, m = h & 1023;
  float v;
  if (e == 0) v = (float)m * 0x1p-24f;
  else if (e == 31) v = m ? as_float(0x7fc00000u | (m << 13)) : INFINITY;
  else v = as_float(((e + 112) << 23) | (m << 13));
  return as_float(as_uint(v) | sign);
}

// mode: 0 to nearest even, 1 towards zero, 2 towards +inf, 3 towards -inf.
static ushort double_to_half_bits(double x, int mode) {
  ushort sign = signbit(x) ? 0x8000 : 0;
  double a = fabs(x);
  if (a != a) return sign | 0x7e00;
  const ushort inf = sign | 0x7c00, max = sign | 0x7bff;
  const bool up = (mode == 2 && !sign) || (mode == 3 && sign);  // away from zero
  const bool toward_zero = mode == 1 || (mode == 2 && sign) || (mode == 3 && !sign);
  if (a == INFINITY) return inf;
  int e = a == 0.0 ? -15 : ilogb(a);
  double q;
  if (e < -14) {
    q = a * 0x1p24;
    e = -15;
  } else {
    q = ldexp(a, 10 - e);
  }
  double r = mode == 0 ? rint(q) : toward_zero ? trunc(q) : up ? ceil(q) : trunc(q);
  if (e == -15) return sign | (ushort)r;  // 1024 becomes the smallest normal
  if (r >= 2048.0) {
    r = 1024.0;
    ++e;
  }
  if (e > 15) return mode == 0 || up ? inf : max;
  return sign | (ushort)(((e + 15) << 10) | ((uint)r - 1024));
}

#define HALF_LOAD_AS(AS) \
  float OVL vload_half(size_t o, const AS half* p) { return half_bits_to_float(((const AS ushort*)p)[o]); } \
  float2 OVL vload_half2(size_t o, const AS half* p) { return (float2)(vload_half(o * 2, p), vload_half(o * 2 + 1, p)); } \
  float3 OVL vload_half3(size_t o, const AS half* p) { return (float3)(vload_half(o * 3, p), vload_half(o * 3 + 1, p), vload_half(o * 3 + 2, p)); } \
  float4 OVL vload_half4(size_t o, const AS half* p) { return (float4)(vload_half2(o * 2, p), vload_half2(o * 2 + 1, p)); } \
  float8 OVL vload_half8(size_t o, const AS half* p) { return (float8)(vload_half4(o * 2, p), vload_half4(o * 2 + 1, p)); } \
  float16 OVL vload_half16(size_t o, const AS half* p) { return (float16)(vload_half8(o * 2, p), vload_half8(o * 2 + 1, p)); } \
  float2 OVL vloada_half2(size_t o, const AS half* p) { return vload_half2(o, p); } \
  float3 OVL vloada_half3(size_t o, const AS half* p) { return (float3)(vload_half(o * 4, p), vload_half(o * 4 + 1, p), vload_half(o * 4 + 2, p)); } \
  float4 OVL vloada_half4(size_t o, const AS half* p) { return vload_half4(o, p); } \
  float8 OVL vloada_half8(size_t o, const AS half* p) { return vload_half8(o, p); } \
  float16 OVL vloada_half16(size_t o, const AS half* p) { return vload_half16(o, p); }
HALF_LOAD_AS(__global) HALF_LOAD_AS(__local) HALF_LOAD_AS(__constant) HALF_LOAD_AS(__private)

#define HALF_STORE_R(T, AS, R, MODE) \
  void OVL vstore_half##R(T v, size_t o, AS half* p) { ((AS ushort*)p)[o] = double_to_half_bits((double)v, MODE); } \
  void OVL vstore_half2##R(T##2 v, size_t o, AS half* p) { vstore_half##R(v.s0, o * 2, p); vstore_half##R(v.s1, o * 2 + 1, p); } \
  void OVL vstore_half3##R(T##3 v, size_t o, AS half* p) { vstore_half##R(v.s0, o * 3, p); vstore_half##R(v.s1, o * 3 + 1, p); vstore_half##R(v.s2, o * 3 + 2, p); } \
  void OVL vstore_half4##R(T##4 v, size_t o, AS half* p) { vstore_half2##R(v.lo, o * 2, p); vstore_half2##R(v.hi, o * 2 + 1, p); } \
  void OVL vstore_half8##R(T##8 v, size_t o, AS half* p) { vstore_half4##R(v.lo, o * 2, p); vstore_half4##R(v.hi, o * 2 + 1, p); } \
  void OVL vstore_half16##R(T##16 v, size_t o, AS half* p) { vstore_half8##R(v.lo, o * 2, p); vstore_half8##R(v.hi, o * 2 + 1, p); } \
  void OVL vstorea_half2##R(T##2 v, size_t o, AS half* p) { vstore_half2##R(v, o, p); } \
  void OVL vstorea_half3##R(T##3 v, size_t o, AS half* p) { vstore_half##R(v.s0, o * 4, p); vstore_half##R(v.s1, o * 4 + 1, p); vstore_half##R(v.s2, o * 4 + 2, p); } \
  void OVL vstorea_half4##R(T##4 v, size_t o, AS half* p) { vstore_half4##R(v, o, p); } \
  void OVL vstorea_half8##R(T##8 v, size_t o, AS half* p) { vstore_half8##R(v, o, p); } \
  void OVL vstorea_half16##R(T##16 v, size_t o, AS half* p) { vstore_half16##R(v, o, p); }
#define HALF_STORE(T, AS) HALF_STORE_R(T, AS, , 0) HALF_STORE_R(T, AS, _rte, 0) HALF_STORE_R(T, AS, _rtz, 1) \
  HALF_STORE_R(T, AS, _rtp, 2) HALF_STORE_R(T, AS, _rtn, 3)
HALF_STORE(float, __global) HALF_STORE(float, __local) HALF_STORE(float, __private)
HALF_STORE(double, __global) HALF_STORE(double, __local) HALF_STORE(double, __private)

// prefetch is a hint; host memory needs none.
#define PREFETCH(T) \
  void OVL prefetch(const __global T* p, size_t n) {} void OVL prefetch(const __global T##2* p, size_t n) {} \
  void OVL prefetch(const __global T##3* p, size_t n) {} void OVL prefetch(const __global T##4* p, size_t n) {} \
  void OVL prefetch(const __global T##8* p, size_t n) {} void OVL prefetch(const __global T##16* p, size_t n) {}
PREFETCH(char) PREFETCH(uchar) PREFETCH(short) PREFETCH(ushort) PREFETCH(int) PREFETCH(uint)
PREFETCH(long) PREFETCH(ulong) PREFETCH(float) PREFETCH(double)
