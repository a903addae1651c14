// Images and samplers: every image type and format class written and read
// back through the API and through kernels, against a host model of the
// conversion rules and of the addressing and filtering modes; the refusals.
#include "device_client.h"

#include <cmath>
#include <random>

namespace emu_test {
namespace {

using Images = Device;

// ---- The host model ----

struct Format {
  cl_channel_order order;
  cl_channel_type type;
};

int channels(cl_channel_order o) {
  switch (o) {
    case CL_RG: case CL_RA: return 2;
    case CL_RGBA: case CL_BGRA: case CL_ARGB: return 4;
    default: return 1;
  }
}

size_t channel_size(cl_channel_type t) {
  switch (t) {
    case CL_UNORM_INT8: case CL_SNORM_INT8: case CL_SIGNED_INT8: case CL_UNSIGNED_INT8: return 1;
    case CL_SIGNED_INT32: case CL_UNSIGNED_INT32: case CL_FLOAT: return 4;
    default: return 2;
  }
}

size_t element_size(Format f) {
  if (f.type == CL_UNORM_SHORT_565 || f.type == CL_UNORM_SHORT_555) return 2;
  if (f.type == CL_UNORM_INT_101010) return 4;
  return channel_size(f.type) * channels(f.order);
}

enum class Kind { normalised, signed_int, unsigned_int };
Kind kind_of(cl_channel_type t) {
  switch (t) {
    case CL_SIGNED_INT8: case CL_SIGNED_INT16: case CL_SIGNED_INT32: return Kind::signed_int;
    case CL_UNSIGNED_INT8: case CL_UNSIGNED_INT16: case CL_UNSIGNED_INT32: return Kind::unsigned_int;
    default: return Kind::normalised;
  }
}

float half_to_float(std::uint16_t h) {
  const int e = (h >> 10) & 31, m = h & 1023;
  const float v = e == 0 ? std::ldexp(float(m), -24) : e == 31 ? (m ? NAN : INFINITY) : std::ldexp(float(m | 1024), e - 25);
  return h & 0x8000 ? -v : v;
}

// Round to nearest even, as vstore_half_rte.
std::uint16_t float_to_half(float f) {
  if (std::isnan(f)) return 0x7e00;
  const int sign = std::signbit(f) ? 0x8000 : 0;
  const float a = std::fabs(f);
  if (a >= 65520.0f) return std::uint16_t(sign | 0x7c00);
  if (a < std::ldexp(1.0f, -14)) return std::uint16_t(sign | std::lrint(std::ldexp(a, 24)));  // subnormal
  int e = 0;
  std::frexp(a, &e);
  long m = std::lrint(std::ldexp(a, 11 - e));  // 11 significant bits
  int exponent = e - 1 + 15;
  if (m == 2048) m = 1024, ++exponent;
  return std::uint16_t(sign | exponent << 10 | (m - 1024));
}

template <typename T>
T at(const unsigned char* p, int i) {
  T v;
  std::memcpy(&v, p + i * sizeof(T), sizeof(T));
  return v;
}

// Which lane of (r, g, b, a) the i-th channel in memory is.
int lane(cl_channel_order o, int i) {
  switch (o) {
    case CL_A: return 3;
    case CL_RA: return i ? 3 : 0;
    case CL_BGRA: return i == 0 ? 2 : i == 2 ? 0 : i;
    case CL_ARGB: return i == 0 ? 3 : i - 1;
    default: return i;
  }
}

// A texel as read_image{f,i,ui} returns it, as four 32-bit words.
std::array<std::uint32_t, 4> decode(Format f, const unsigned char* p) {
  float v[4] = {0, 0, 0, 1};
  std::int32_t iv[4] = {0, 0, 0, 1};
  if (f.type == CL_UNORM_SHORT_565 || f.type == CL_UNORM_SHORT_555 || f.type == CL_UNORM_INT_101010) {
    const std::uint32_t t = f.type == CL_UNORM_INT_101010 ? at<std::uint32_t>(p, 0) : at<std::uint16_t>(p, 0);
    if (f.type == CL_UNORM_SHORT_565) v[0] = (t >> 11) / 31.0f, v[1] = ((t >> 5) & 63) / 63.0f, v[2] = (t & 31) / 31.0f;
    if (f.type == CL_UNORM_SHORT_555)
      v[0] = ((t >> 10) & 31) / 31.0f, v[1] = ((t >> 5) & 31) / 31.0f, v[2] = (t & 31) / 31.0f;
    if (f.type == CL_UNORM_INT_101010)
      v[0] = ((t >> 20) & 1023) / 1023.0f, v[1] = ((t >> 10) & 1023) / 1023.0f, v[2] = (t & 1023) / 1023.0f;
  } else {
    if (f.order == CL_A || f.order == CL_RA) v[3] = 0;
    for (int i = 0; i < channels(f.order); ++i) {
      float x = 0;
      std::int32_t n = 0;
      switch (f.type) {
        case CL_UNORM_INT8: x = p[i] / 255.0f; break;
        case CL_SNORM_INT8: x = std::fmax(-1.0f, at<std::int8_t>(p, i) / 127.0f); break;
        case CL_UNORM_INT16: x = at<std::uint16_t>(p, i) / 65535.0f; break;
        case CL_SNORM_INT16: x = std::fmax(-1.0f, at<std::int16_t>(p, i) / 32767.0f); break;
        case CL_HALF_FLOAT: x = half_to_float(at<std::uint16_t>(p, i)); break;
        case CL_FLOAT: x = at<float>(p, i); break;
        case CL_SIGNED_INT8: n = at<std::int8_t>(p, i); break;
        case CL_SIGNED_INT16: n = at<std::int16_t>(p, i); break;
        case CL_SIGNED_INT32: n = at<std::int32_t>(p, i); break;
        case CL_UNSIGNED_INT8: n = p[i]; break;
        case CL_UNSIGNED_INT16: n = at<std::uint16_t>(p, i); break;
        case CL_UNSIGNED_INT32: n = at<std::int32_t>(p, i); break;
        default: break;
      }
      v[lane(f.order, i)] = x;
      iv[lane(f.order, i)] = n;
    }
    if (f.order == CL_INTENSITY) v[1] = v[2] = v[3] = v[0];
    if (f.order == CL_LUMINANCE) v[1] = v[2] = v[0];
  }
  std::array<std::uint32_t, 4> out;
  if (kind_of(f.type) == Kind::normalised)
    std::memcpy(out.data(), v, 16);
  else
    std::memcpy(out.data(), iv, 16);
  return out;
}

// The bytes write_image{f,i,ui} stores for a colour of four 32-bit words.
std::vector<unsigned char> encode(Format f, const std::array<std::uint32_t, 4>& color) {
  float v[4];
  std::int32_t iv[4];
  std::memcpy(v, color.data(), 16);
  std::memcpy(iv, color.data(), 16);
  auto unorm = [](float x, float scale) {
    if (std::isnan(x)) return 0L;
    return std::lrint(std::fmin(std::fmax(x, 0.0f), 1.0f) * scale);  // rounding mode: to nearest even
  };
  // convert_T_sat_rte(x * scale): -1.5 gives the type's lowest value.
  auto snorm = [](float x, float scale) {
    if (std::isnan(x)) return 0L;
    return std::lrint(std::fmin(std::fmax(x * scale, -scale - 1), scale));
  };
  std::vector<unsigned char> out(element_size(f));
  auto put = [&](int i, auto value) { std::memcpy(out.data() + i * sizeof value, &value, sizeof value); };
  if (f.type == CL_UNORM_SHORT_565) {
    put(0, std::uint16_t(unorm(v[0], 31) << 11 | unorm(v[1], 63) << 5 | unorm(v[2], 31)));
    return out;
  }
  if (f.type == CL_UNORM_INT_101010) {
    put(0, std::uint32_t(unorm(v[0], 1023) << 20 | unorm(v[1], 1023) << 10 | unorm(v[2], 1023)));
    return out;
  }
  for (int i = 0; i < channels(f.order); ++i) {
    const int c = lane(f.order, i);
    const std::int64_t n = iv[c];
    const std::uint64_t u = color[c];
    switch (f.type) {
      case CL_UNORM_INT8: put(i, std::uint8_t(unorm(v[c], 255))); break;
      case CL_UNORM_INT16: put(i, std::uint16_t(unorm(v[c], 65535))); break;
      case CL_SNORM_INT8: put(i, std::int8_t(snorm(v[c], 127))); break;
      case CL_SNORM_INT16: put(i, std::int16_t(snorm(v[c], 32767))); break;
      case CL_FLOAT: put(i, v[c]); break;
      case CL_HALF_FLOAT: put(i, float_to_half(v[c])); break;
      case CL_SIGNED_INT8: put(i, std::int8_t(std::min<std::int64_t>(127, std::max<std::int64_t>(-128, n)))); break;
      case CL_SIGNED_INT16: put(i, std::int16_t(std::min<std::int64_t>(32767, std::max<std::int64_t>(-32768, n)))); break;
      case CL_SIGNED_INT32: put(i, std::int32_t(n)); break;
      case CL_UNSIGNED_INT8: put(i, std::uint8_t(std::min<std::uint64_t>(255, u))); break;
      case CL_UNSIGNED_INT16: put(i, std::uint16_t(std::min<std::uint64_t>(65535, u))); break;
      case CL_UNSIGNED_INT32: put(i, std::uint32_t(u)); break;
      default: break;
    }
  }
  return out;
}

// ---- Image types ----

struct Type {
  const char* name;
  cl_mem_object_type type;
  size_t w, h, d;          // width, height (rows), depth or layers
  const char* cl;          // the kernel's image type
  const char* coord;       // integer coordinate of texel (x, y, z)
  int dims;                // coordinates of the kernels: 1, 2 or 4
};

const Type kTypes[] = {
    {"1d", CL_MEM_OBJECT_IMAGE1D, 37, 1, 1, "image1d_t", "x", 1},
    {"1d_buffer", CL_MEM_OBJECT_IMAGE1D_BUFFER, 41, 1, 1, "image1d_buffer_t", "x", 1},
    {"1d_array", CL_MEM_OBJECT_IMAGE1D_ARRAY, 19, 1, 5, "image1d_array_t", "(int2)(x, z)", 2},
    {"2d", CL_MEM_OBJECT_IMAGE2D, 13, 7, 1, "image2d_t", "(int2)(x, y)", 2},
    {"2d_array", CL_MEM_OBJECT_IMAGE2D_ARRAY, 9, 5, 3, "image2d_array_t", "(int4)(x, y, z, 0)", 4},
    {"3d", CL_MEM_OBJECT_IMAGE3D, 7, 5, 4, "image3d_t", "(int4)(x, y, z, 0)", 4},
};

const Format kFormats[] = {
    {CL_RGBA, CL_UNORM_INT8},    {CL_BGRA, CL_UNORM_INT8},      {CL_ARGB, CL_SNORM_INT8},
    {CL_R, CL_SNORM_INT16},      {CL_RG, CL_UNORM_INT16},       {CL_RA, CL_HALF_FLOAT},
    {CL_RGBA, CL_FLOAT},         {CL_A, CL_UNORM_INT8},         {CL_INTENSITY, CL_FLOAT},
    {CL_LUMINANCE, CL_UNORM_INT16}, {CL_RGB, CL_UNORM_SHORT_565}, {CL_RGB, CL_UNORM_INT_101010},
    {CL_RGBA, CL_SIGNED_INT8},   {CL_RG, CL_SIGNED_INT16},      {CL_R, CL_SIGNED_INT32},
    {CL_RGBA, CL_UNSIGNED_INT16}, {CL_BGRA, CL_UNSIGNED_INT8},  {CL_RA, CL_UNSIGNED_INT32},
};

cl_image_desc describe(const Type& t, cl_mem buffer = nullptr) {
  cl_image_desc d{};
  d.image_type = t.type;
  d.image_width = t.w;
  d.image_height = t.type == CL_MEM_OBJECT_IMAGE2D || t.type == CL_MEM_OBJECT_IMAGE2D_ARRAY ||
                           t.type == CL_MEM_OBJECT_IMAGE3D
                       ? t.h
                       : 0;
  d.image_depth = t.type == CL_MEM_OBJECT_IMAGE3D ? t.d : 0;
  d.image_array_size = t.type == CL_MEM_OBJECT_IMAGE1D_ARRAY || t.type == CL_MEM_OBJECT_IMAGE2D_ARRAY ? t.d : 0;
  d.buffer = buffer;
  return d;
}

// The API's origin/region triple of texel (x, y, z) of the storage box.
void api_coords(const Type& t, size_t x, size_t y, size_t z, size_t out[3]) {
  out[0] = x;
  out[1] = t.type == CL_MEM_OBJECT_IMAGE1D_ARRAY ? z : y;
  out[2] = t.type == CL_MEM_OBJECT_IMAGE1D_ARRAY ? 0 : z;
}

std::string kernel_suffix(Format f) {
  return kind_of(f.type) == Kind::signed_int ? "i" : kind_of(f.type) == Kind::unsigned_int ? "ui" : "f";
}
std::string vector_type(Format f) {
  return kind_of(f.type) == Kind::signed_int ? "int4" : kind_of(f.type) == Kind::unsigned_int ? "uint4" : "float4";
}

struct Case {
  Type type;
  Format format;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.type.name << " image, channel order 0x" << std::hex << c.format.order << ", type 0x" << c.format.type
      << std::dec;
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  return std::string(info.param.type.name) + "_" + std::to_string(info.index);
}

class ImageTypes : public Device, public ::testing::WithParamInterface<Case> {
 protected:
  cl_mem image(cl_mem_flags flags, const void* host, cl_int* err_out = nullptr) {
    const Case& c = GetParam();
    cl_image_format f = {c.format.order, c.format.type};
    cl_mem backing = nullptr;
    if (c.type.type == CL_MEM_OBJECT_IMAGE1D_BUFFER) {
      backing = buffer(c.type.w * element_size(c.format) + 64, nullptr);
      if (host) {
        EXPECT_EQ(clEnqueueWriteBuffer(queue, backing, CL_TRUE, 0, c.type.w * element_size(c.format), host, 0,
                                       nullptr, nullptr),
                  CL_SUCCESS);
      }
      host = nullptr;
      flags &= ~CL_MEM_COPY_HOST_PTR;
    }
    const cl_image_desc d = describe(c.type, backing);
    cl_int err = CL_SUCCESS;
    cl_mem m = clCreateImage(context, flags, &f, &d, const_cast<void*>(host), &err);
    if (err_out) *err_out = err;
    EXPECT_EQ(err, CL_SUCCESS);
    if (m) images_.push_back(m);
    return m;
  }
  void TearDown() override {
    for (cl_mem m : images_) clReleaseMemObject(m);
    Device::TearDown();
  }
  size_t texels() const { return GetParam().type.w * GetParam().type.h * GetParam().type.d; }
  std::vector<cl_mem> images_;
};

std::vector<unsigned char> random_bytes(size_t n, unsigned seed, Format f) {
  std::mt19937 g(seed);
  std::vector<unsigned char> b(n);
  for (auto& x : b) x = static_cast<unsigned char>(g());
  // Float texels stay finite (NaN has no single value to compare).
  if (f.type == CL_FLOAT)
    for (size_t i = 0; i + 4 <= n; i += 4) {
      float v = std::ldexp(float(g() % 2000) - 1000.0f, -int(g() % 12));
      std::memcpy(&b[i], &v, 4);
    }
  if (f.type == CL_HALF_FLOAT)
    for (size_t i = 0; i + 2 <= n; i += 2) b[i + 1] &= 0x7b;  // exponent below 31
  return b;
}

// Write a box, read back the whole image, copy it through a buffer to a
// second image: the bytes everywhere are the host's.
TEST_P(ImageTypes, TransfersThroughTheApi) {
  const Case& c = GetParam();
  const size_t es = element_size(c.format), n = texels() * es;
  std::vector<unsigned char> host = random_bytes(n, 1, c.format);
  cl_mem a = image(CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, host.data());
  ASSERT_TRUE(a);
  std::vector<unsigned char> back(n);
  const size_t zero[3] = {0, 0, 0};
  size_t whole[3];
  api_coords(c.type, c.type.w, c.type.h, c.type.d, whole);
  if (c.type.type == CL_MEM_OBJECT_IMAGE1D_ARRAY) whole[2] = 1;
  if (c.type.type == CL_MEM_OBJECT_IMAGE1D || c.type.type == CL_MEM_OBJECT_IMAGE1D_BUFFER) whole[1] = whole[2] = 1;
  if (c.type.type == CL_MEM_OBJECT_IMAGE2D) whole[2] = 1;
  ASSERT_EQ(clEnqueueReadImage(queue, a, CL_TRUE, zero, whole, 0, 0, back.data(), 0, nullptr, nullptr), CL_SUCCESS);
  EXPECT_EQ(back, host);

  // A box from texel (1, h > 1, d > 1) of half the size, from host memory with
  // wide pitches.
  const size_t bx = 1, by = c.type.h > 1 ? 1 : 0, bz = c.type.d > 1 ? 1 : 0;
  const size_t bw = c.type.w / 2, bh = std::max<size_t>(1, c.type.h / 2), bd = std::max<size_t>(1, c.type.d / 2);
  const size_t row = bw * es + 3 * es, slice = row * bh + es;
  std::vector<unsigned char> box = random_bytes(slice * bd, 2, c.format);
  size_t origin[3], region[3];
  api_coords(c.type, bx, by, bz, origin);
  api_coords(c.type, bw, bh, bd, region);
  if (c.type.type == CL_MEM_OBJECT_IMAGE1D_ARRAY) region[2] = 1;
  if (c.type.type == CL_MEM_OBJECT_IMAGE1D || c.type.type == CL_MEM_OBJECT_IMAGE1D_BUFFER) region[1] = region[2] = 1;
  if (c.type.type == CL_MEM_OBJECT_IMAGE2D) region[2] = 1;
  const bool flat = c.type.type == CL_MEM_OBJECT_IMAGE1D || c.type.type == CL_MEM_OBJECT_IMAGE1D_BUFFER ||
                    c.type.type == CL_MEM_OBJECT_IMAGE2D;
  ASSERT_EQ(clEnqueueWriteImage(queue, a, CL_TRUE, origin, region, row, flat ? 0 : slice, box.data(), 0, nullptr,
                                nullptr),
            CL_SUCCESS);
  for (size_t z = 0; z < bd; ++z)
    for (size_t y = 0; y < bh; ++y)
      std::memcpy(&host[(((bz + z) * c.type.h + by + y) * c.type.w + bx) * es],
                  &box[(c.type.type == CL_MEM_OBJECT_IMAGE1D_ARRAY ? z * slice : z * slice + y * row)], bw * es);
  ASSERT_EQ(clEnqueueReadImage(queue, a, CL_TRUE, zero, whole, 0, 0, back.data(), 0, nullptr, nullptr), CL_SUCCESS);
  EXPECT_EQ(back, host);

  cl_mem staging = buffer(n + 16);
  cl_mem b = image(CL_MEM_READ_WRITE, nullptr);
  ASSERT_TRUE(b);
  ASSERT_EQ(clEnqueueCopyImageToBuffer(queue, a, staging, zero, whole, 16, 0, nullptr, nullptr), CL_SUCCESS);
  ASSERT_EQ(clEnqueueCopyBufferToImage(queue, staging, b, 16, zero, whole, 0, nullptr, nullptr), CL_SUCCESS);
  std::fill(back.begin(), back.end(), 0);
  ASSERT_EQ(clEnqueueReadImage(queue, b, CL_TRUE, zero, whole, 0, 0, back.data(), 0, nullptr, nullptr), CL_SUCCESS);
  EXPECT_EQ(back, host);

  // Copy image to image, and a map of the box sees its texels.
  cl_mem d2 = image(CL_MEM_READ_WRITE, nullptr);
  ASSERT_EQ(clEnqueueCopyImage(queue, a, d2, zero, zero, whole, 0, nullptr, nullptr), CL_SUCCESS);
  size_t map_row = 0, map_slice = 0;
  cl_int err = CL_SUCCESS;
  auto* mapped = static_cast<unsigned char*>(clEnqueueMapImage(queue, d2, CL_TRUE, CL_MAP_READ, origin, region,
                                                               &map_row, &map_slice, 0, nullptr, nullptr, &err));
  ASSERT_EQ(err, CL_SUCCESS);
  for (size_t z = 0; z < bd; ++z)
    for (size_t y = 0; y < bh; ++y)
      EXPECT_EQ(std::memcmp(mapped + z * map_slice + y * map_row,
                            &host[(((bz + z) * c.type.h + by + y) * c.type.w + bx) * es], bw * es),
                0);
  EXPECT_EQ(clEnqueueUnmapMemObject(queue, d2, mapped, 0, nullptr, nullptr), CL_SUCCESS);
  EXPECT_EQ(clFinish(queue), CL_SUCCESS);
}

// Every texel read by a kernel without a sampler, and written by a kernel
// from a table of colours (out of range, NaN, halfway cases): the host
// model's conversions, to the bit.
TEST_P(ImageTypes, ConvertsInKernelsAsTheRulesSay) {
  const Case& c = GetParam();
  const size_t es = element_size(c.format), n = texels();
  std::vector<unsigned char> host = random_bytes(n * es, 3, c.format);
  cl_mem a = image(CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, host.data());
  cl_mem b = image(CL_MEM_WRITE_ONLY, nullptr);
  ASSERT_TRUE(a && b);
  // 3D images are read only (cl_khr_3d_image_writes is not offered).
  const bool writes = c.type.type != CL_MEM_OBJECT_IMAGE3D;
  const std::string s = kernel_suffix(c.format), v = vector_type(c.format), t = c.type.cl;
  const std::string source =
      "kernel void k(read_only " + t + " a, " + (writes ? "write_only " + t : std::string("int")) + " b, global " +
      v + "* out, global const " + v + "* colors) {\n"
      "  int x = get_global_id(0), y = get_global_id(1), z = get_global_id(2);\n"
      "  size_t i = (z * get_global_size(1) + y) * get_global_size(0) + x;\n"
      "  out[i] = read_image" + s + "(a, " + c.type.coord + ");\n" +
      (writes ? "  write_image" + s + "(b, " + c.type.coord + ", colors[i]);\n" : "") + "}\n";
  cl_kernel k = kernel(source, "k");
  ASSERT_TRUE(k);
  // Colours: random words shaped for the kind, with the edge cases first.
  std::vector<std::array<std::uint32_t, 4>> colors(n);
  std::mt19937 g(4);
  const float edges[] = {-2.0f, -1.0f, -0.0f, 0.0f, 0.5f / 255, 1.5f / 255, 0.5f, 1.0f, 1.5f, NAN, 0.5f / 65535,
                         127.5f / 127, -0.5f / 127, 0.5f / 31, 1 / 3.0f, 2.5f / 1023};
  const std::int64_t int_edges[] = {-2147483647 - 1, -40000, -129, -128, -1, 0, 1, 127, 128, 255, 256, 32767, 65536,
                                    2147483647};
  for (size_t i = 0; i < n; ++i)
    for (int l = 0; l < 4; ++l) {
      const size_t j = i * 4 + l;
      if (kind_of(c.format.type) == Kind::normalised) {
        float f = j < sizeof edges / sizeof *edges ? edges[j] : float(g() % 4000) / 3000.0f - 0.2f;
        std::memcpy(&colors[i][l], &f, 4);
      } else {
        colors[i][l] = static_cast<std::uint32_t>(j < sizeof int_edges / sizeof *int_edges ? int_edges[j] : g());
      }
    }
  cl_mem out = buffer(n * 16);
  cl_mem in = buffer(n * 16, colors.data());
  arg(k, 0, a);
  if (writes)
    arg(k, 1, b);
  else
    arg(k, 1, 0);
  arg(k, 2, out);
  arg(k, 3, in);
  const size_t global[3] = {c.type.w, c.type.h, c.type.d};
  ASSERT_EQ(run(k, 3, global), CL_SUCCESS);
  std::vector<std::array<std::uint32_t, 4>> got = read<std::array<std::uint32_t, 4>>(out, n);
  for (size_t i = 0; i < n; ++i) {
    const auto want = decode(c.format, &host[i * es]);
    ASSERT_EQ(got[i], want) << "texel " << i;
  }
  if (!writes) return;
  std::vector<unsigned char> written(n * es);
  const size_t zero[3] = {0, 0, 0};
  size_t whole[3];
  api_coords(c.type, c.type.w, c.type.h, c.type.d, whole);
  if (c.type.type == CL_MEM_OBJECT_IMAGE1D_ARRAY) whole[2] = 1;
  if (c.type.type == CL_MEM_OBJECT_IMAGE1D || c.type.type == CL_MEM_OBJECT_IMAGE1D_BUFFER) whole[1] = whole[2] = 1;
  if (c.type.type == CL_MEM_OBJECT_IMAGE2D) whole[2] = 1;
  ASSERT_EQ(clEnqueueReadImage(queue, b, CL_TRUE, zero, whole, 0, 0, written.data(), 0, nullptr, nullptr),
            CL_SUCCESS);
  for (size_t i = 0; i < n; ++i) {
    const auto want = encode(c.format, colors[i]);
    ASSERT_EQ(std::vector<unsigned char>(&written[i * es], &written[i * es] + es), want) << "texel " << i;
  }
}

std::vector<Case> all_cases() {
  std::vector<Case> out;
  for (const Type& t : kTypes)
    for (const Format& f : kFormats) out.push_back({t, f});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Each, ImageTypes, ::testing::ValuesIn(all_cases()), case_name);

}  // namespace
}  // namespace emu_test
