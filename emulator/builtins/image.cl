// Image built-ins: read_image{f,i,ui} with and without a sampler,
// write_image{f,i,ui} and the get_image_* queries. An image argument is a
// pointer to its descriptor (image_desc.h), a sampler its CLK_* bits; the
// runtime replaces the hooks declared below (exec/image_hooks.cpp).
//
// Texel (x, y, z) lies at x * element + y * row pitch + z * slice pitch; a
// 1D array keeps its layer in z, a 2D array too. Sampling follows OpenCL
// 1.2: addressing (none, clamp to edge, clamp, repeat, mirrored repeat) per
// coordinate, nearest or linear filtering, the layer of an array
// clamp(rint(c), 0, layers - 1). Coordinates outside the image with
// CLK_ADDRESS_CLAMP give the border colour; so do those the rules leave
// undefined (addressing none, an unsampled read), and a write there does
// nothing: nothing outside the image's storage is ever touched. The
// checking mode reports writes and unsampled reads outside the image.
#include "image_desc.h"

// Coordinates are scaled and offset in separate roundings, as the rules
// write them: a fused multiply-add would move a texel's weight off an
// exact 0 (c * n landing on a texel's centre).
#pragma OPENCL FP_CONTRACT OFF

// ---- Hooks ----

#define EMU_DESC_HOOKS(T, N) \
  const emu_image* __emu_desc_##N##_ro(read_only T); \
  const emu_image* __emu_desc_##N##_wo(write_only T);
EMU_DESC_HOOKS(image1d_t, 1d)
EMU_DESC_HOOKS(image1d_buffer_t, 1db)
EMU_DESC_HOOKS(image1d_array_t, 1da)
EMU_DESC_HOOKS(image2d_t, 2d)
EMU_DESC_HOOKS(image2d_array_t, 2da)
EMU_DESC_HOOKS(image3d_t, 3d)
uint __emu_sampler_bits(sampler_t s);
void __emu_image_outside(const emu_image* d, int x, int y, int z, int write);

// ---- Texels ----

static __global uchar* emu_texel(const emu_image* d, int x, int y, int z) {
  return d->data + (long)z * d->slice_pitch + (long)y * d->row_pitch + (long)x * d->element_size;
}

// Whether (x, y, z) lies in the image (z: slice or layer).
static bool emu_inside(const emu_image* d, int x, int y, int z) {
  return (uint)x < (uint)d->width && (uint)y < (uint)d->height && (uint)z < (uint)(d->depth * d->array_size);
}

static int emu_channels(int order) {
  switch (order) {
    case CLK_RG: case CLK_RA: return 2;
    case CLK_RGB: return 3;
    case CLK_RGBA: case CLK_BGRA: case CLK_ARGB: return 4;
    default: return 1;
  }
}

static bool emu_has_alpha(int order) {
  return order == CLK_A || order == CLK_RA || order == CLK_RGBA || order == CLK_BGRA || order == CLK_ARGB ||
         order == CLK_INTENSITY;
}

// Channels in memory order to (r, g, b, a), missing ones 0 and alpha `one`.
#define EMU_SWIZZLE(T, v, order, one)                         \
  switch (order) {                                            \
    case CLK_R: return (T)(v.x, 0, 0, one);                   \
    case CLK_A: return (T)(0, 0, 0, v.x);                     \
    case CLK_RG: return (T)(v.x, v.y, 0, one);                \
    case CLK_RA: return (T)(v.x, 0, 0, v.y);                  \
    case CLK_RGB: return (T)(v.x, v.y, v.z, one);             \
    case CLK_BGRA: return (T)(v.z, v.y, v.x, v.w);            \
    case CLK_ARGB: return (T)(v.y, v.z, v.w, v.x);            \
    case CLK_INTENSITY: return (T)(v.x, v.x, v.x, v.x);       \
    case CLK_LUMINANCE: return (T)(v.x, v.x, v.x, one);       \
    default: return v;                                        \
  }
// (r, g, b, a) to memory order (the first emu_channels(order) lanes).
#define EMU_UNSWIZZLE(T, c, order)                          \
  switch (order) {                                          \
    case CLK_A: return (T)(c.w, 0, 0, 0);                   \
    case CLK_RA: return (T)(c.x, c.w, 0, 0);                \
    case CLK_BGRA: return (T)(c.z, c.y, c.x, c.w);          \
    case CLK_ARGB: return (T)(c.w, c.x, c.y, c.z);          \
    default: return c;                                      \
  }

static float4 emu_border_f(const emu_image* d) { return (float4)(0, 0, 0, emu_has_alpha(d->channel_order) ? 0 : 1); }
static int4 emu_border_i(const emu_image* d) { return (int4)(0, 0, 0, emu_has_alpha(d->channel_order) ? 0 : 1); }
static uint4 emu_border_u(const emu_image* d) { return (uint4)(0, 0, 0, emu_has_alpha(d->channel_order) ? 0 : 1); }

// c / d, rounded once to float: the product with 1 / d in double rounds to
// the same float as the division for every c of every normalised type (all
// checked), and costs a multiplication instead of a division.
static float emu_scaled(int c, double inverse) { return (float)((double)c * inverse); }

// Channel i of a texel as a float: normalised, half and float types.
static float emu_channel_f(const emu_image* d, __global uchar* p, int i) {
  switch (d->channel_type) {
    case CLK_UNORM_INT8: return emu_scaled(p[i], 1.0 / 255);
    case CLK_SNORM_INT8: return fmax(-1.0f, emu_scaled(((__global char*)p)[i], 1.0 / 127));
    case CLK_UNORM_INT16: return emu_scaled(((__global ushort*)p)[i], 1.0 / 65535);
    case CLK_SNORM_INT16: return fmax(-1.0f, emu_scaled(((__global short*)p)[i], 1.0 / 32767));
    case CLK_HALF_FLOAT: return vload_half(i, (__global half*)p);
    case CLK_FLOAT: return ((__global float*)p)[i];
    default: return 0.0f;
  }
}

static float4 emu_load_f(const emu_image* d, __global uchar* p) {
  float4 v;
  switch (d->channel_type) {
    case CLK_UNORM_SHORT_565: {
      const uint t = *(__global ushort*)p;
      v = (float4)(emu_scaled(t >> 11, 1.0 / 31), emu_scaled((t >> 5) & 63, 1.0 / 63), emu_scaled(t & 31, 1.0 / 31), 1.0f);
      break;
    }
    case CLK_UNORM_SHORT_555: {
      const uint t = *(__global ushort*)p;
      v = (float4)(emu_scaled((t >> 10) & 31, 1.0 / 31), emu_scaled((t >> 5) & 31, 1.0 / 31), emu_scaled(t & 31, 1.0 / 31),
                   1.0f);
      break;
    }
    case CLK_UNORM_INT_101010: {
      const uint t = *(__global uint*)p;
      v = (float4)(emu_scaled((t >> 20) & 1023, 1.0 / 1023), emu_scaled((t >> 10) & 1023, 1.0 / 1023),
                   emu_scaled(t & 1023, 1.0 / 1023), 1.0f);
      break;
    }
    default: {
      const int n = emu_channels(d->channel_order);
      v = (float4)(emu_channel_f(d, p, 0), n > 1 ? emu_channel_f(d, p, 1) : 0.0f,
                   n > 2 ? emu_channel_f(d, p, 2) : 0.0f, n > 3 ? emu_channel_f(d, p, 3) : 0.0f);
    }
  }
  EMU_SWIZZLE(float4, v, d->channel_order, 1.0f)
}

static int emu_channel_i(const emu_image* d, __global uchar* p, int i) {
  switch (d->channel_type) {
    case CLK_SIGNED_INT8: case CLK_UNSIGNED_INT8: return ((__global char*)p)[i];
    case CLK_SIGNED_INT16: case CLK_UNSIGNED_INT16: return ((__global short*)p)[i];
    case CLK_SIGNED_INT32: case CLK_UNSIGNED_INT32: return ((__global int*)p)[i];
    default: return 0;
  }
}

static uint emu_channel_u(const emu_image* d, __global uchar* p, int i) {
  switch (d->channel_type) {
    case CLK_SIGNED_INT8: case CLK_UNSIGNED_INT8: return p[i];
    case CLK_SIGNED_INT16: case CLK_UNSIGNED_INT16: return ((__global ushort*)p)[i];
    case CLK_SIGNED_INT32: case CLK_UNSIGNED_INT32: return ((__global uint*)p)[i];
    default: return 0;
  }
}

static int4 emu_load_i(const emu_image* d, __global uchar* p) {
  const int n = emu_channels(d->channel_order);
  const int4 v = (int4)(emu_channel_i(d, p, 0), n > 1 ? emu_channel_i(d, p, 1) : 0, n > 2 ? emu_channel_i(d, p, 2) : 0,
                        n > 3 ? emu_channel_i(d, p, 3) : 0);
  EMU_SWIZZLE(int4, v, d->channel_order, 1)
}

static uint4 emu_load_u(const emu_image* d, __global uchar* p) {
  const int n = emu_channels(d->channel_order);
  const uint4 v = (uint4)(emu_channel_u(d, p, 0), n > 1 ? emu_channel_u(d, p, 1) : 0u,
                          n > 2 ? emu_channel_u(d, p, 2) : 0u, n > 3 ? emu_channel_u(d, p, 3) : 0u);
  EMU_SWIZZLE(uint4, v, d->channel_order, 1u)
}

// ---- Writes ----

static float4 emu_memory_order_f(int order, float4 c) { EMU_UNSWIZZLE(float4, c, order) }
static int4 emu_memory_order_i(int order, int4 c) { EMU_UNSWIZZLE(int4, c, order) }
static uint4 emu_memory_order_u(int order, uint4 c) { EMU_UNSWIZZLE(uint4, c, order) }

static void emu_store_channel_f(const emu_image* d, __global uchar* p, int i, float c) {
  switch (d->channel_type) {
    case CLK_UNORM_INT8: p[i] = convert_uchar_sat_rte(c * 255.0f); break;
    case CLK_SNORM_INT8: ((__global char*)p)[i] = convert_char_sat_rte(c * 127.0f); break;
    case CLK_UNORM_INT16: ((__global ushort*)p)[i] = convert_ushort_sat_rte(c * 65535.0f); break;
    case CLK_SNORM_INT16: ((__global short*)p)[i] = convert_short_sat_rte(c * 32767.0f); break;
    case CLK_HALF_FLOAT: vstore_half_rte(c, i, (__global half*)p); break;
    case CLK_FLOAT: ((__global float*)p)[i] = c; break;
    default: break;
  }
}

static uint emu_unorm_bits(float c, float scale) { return min(convert_uint_sat_rte(c * scale), (uint)scale); }

static void emu_store_f(const emu_image* d, __global uchar* p, float4 color) {
  switch (d->channel_type) {
    case CLK_UNORM_SHORT_565:
      *(__global ushort*)p = (ushort)(emu_unorm_bits(color.x, 31.0f) << 11 | emu_unorm_bits(color.y, 63.0f) << 5 |
                                      emu_unorm_bits(color.z, 31.0f));
      return;
    case CLK_UNORM_SHORT_555:
      *(__global ushort*)p = (ushort)(emu_unorm_bits(color.x, 31.0f) << 10 | emu_unorm_bits(color.y, 31.0f) << 5 |
                                      emu_unorm_bits(color.z, 31.0f));
      return;
    case CLK_UNORM_INT_101010:
      *(__global uint*)p = emu_unorm_bits(color.x, 1023.0f) << 20 | emu_unorm_bits(color.y, 1023.0f) << 10 |
                           emu_unorm_bits(color.z, 1023.0f);
      return;
    default: break;
  }
  const int n = emu_channels(d->channel_order);
  const float4 c = emu_memory_order_f(d->channel_order, color);
  emu_store_channel_f(d, p, 0, c.x);
  if (n > 1) emu_store_channel_f(d, p, 1, c.y);
  if (n > 2) emu_store_channel_f(d, p, 2, c.z);
  if (n > 3) emu_store_channel_f(d, p, 3, c.w);
}

static void emu_store_channel_i(const emu_image* d, __global uchar* p, int i, int c) {
  switch (d->channel_type) {
    case CLK_SIGNED_INT8: ((__global char*)p)[i] = convert_char_sat(c); break;
    case CLK_SIGNED_INT16: ((__global short*)p)[i] = convert_short_sat(c); break;
    case CLK_SIGNED_INT32: ((__global int*)p)[i] = c; break;
    default: break;
  }
}

static void emu_store_channel_u(const emu_image* d, __global uchar* p, int i, uint c) {
  switch (d->channel_type) {
    case CLK_UNSIGNED_INT8: p[i] = convert_uchar_sat(c); break;
    case CLK_UNSIGNED_INT16: ((__global ushort*)p)[i] = convert_ushort_sat(c); break;
    case CLK_UNSIGNED_INT32: ((__global uint*)p)[i] = c; break;
    default: break;
  }
}

#define EMU_STORE_INT(S, T)                                                \
  static void emu_store_##S(const emu_image* d, __global uchar* p, T##4 color) { \
    const int n = emu_channels(d->channel_order);                         \
    const T##4 c = emu_memory_order_##S(d->channel_order, color);         \
    emu_store_channel_##S(d, p, 0, c.x);                                  \
    if (n > 1) emu_store_channel_##S(d, p, 1, c.y);                       \
    if (n > 2) emu_store_channel_##S(d, p, 2, c.z);                       \
    if (n > 3) emu_store_channel_##S(d, p, 3, c.w);                       \
  }
EMU_STORE_INT(i, int)
EMU_STORE_INT(u, uint)

// A write at (x, y, z): nothing outside the image.
#define EMU_WRITE(S, T)                                                           \
  static void emu_write_##S(const emu_image* d, int x, int y, int z, T##4 color) {      \
    if (!emu_inside(d, x, y, z)) {                                                \
      __emu_image_outside(d, x, y, z, 1);                                         \
      return;                                                                     \
    }                                                                             \
    emu_store_##S(d, emu_texel(d, x, y, z), color);                               \
  }
EMU_WRITE(f, float)
EMU_WRITE(i, int)
EMU_WRITE(u, uint)

// ---- Reads ----

// The texel at (x, y, z), or the border colour outside the image.
#define EMU_FETCH(S, T)                                                        \
  static T##4 emu_fetch_##S(const emu_image* d, int x, int y, int z) {               \
    return emu_inside(d, x, y, z) ? emu_load_##S(d, emu_texel(d, x, y, z)) : emu_border_##S(d); \
  }
EMU_FETCH(f, float)
EMU_FETCH(i, int)
EMU_FETCH(u, uint)

// An unsampled read (or one with integer coordinates): outside the image
// the border colour, reported in checking mode.
#define EMU_READ(S, T)                                                        \
  static T##4 emu_read_##S(const emu_image* d, int x, int y, int z) {               \
    if (!emu_inside(d, x, y, z)) {                                            \
      __emu_image_outside(d, x, y, z, 0);                                     \
      return emu_border_##S(d);                                               \
    }                                                                         \
    return emu_load_##S(d, emu_texel(d, x, y, z));                            \
  }
EMU_READ(f, float)
EMU_READ(i, int)
EMU_READ(u, uint)

#define EMU_NORMALIZED(s) ((s) & 1u)
#define EMU_ADDRESS(s) ((s) & 14u)
#define EMU_LINEAR(s) (((s) & 0x30u) == 0x20u)

// Repeat and mirrored repeat need normalised coordinates; without them
// the rules leave the result undefined, and the coordinate is clamped to
// the edge.
static bool emu_clamps_to_edge(uint s) {
  const uint a = EMU_ADDRESS(s);
  return a == CLK_ADDRESS_CLAMP_TO_EDGE || (!EMU_NORMALIZED(s) && a >= CLK_ADDRESS_REPEAT);
}

static int emu_floor(float u) { return convert_int_sat_rtn(u); }

// The nearest texel of coordinate c in a dimension of n texels.
static int emu_nearest(float c, int n, uint s) {
  if (EMU_NORMALIZED(s)) {
    if (EMU_ADDRESS(s) == CLK_ADDRESS_REPEAT) {
      const int i = emu_floor((c - floor(c)) * n);
      return i > n - 1 ? i - n : i;
    }
    if (EMU_ADDRESS(s) == CLK_ADDRESS_MIRRORED_REPEAT) {
      const float m = fabs(c - 2.0f * rint(0.5f * c));
      return min(emu_floor(m * n), n - 1);
    }
    c *= n;
  }
  const int i = emu_floor(c);
  return emu_clamps_to_edge(s) ? clamp(i, 0, n - 1) : i;
}

// The two texels of linear filtering and the weight of the second.
static int emu_linear(float c, int n, uint s, int* i1, float* w) {
  int i0;
  if (EMU_NORMALIZED(s) && EMU_ADDRESS(s) == CLK_ADDRESS_REPEAT) {
    const float u = (c - floor(c)) * n - 0.5f;
    i0 = emu_floor(u);
    *i1 = i0 + 1;
    *w = u - floor(u);
    if (i0 < 0) i0 += n;
    if (*i1 > n - 1) *i1 -= n;
    return i0;
  }
  if (EMU_NORMALIZED(s) && EMU_ADDRESS(s) == CLK_ADDRESS_MIRRORED_REPEAT) {
    const float u = fabs(c - 2.0f * rint(0.5f * c)) * n - 0.5f;
    i0 = emu_floor(u);
    *i1 = min(i0 + 1, n - 1);
    *w = u - floor(u);
    return max(i0, 0);
  }
  const float u = (EMU_NORMALIZED(s) ? c * n : c) - 0.5f;
  i0 = emu_floor(u);
  *i1 = i0 + 1;
  *w = u - floor(u);
  if (emu_clamps_to_edge(s)) {
    i0 = clamp(i0, 0, n - 1);
    *i1 = clamp(*i1, 0, n - 1);
  }
  return i0;
}

// The layer of an array: clamp(rint(c), 0, layers - 1).
static int emu_layer(const emu_image* d, float c) { return clamp(convert_int_sat_rte(c), 0, d->array_size - 1); }

// A sampled read at (x, y, z) of `dims` filtered dimensions; `layer` is the
// array layer (z of the storage) when dims < 3.
static float4 emu_sample_f(const emu_image* d, uint s, float x, float y, float z, int dims, int layer) {
  if (!EMU_LINEAR(s)) {
    const int i = emu_nearest(x, d->width, s);
    const int j = dims > 1 ? emu_nearest(y, d->height, s) : 0;
    const int k = dims > 2 ? emu_nearest(z, d->depth, s) : layer;
    return emu_fetch_f(d, i, j, k);
  }
  int i1, j1 = 0, k1 = layer;
  float a, b = 0.0f, c = 0.0f;
  const int i0 = emu_linear(x, d->width, s, &i1, &a);
  const int j0 = dims > 1 ? emu_linear(y, d->height, s, &j1, &b) : 0;
  const int k0 = dims > 2 ? emu_linear(z, d->depth, s, &k1, &c) : layer;
  float4 t = (1 - a) * emu_fetch_f(d, i0, j0, k0) + a * emu_fetch_f(d, i1, j0, k0);
  if (dims > 1) {
    const float4 t1 = (1 - a) * emu_fetch_f(d, i0, j1, k0) + a * emu_fetch_f(d, i1, j1, k0);
    t = (1 - b) * t + b * t1;
  }
  if (dims > 2) {
    float4 u = (1 - a) * emu_fetch_f(d, i0, j0, k1) + a * emu_fetch_f(d, i1, j0, k1);
    const float4 u1 = (1 - a) * emu_fetch_f(d, i0, j1, k1) + a * emu_fetch_f(d, i1, j1, k1);
    u = (1 - b) * u + b * u1;
    t = (1 - c) * t + c * u;
  }
  return t;
}

// Integer formats have no linear filtering (the result is undefined): the
// nearest texel.
#define EMU_SAMPLE_INT(S, T)                                                                  \
  static T##4 emu_sample_##S(const emu_image* d, uint s, float x, float y, float z, int dims, int layer) { \
    const int i = emu_nearest(x, d->width, s);                                                \
    const int j = dims > 1 ? emu_nearest(y, d->height, s) : 0;                                \
    const int k = dims > 2 ? emu_nearest(z, d->depth, s) : layer;                             \
    return emu_fetch_##S(d, i, j, k);                                                         \
  }
EMU_SAMPLE_INT(i, int)
EMU_SAMPLE_INT(u, uint)

// Integer coordinates with a sampler (unnormalised, nearest): the
// addressing mode decides what lies outside.
static int emu_address_int(int i, int n, uint s) { return emu_clamps_to_edge(s) ? clamp(i, 0, n - 1) : i; }

// ---- The built-ins ----

#define OVL __attribute__((overloadable))

// Reads: sampler with float and int coordinates, no sampler.
#define EMU_READS(S, T, IMG, N, FC, IC, FX, FY, FZ, DIMS, FLAYER, IX, IY, IZ)                       \
  T##4 OVL read_image##S(read_only IMG img, sampler_t smp, FC c) {                                  \
    const emu_image* d = __emu_desc_##N##_ro(img);                                                  \
    return emu_sample_##S##_of(d, __emu_sampler_bits(smp), FX, FY, FZ, DIMS, FLAYER);               \
  }                                                                                                 \
  T##4 OVL read_image##S(read_only IMG img, sampler_t smp, IC c) {                                  \
    const emu_image* d = __emu_desc_##N##_ro(img);                                                  \
    const uint s = __emu_sampler_bits(smp);                                                         \
    return emu_fetch_##S(d, emu_address_int(IX, d->width, s), DIMS > 1 ? emu_address_int(IY, d->height, s) : 0, \
                         DIMS > 2 ? emu_address_int(IZ, d->depth, s) : IZ);                         \
  }                                                                                                 \
  T##4 OVL read_image##S(read_only IMG img, IC c) {                                                \
    const emu_image* d = __emu_desc_##N##_ro(img);                                                  \
    return emu_read_##S(d, IX, IY, IZ);                                                             \
  }

#define emu_sample_f_of emu_sample_f
#define emu_sample_i_of emu_sample_i
#define emu_sample_ui_of emu_sample_u
#define emu_fetch_ui emu_fetch_u
#define emu_read_ui emu_read_u
#define emu_write_ui emu_write_u

#define EMU_ALL_READS(IMG, N, FC, IC, FX, FY, FZ, DIMS, FLAYER, IX, IY, IZ) \
  EMU_READS(f, float, IMG, N, FC, IC, FX, FY, FZ, DIMS, FLAYER, IX, IY, IZ) \
  EMU_READS(i, int, IMG, N, FC, IC, FX, FY, FZ, DIMS, FLAYER, IX, IY, IZ)   \
  EMU_READS(ui, uint, IMG, N, FC, IC, FX, FY, FZ, DIMS, FLAYER, IX, IY, IZ)

EMU_ALL_READS(image1d_t, 1d, float, int, c, 0.0f, 0.0f, 1, 0, c, 0, 0)
EMU_ALL_READS(image1d_array_t, 1da, float2, int2, c.x, 0.0f, 0.0f, 1, emu_layer(d, c.y), c.x, 0,
              clamp(c.y, 0, d->array_size - 1))
EMU_ALL_READS(image2d_t, 2d, float2, int2, c.x, c.y, 0.0f, 2, 0, c.x, c.y, 0)
EMU_ALL_READS(image2d_array_t, 2da, float4, int4, c.x, c.y, 0.0f, 2, emu_layer(d, c.z), c.x, c.y,
              clamp(c.z, 0, d->array_size - 1))
EMU_ALL_READS(image3d_t, 3d, float4, int4, c.x, c.y, c.z, 3, 0, c.x, c.y, c.z)

// A 1D image from a buffer has unsampled reads only.
float4 OVL read_imagef(read_only image1d_buffer_t img, int c) { return emu_read_f(__emu_desc_1db_ro(img), c, 0, 0); }
int4 OVL read_imagei(read_only image1d_buffer_t img, int c) { return emu_read_i(__emu_desc_1db_ro(img), c, 0, 0); }
uint4 OVL read_imageui(read_only image1d_buffer_t img, int c) { return emu_read_u(__emu_desc_1db_ro(img), c, 0, 0); }

// Writes (3D images have none: cl_khr_3d_image_writes is not offered).
#define EMU_WRITES(IMG, N, IC, IX, IY, IZ)                                                                      \
  void OVL write_imagef(write_only IMG img, IC c, float4 v) { emu_write_f(__emu_desc_##N##_wo(img), IX, IY, IZ, v); } \
  void OVL write_imagei(write_only IMG img, IC c, int4 v) { emu_write_i(__emu_desc_##N##_wo(img), IX, IY, IZ, v); }   \
  void OVL write_imageui(write_only IMG img, IC c, uint4 v) { emu_write_u(__emu_desc_##N##_wo(img), IX, IY, IZ, v); }
EMU_WRITES(image1d_t, 1d, int, c, 0, 0)
EMU_WRITES(image1d_buffer_t, 1db, int, c, 0, 0)
EMU_WRITES(image1d_array_t, 1da, int2, c.x, 0, c.y)
EMU_WRITES(image2d_t, 2d, int2, c.x, c.y, 0)
EMU_WRITES(image2d_array_t, 2da, int4, c.x, c.y, c.z)

// Queries.
#define EMU_QUERIES_ACCESS(Q, IMG, N, A)                                                           \
  int OVL get_image_width(Q IMG img) { return __emu_desc_##N##_##A(img)->width; }                  \
  int OVL get_image_channel_data_type(Q IMG img) { return __emu_desc_##N##_##A(img)->channel_type; } \
  int OVL get_image_channel_order(Q IMG img) { return __emu_desc_##N##_##A(img)->channel_order; }
#define EMU_QUERIES(IMG, N) EMU_QUERIES_ACCESS(read_only, IMG, N, ro) EMU_QUERIES_ACCESS(write_only, IMG, N, wo)
EMU_QUERIES(image1d_t, 1d)
EMU_QUERIES(image1d_buffer_t, 1db)
EMU_QUERIES(image1d_array_t, 1da)
EMU_QUERIES(image2d_t, 2d)
EMU_QUERIES(image2d_array_t, 2da)
EMU_QUERIES(image3d_t, 3d)

#define EMU_HEIGHT_ACCESS(Q, IMG, N, A)                                                              \
  int OVL get_image_height(Q IMG img) { return __emu_desc_##N##_##A(img)->height; }
#define EMU_DIM2_ACCESS(Q, IMG, N, A)                                                                \
  int2 OVL get_image_dim(Q IMG img) {                                                                \
    const emu_image* d = __emu_desc_##N##_##A(img);                                                  \
    return (int2)(d->width, d->height);                                                              \
  }
#define EMU_ARRAY_ACCESS(Q, IMG, N, A)                                                               \
  size_t OVL get_image_array_size(Q IMG img) { return (size_t)__emu_desc_##N##_##A(img)->array_size; }
#define EMU_BOTH(M, IMG, N) M(read_only, IMG, N, ro) M(write_only, IMG, N, wo)
EMU_BOTH(EMU_HEIGHT_ACCESS, image2d_t, 2d)
EMU_BOTH(EMU_HEIGHT_ACCESS, image2d_array_t, 2da)
EMU_BOTH(EMU_HEIGHT_ACCESS, image3d_t, 3d)
EMU_BOTH(EMU_DIM2_ACCESS, image2d_t, 2d)
EMU_BOTH(EMU_DIM2_ACCESS, image2d_array_t, 2da)
EMU_BOTH(EMU_ARRAY_ACCESS, image1d_array_t, 1da)
EMU_BOTH(EMU_ARRAY_ACCESS, image2d_array_t, 2da)

#define EMU_3D_ACCESS(Q, A)                                                            \
  int OVL get_image_depth(Q image3d_t img) { return __emu_desc_3d_##A(img)->depth; } \
  int4 OVL get_image_dim(Q image3d_t img) {                                          \
    const emu_image* d = __emu_desc_3d_##A(img);                                     \
    return (int4)(d->width, d->height, d->depth, 0);                                 \
  }
EMU_3D_ACCESS(read_only, ro)
EMU_3D_ACCESS(write_only, wo)

#undef OVL
