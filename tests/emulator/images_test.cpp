// Images and samplers: every image type and format class written and read
// back through the API and through kernels, against a host model of the
// conversion rules and of the addressing and filtering modes; the refusals.
#define CL_USE_DEPRECATED_OPENCL_1_1_APIS
#include "device_client.h"

#include <algorithm>
#include <array>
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

// The API's origin of texel (x, y, z) of the storage box (a 1D array's
// layer is its second coordinate), and its region of w x h x d texels.
void api_coords(const Type& t, size_t x, size_t y, size_t z, size_t out[3]) {
  out[0] = x;
  out[1] = t.type == CL_MEM_OBJECT_IMAGE1D_ARRAY ? z : y;
  out[2] = t.type == CL_MEM_OBJECT_IMAGE1D_ARRAY ? 0 : z;
}
void api_region(const Type& t, size_t w, size_t h, size_t d, size_t out[3]) {
  api_coords(t, w, h, d, out);
  if (t.type == CL_MEM_OBJECT_IMAGE1D_ARRAY) out[2] = 1;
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

std::string order_name(cl_channel_order o) {
  switch (o) {
    case CL_R: return "r";
    case CL_A: return "a";
    case CL_RG: return "rg";
    case CL_RA: return "ra";
    case CL_RGB: return "rgb";
    case CL_RGBA: return "rgba";
    case CL_BGRA: return "bgra";
    case CL_ARGB: return "argb";
    case CL_INTENSITY: return "intensity";
    default: return "luminance";
  }
}

std::string type_name(cl_channel_type t) {
  switch (t) {
    case CL_UNORM_INT8: return "unorm8";
    case CL_UNORM_INT16: return "unorm16";
    case CL_SNORM_INT8: return "snorm8";
    case CL_SNORM_INT16: return "snorm16";
    case CL_SIGNED_INT8: return "int8";
    case CL_SIGNED_INT16: return "int16";
    case CL_SIGNED_INT32: return "int32";
    case CL_UNSIGNED_INT8: return "uint8";
    case CL_UNSIGNED_INT16: return "uint16";
    case CL_UNSIGNED_INT32: return "uint32";
    case CL_HALF_FLOAT: return "half";
    case CL_FLOAT: return "float";
    case CL_UNORM_SHORT_565: return "565";
    case CL_UNORM_SHORT_555: return "555";
    default: return "101010";
  }
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  return std::string(info.param.type.name) + "_" + order_name(info.param.format.order) + "_" +
         type_name(info.param.format.type);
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
  api_region(c.type, c.type.w, c.type.h, c.type.d, whole);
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
  api_region(c.type, bw, bh, bd, region);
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
  api_region(c.type, c.type.w, c.type.h, c.type.d, whole);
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

// ---- Sampling ----

struct Sampler {
  cl_bool normalized;
  cl_addressing_mode address;
  cl_filter_mode filter;
};

std::string sampler_source(const Sampler& s) {
  const char* a = s.address == CL_ADDRESS_NONE             ? "CLK_ADDRESS_NONE"
                  : s.address == CL_ADDRESS_CLAMP_TO_EDGE  ? "CLK_ADDRESS_CLAMP_TO_EDGE"
                  : s.address == CL_ADDRESS_CLAMP          ? "CLK_ADDRESS_CLAMP"
                  : s.address == CL_ADDRESS_REPEAT         ? "CLK_ADDRESS_REPEAT"
                                                           : "CLK_ADDRESS_MIRRORED_REPEAT";
  return std::string(s.normalized ? "CLK_NORMALIZED_COORDS_TRUE" : "CLK_NORMALIZED_COORDS_FALSE") + " | " + a +
         (s.filter == CL_FILTER_LINEAR ? " | CLK_FILTER_LINEAR" : " | CLK_FILTER_NEAREST");
}

// The texels of the sampled images: distinct in every channel.
std::array<float, 4> texel_value(int x, int y, int z) {
  return {float(x + 1), float(y) * 10 + 0.5f, float(z) * 100, float(x + y + z)};
}

// The sampling rules of OpenCL 1.2 for one coordinate: the nearest texel,
// or the two of linear filtering and the weight of the second.
int nearest_texel(float c, int n, const Sampler& s) {
  if (s.normalized && s.address == CL_ADDRESS_REPEAT) {
    const int i = int(std::floor((c - std::floor(c)) * n));
    return i > n - 1 ? i - n : i;
  }
  if (s.normalized && s.address == CL_ADDRESS_MIRRORED_REPEAT) {
    const float m = std::fabs(c - 2.0f * std::nearbyint(0.5f * c));
    return std::min(int(std::floor(m * n)), n - 1);
  }
  const int i = int(std::floor(s.normalized ? c * n : c));
  return s.address == CL_ADDRESS_CLAMP_TO_EDGE ? std::clamp(i, 0, n - 1) : i;
}

void linear_texels(float c, int n, const Sampler& s, int& i0, int& i1, float& w) {
  float u;
  if (s.normalized && s.address == CL_ADDRESS_REPEAT) {
    u = (c - std::floor(c)) * n - 0.5f;
    i0 = int(std::floor(u)), i1 = i0 + 1;
    if (i0 < 0) i0 += n;
    if (i1 > n - 1) i1 -= n;
  } else if (s.normalized && s.address == CL_ADDRESS_MIRRORED_REPEAT) {
    u = std::fabs(c - 2.0f * std::nearbyint(0.5f * c)) * n - 0.5f;
    i0 = std::max(int(std::floor(u)), 0), i1 = std::min(int(std::floor(u)) + 1, n - 1);
  } else {
    u = (s.normalized ? c * n : c) - 0.5f;
    i0 = int(std::floor(u)), i1 = i0 + 1;
    if (s.address == CL_ADDRESS_CLAMP_TO_EDGE) i0 = std::clamp(i0, 0, n - 1), i1 = std::clamp(i1, 0, n - 1);
  }
  w = u - std::floor(u);
}

struct Shape {
  const char* name;
  cl_mem_object_type type;
  int w, h, d;  // d: depth of a 3D image or layers of an array
  int filtered; // dimensions filtered: 1, 2 or 3
  bool array;
};

const Shape kShapes[] = {
    {"1d", CL_MEM_OBJECT_IMAGE1D, 5, 1, 1, 1, false},       {"1d_array", CL_MEM_OBJECT_IMAGE1D_ARRAY, 5, 1, 3, 1, true},
    {"2d", CL_MEM_OBJECT_IMAGE2D, 5, 3, 1, 2, false},       {"2d_array", CL_MEM_OBJECT_IMAGE2D_ARRAY, 4, 3, 3, 2, true},
    {"3d", CL_MEM_OBJECT_IMAGE3D, 4, 3, 2, 3, false},
};

// What read_imagef with sampler `s` gives at coordinates c (x, y, z or
// the layer); `outside` when the rules leave it undefined.
std::array<float, 4> sample(const Shape& sh, const Sampler& s, const float c[3], bool& outside) {
  const int dims[3] = {sh.w, sh.h, sh.d};
  const int layer = sh.array ? std::clamp(int(std::nearbyint(c[sh.filtered])), 0, sh.d - 1) : 0;
  auto fetch = [&](int x, int y, int z) -> std::array<float, 4> {
    if (x < 0 || x >= sh.w || y < 0 || y >= sh.h || z < 0 || z >= sh.d) {
      if (s.address == CL_ADDRESS_NONE) outside = true;
      return {0, 0, 0, 0};  // the border colour of an order with alpha
    }
    return texel_value(x, y, z);
  };
  outside = false;
  int i0[3] = {0, 0, layer}, i1[3] = {0, 0, layer};
  float w[3] = {0, 0, 0};
  for (int k = 0; k < sh.filtered; ++k) {
    if (s.filter == CL_FILTER_NEAREST)
      i0[k] = i1[k] = nearest_texel(c[k], dims[k], s);
    else
      linear_texels(c[k], dims[k], s, i0[k], i1[k], w[k]);
  }
  std::array<float, 4> out = {0, 0, 0, 0};
  for (int corner = 0; corner < 8; ++corner) {
    float weight = 1;
    int at[3];
    for (int k = 0; k < 3; ++k) {
      const bool second = corner >> k & 1;
      if (k >= sh.filtered && second) weight = 0;
      at[k] = second ? i1[k] : i0[k];
      weight *= k < sh.filtered ? (second ? w[k] : 1 - w[k]) : 1;
    }
    if (weight == 0) continue;
    const auto t = fetch(at[0], at[1], at[2]);
    for (int l = 0; l < 4; ++l) out[l] += weight * t[l];
  }
  return out;
}

class Sampling : public Device, public ::testing::WithParamInterface<Sampler> {};

void PrintTo(const Sampler& s, std::ostream* os) { *os << sampler_source(s); }

// Each image shape read through each sampler, given as an argument and
// declared in the kernel, at coordinates that cover the edges, the corners
// and the outside: the host model's texel or blend.
TEST_P(Sampling, FollowsTheAddressingAndFilterRules) {
  const Sampler& s = GetParam();
  cl_int err = CL_SUCCESS;
  cl_sampler sampler = clCreateSampler(context, s.normalized, s.address, s.filter, &err);
  ASSERT_EQ(err, CL_SUCCESS);
  for (const Shape& sh : kShapes) {
    SCOPED_TRACE(sh.name);
    std::vector<float> texels;
    for (int z = 0; z < sh.d; ++z)
      for (int y = 0; y < sh.h; ++y)
        for (int x = 0; x < sh.w; ++x)
          for (float v : texel_value(x, y, z)) texels.push_back(v);
    const cl_image_format format = {CL_RGBA, CL_FLOAT};
    cl_image_desc desc{};
    desc.image_type = sh.type;
    desc.image_width = sh.w;
    desc.image_height = sh.filtered > 1 ? sh.h : 0;
    desc.image_depth = sh.type == CL_MEM_OBJECT_IMAGE3D ? sh.d : 0;
    desc.image_array_size = sh.array ? sh.d : 0;
    cl_mem img = clCreateImage(context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, &format, &desc, texels.data(), &err);
    ASSERT_EQ(err, CL_SUCCESS);
    // Coordinates per dimension, as fractions of its size.
    const float fractions[] = {-1.3f, -0.51f, -0.02f, 0.0f, 0.07f, 0.3f, 0.5f, 0.61f, 0.95f, 1.0f, 1.04f, 1.6f, 2.3f};
    const float layers[] = {-1.2f, -0.5f, 0.5f, 1.5f, 2.4f, 5.0f};
    std::vector<std::array<float, 4>> coords;
    const int dims[3] = {sh.w, sh.h, sh.d};
    auto along = [&](int k, float f) { return s.normalized ? f : f * dims[k]; };
    for (float a : fractions)
      for (float b : sh.filtered > 1 ? std::vector<float>(std::begin(fractions), std::end(fractions)) : std::vector<float>{0})
        for (float c : sh.filtered > 2 ? std::vector<float>(std::begin(fractions), std::end(fractions))
                       : sh.array      ? std::vector<float>(std::begin(layers), std::end(layers))
                                       : std::vector<float>{0}) {
          std::array<float, 4> at = {along(0, a), sh.filtered > 1 ? along(1, b) : 0.0f, 0, 0};
          at[sh.filtered] = sh.filtered > 2 ? along(2, c) : c;
          coords.push_back(at);
        }
    const char* type = sh.type == CL_MEM_OBJECT_IMAGE1D         ? "image1d_t"
                       : sh.type == CL_MEM_OBJECT_IMAGE1D_ARRAY ? "image1d_array_t"
                       : sh.type == CL_MEM_OBJECT_IMAGE2D       ? "image2d_t"
                       : sh.type == CL_MEM_OBJECT_IMAGE2D_ARRAY ? "image2d_array_t"
                                                                : "image3d_t";
    const char* at = sh.type == CL_MEM_OBJECT_IMAGE1D ? "c.x" : sh.filtered == 2 && !sh.array ? "c.xy"
                     : sh.type == CL_MEM_OBJECT_IMAGE1D_ARRAY ? "c.xy" : "c";
    // With integer coordinates too, for the samplers that take them.
    const bool ints = !s.normalized && s.filter == CL_FILTER_NEAREST;
    const std::string int_at = std::string(sh.type == CL_MEM_OBJECT_IMAGE1D ? "convert_int_rtn(c.x)"
                                           : sh.type == CL_MEM_OBJECT_IMAGE1D_ARRAY || (sh.filtered == 2 && !sh.array)
                                               ? "convert_int2_rtn(c.xy)"
                                               : "convert_int4_rtn(c)");
    const std::string source =
        "const sampler_t declared = " + sampler_source(s) + ";\n"
        "kernel void k(read_only " + type + " img, sampler_t s, global const float4* cs, global float4* out) {\n"
        "  size_t i = get_global_id(0); float4 c = cs[i];\n"
        "  out[3 * i] = read_imagef(img, s, " + at + ");\n"
        "  out[3 * i + 1] = read_imagef(img, declared, " + at + ");\n" +
        (ints ? "  out[3 * i + 2] = read_imagef(img, s, " + int_at + ");\n" : "") + "}\n";
    cl_kernel k = kernel(source, "k");
    ASSERT_TRUE(k);
    cl_mem in = buffer(coords.size() * 16, coords.data());
    cl_mem out = buffer(coords.size() * 48);
    arg(k, 0, img);
    arg(k, 1, sampler);
    arg(k, 2, in);
    arg(k, 3, out);
    const size_t global = coords.size();
    ASSERT_EQ(run(k, 1, &global), CL_SUCCESS);
    const auto got = read<std::array<float, 4>>(out, coords.size() * 3);
    for (size_t i = 0; i < coords.size(); ++i) {
      float c[3] = {coords[i][0], coords[i][1], coords[i][2]};
      bool outside = false;
      const auto want = sample(sh, s, c, outside);
      if (outside) continue;  // undefined by the rules
      for (int l = 0; l < 4; ++l) {
        ASSERT_NEAR(got[3 * i][l], want[l], 1e-4f * (1 + std::fabs(want[l])))
            << "at (" << c[0] << ", " << c[1] << ", " << c[2] << ") channel " << l;
        ASSERT_EQ(got[3 * i + 1][l], got[3 * i][l]) << "the declared sampler differs";
      }
      if (ints) {
        float whole[3] = {std::floor(c[0]), std::floor(c[1]), sh.array ? c[2] : std::floor(c[2])};
        if (sh.array) whole[sh.filtered] = std::floor(c[sh.filtered]);
        const auto exact = sample(sh, s, whole, outside);
        if (outside) continue;
        for (int l = 0; l < 4; ++l) ASSERT_EQ(got[3 * i + 2][l], exact[l]) << "integer coordinates, channel " << l;
      }
    }
    clReleaseMemObject(img);
  }
  clReleaseSampler(sampler);
}

std::vector<Sampler> all_samplers() {
  std::vector<Sampler> out;
  for (cl_bool n : {CL_FALSE, CL_TRUE})
    for (cl_addressing_mode a : {CL_ADDRESS_NONE, CL_ADDRESS_CLAMP_TO_EDGE, CL_ADDRESS_CLAMP, CL_ADDRESS_REPEAT,
                                 CL_ADDRESS_MIRRORED_REPEAT})
      for (cl_filter_mode f : {CL_FILTER_NEAREST, CL_FILTER_LINEAR})
        // Repeat modes need normalised coordinates.
        if (n || a < CL_ADDRESS_REPEAT) out.push_back({n, a, f});
  return out;
}

std::string sampler_name(const ::testing::TestParamInfo<Sampler>& info) {
  const Sampler& s = info.param;
  const char* a = s.address == CL_ADDRESS_NONE             ? "none"
                  : s.address == CL_ADDRESS_CLAMP_TO_EDGE  ? "clamp_to_edge"
                  : s.address == CL_ADDRESS_CLAMP          ? "clamp"
                  : s.address == CL_ADDRESS_REPEAT         ? "repeat"
                                                           : "mirrored_repeat";
  return std::string(s.normalized ? "normalized_" : "unnormalized_") + a +
         (s.filter == CL_FILTER_LINEAR ? "_linear" : "_nearest");
}

INSTANTIATE_TEST_SUITE_P(Each, Sampling, ::testing::ValuesIn(all_samplers()), sampler_name);

// A coordinate whose product with the width rounds to a texel's centre
// takes that texel alone with linear filtering: the scaling is rounded
// before the half texel is taken off (a fused multiply-add would leave a
// weight of 2e-7 on the neighbour, far off with large texel values).
TEST_F(Images, LinearFilteringRoundsTheScaledCoordinate) {
  std::vector<float> texels(177);
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = i % 2 ? 1e6f : 0.0f;
  const cl_image_format f = {CL_R, CL_FLOAT};
  cl_image_desc d{};
  d.image_type = CL_MEM_OBJECT_IMAGE1D;
  d.image_width = texels.size();
  cl_int err = CL_SUCCESS;
  cl_mem img = clCreateImage(context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, &f, &d, texels.data(), &err);
  ASSERT_EQ(err, CL_SUCCESS);
  cl_kernel k = kernel(
      "kernel void k(read_only image1d_t img, float x, global float* out) {\n"
      "  const sampler_t r = CLK_NORMALIZED_COORDS_TRUE | CLK_ADDRESS_REPEAT | CLK_FILTER_LINEAR;\n"
      "  const sampler_t m = CLK_NORMALIZED_COORDS_TRUE | CLK_ADDRESS_MIRRORED_REPEAT | CLK_FILTER_LINEAR;\n"
      "  const sampler_t e = CLK_NORMALIZED_COORDS_TRUE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_LINEAR;\n"
      "  out[0] = read_imagef(img, r, x).x; out[1] = read_imagef(img, m, x).x; out[2] = read_imagef(img, e, x).x; }",
      "k");
  ASSERT_TRUE(k);
  const float x = 0x1.a08ad8p-6f;  // x * 177 rounds to 4.5
  ASSERT_EQ(x * 177.0f, 4.5f);
  cl_mem out = buffer(12);
  arg(k, 0, img);
  arg(k, 1, x);
  arg(k, 2, out);
  const size_t one = 1;
  ASSERT_EQ(run(k, 1, &one), CL_SUCCESS);
  EXPECT_EQ(read<float>(out, 3), (std::vector<float>{0.0f, 0.0f, 0.0f}));  // texel 4
  clReleaseMemObject(img);
}

// ---- Queries, binaries, refusals ----

// The device's limits, the formats it lists, and what an image and a
// sampler answer.
TEST_F(Images, QueriesAnswerTheImageAndItsDevice) {
  cl_bool support = CL_FALSE;
  ASSERT_EQ(clGetDeviceInfo(device, CL_DEVICE_IMAGE_SUPPORT, sizeof support, &support, nullptr), CL_SUCCESS);
  EXPECT_TRUE(support);
  size_t w2 = 0, w3 = 0, layers = 0, texels = 0;
  cl_uint samplers = 0, reads = 0, writes = 0;
  clGetDeviceInfo(device, CL_DEVICE_IMAGE2D_MAX_WIDTH, sizeof w2, &w2, nullptr);
  clGetDeviceInfo(device, CL_DEVICE_IMAGE3D_MAX_DEPTH, sizeof w3, &w3, nullptr);
  clGetDeviceInfo(device, CL_DEVICE_IMAGE_MAX_ARRAY_SIZE, sizeof layers, &layers, nullptr);
  clGetDeviceInfo(device, CL_DEVICE_IMAGE_MAX_BUFFER_SIZE, sizeof texels, &texels, nullptr);
  clGetDeviceInfo(device, CL_DEVICE_MAX_SAMPLERS, sizeof samplers, &samplers, nullptr);
  clGetDeviceInfo(device, CL_DEVICE_MAX_READ_IMAGE_ARGS, sizeof reads, &reads, nullptr);
  clGetDeviceInfo(device, CL_DEVICE_MAX_WRITE_IMAGE_ARGS, sizeof writes, &writes, nullptr);
  // At least the full profile's minimums.
  EXPECT_GE(w2, 8192u);
  EXPECT_GE(w3, 2048u);
  EXPECT_GE(layers, 2048u);
  EXPECT_GE(texels, 65536u);
  EXPECT_GE(samplers, 16u);
  EXPECT_GE(reads, 128u);
  EXPECT_GE(writes, 8u);

  // The formats every full-profile device supports, for every image type.
  const Format required[] = {{CL_RGBA, CL_UNORM_INT8},   {CL_RGBA, CL_UNORM_INT16},    {CL_RGBA, CL_SIGNED_INT8},
                             {CL_RGBA, CL_SIGNED_INT16}, {CL_RGBA, CL_SIGNED_INT32},   {CL_RGBA, CL_UNSIGNED_INT8},
                             {CL_RGBA, CL_UNSIGNED_INT16}, {CL_RGBA, CL_UNSIGNED_INT32}, {CL_RGBA, CL_HALF_FLOAT},
                             {CL_RGBA, CL_FLOAT},        {CL_BGRA, CL_UNORM_INT8}};
  for (const Type& t : kTypes) {
    cl_uint n = 0;
    ASSERT_EQ(clGetSupportedImageFormats(context, CL_MEM_READ_WRITE, t.type, 0, nullptr, &n), CL_SUCCESS);
    std::vector<cl_image_format> formats(n);
    ASSERT_EQ(clGetSupportedImageFormats(context, CL_MEM_READ_WRITE, t.type, n, formats.data(), nullptr), CL_SUCCESS);
    for (const Format& f : required) {
      bool found = false;
      for (const cl_image_format& g : formats)
        found = found || (g.image_channel_order == f.order && g.image_channel_data_type == f.type);
      EXPECT_TRUE(found) << t.name << " lacks order " << f.order << " type " << f.type;
    }
    for (const Format& f : kFormats) {
      bool found = false;
      for (const cl_image_format& g : formats)
        found = found || (g.image_channel_order == f.order && g.image_channel_data_type == f.type);
      EXPECT_TRUE(found) << t.name << " lacks order " << f.order << " type " << f.type;
    }
  }

  // A 2D image with host memory and a wide row pitch.
  std::vector<unsigned char> host(64 * 9);
  const cl_image_format f = {CL_RG, CL_UNSIGNED_INT16};
  cl_int err = CL_SUCCESS;
  cl_mem img = clCreateImage2D(context, CL_MEM_READ_ONLY | CL_MEM_USE_HOST_PTR, &f, 13, 9, 64, host.data(), &err);
  ASSERT_EQ(err, CL_SUCCESS);
  size_t v = 0;
  cl_image_format back{};
  EXPECT_EQ(clGetImageInfo(img, CL_IMAGE_FORMAT, sizeof back, &back, nullptr), CL_SUCCESS);
  EXPECT_EQ(back.image_channel_data_type, cl_channel_type(CL_UNSIGNED_INT16));
  const std::pair<cl_image_info, size_t> answers[] = {{CL_IMAGE_ELEMENT_SIZE, 4}, {CL_IMAGE_ROW_PITCH, 64},
                                                      {CL_IMAGE_SLICE_PITCH, 0},  {CL_IMAGE_WIDTH, 13},
                                                      {CL_IMAGE_HEIGHT, 9},       {CL_IMAGE_DEPTH, 0},
                                                      {CL_IMAGE_ARRAY_SIZE, 0}};
  for (const auto& [param, want] : answers) {
    EXPECT_EQ(clGetImageInfo(img, param, sizeof v, &v, nullptr), CL_SUCCESS);
    EXPECT_EQ(v, want) << std::hex << param;
  }
  cl_mem_object_type type = 0;
  EXPECT_EQ(clGetMemObjectInfo(img, CL_MEM_TYPE, sizeof type, &type, nullptr), CL_SUCCESS);
  EXPECT_EQ(type, cl_mem_object_type(CL_MEM_OBJECT_IMAGE2D));
  void* ptr = nullptr;
  EXPECT_EQ(clGetMemObjectInfo(img, CL_MEM_HOST_PTR, sizeof ptr, &ptr, nullptr), CL_SUCCESS);
  EXPECT_EQ(ptr, host.data());
  clReleaseMemObject(img);

  cl_sampler s = clCreateSampler(context, CL_TRUE, CL_ADDRESS_MIRRORED_REPEAT, CL_FILTER_LINEAR, &err);
  ASSERT_EQ(err, CL_SUCCESS);
  cl_bool normalized = CL_FALSE;
  cl_addressing_mode address = 0;
  cl_filter_mode filter = 0;
  cl_uint refs = 0;
  EXPECT_EQ(clGetSamplerInfo(s, CL_SAMPLER_NORMALIZED_COORDS, sizeof normalized, &normalized, nullptr), CL_SUCCESS);
  EXPECT_EQ(clGetSamplerInfo(s, CL_SAMPLER_ADDRESSING_MODE, sizeof address, &address, nullptr), CL_SUCCESS);
  EXPECT_EQ(clGetSamplerInfo(s, CL_SAMPLER_FILTER_MODE, sizeof filter, &filter, nullptr), CL_SUCCESS);
  EXPECT_EQ(clRetainSampler(s), CL_SUCCESS);
  EXPECT_EQ(clGetSamplerInfo(s, CL_SAMPLER_REFERENCE_COUNT, sizeof refs, &refs, nullptr), CL_SUCCESS);
  EXPECT_TRUE(normalized);
  EXPECT_EQ(address, cl_addressing_mode(CL_ADDRESS_MIRRORED_REPEAT));
  EXPECT_EQ(filter, cl_filter_mode(CL_FILTER_LINEAR));
  EXPECT_EQ(refs, 2u);
  EXPECT_EQ(clReleaseSampler(s), CL_SUCCESS);
  EXPECT_EQ(clReleaseSampler(s), CL_SUCCESS);
}

const char kQueries[] =
    "kernel void q(read_only image2d_array_t a, read_only image3d_t b, read_only image1d_buffer_t c,\n"
    "              sampler_t s, global int* out) {\n"
    "  out[0] = get_image_width(a); out[1] = get_image_height(a); out[2] = get_image_array_size(a);\n"
    "  int2 d = get_image_dim(a); out[3] = d.x; out[4] = d.y;\n"
    "  out[5] = get_image_depth(b); int4 e = get_image_dim(b); out[6] = e.z;\n"
    "  out[7] = get_image_channel_order(a) == CLK_RGBA; out[8] = get_image_channel_data_type(c) == CLK_SIGNED_INT16;\n"
    "  out[9] = get_image_width(c);\n"
    "}\n";

// get_image_* in kernels, the arguments' info, and the same program through
// its binary (its stored native code and its kernel table) and linked from
// an object.
TEST_F(Images, QueriesInKernelsAndThroughBinaries) {
  cl_int err = CL_SUCCESS;
  const cl_image_format rgba = {CL_RGBA, CL_UNORM_INT8}, short1 = {CL_R, CL_SIGNED_INT16};
  cl_image_desc da{};
  da.image_type = CL_MEM_OBJECT_IMAGE2D_ARRAY;
  da.image_width = 6, da.image_height = 5, da.image_array_size = 4;
  cl_mem a = clCreateImage(context, CL_MEM_READ_ONLY, &rgba, &da, nullptr, &err);
  ASSERT_EQ(err, CL_SUCCESS);
  cl_mem b = clCreateImage3D(context, CL_MEM_READ_ONLY, &rgba, 3, 2, 7, 0, 0, nullptr, &err);
  ASSERT_EQ(err, CL_SUCCESS);
  cl_mem backing = buffer(1000);
  cl_image_desc dc{};
  dc.image_type = CL_MEM_OBJECT_IMAGE1D_BUFFER;
  dc.image_width = 500;
  dc.buffer = backing;
  cl_mem c = clCreateImage(context, CL_MEM_READ_ONLY, &short1, &dc, nullptr, &err);
  ASSERT_EQ(err, CL_SUCCESS);
  cl_mem buffer_of = nullptr;
  EXPECT_EQ(clGetImageInfo(c, CL_IMAGE_BUFFER, sizeof buffer_of, &buffer_of, nullptr), CL_SUCCESS);
  EXPECT_EQ(buffer_of, backing);
  cl_sampler s = clCreateSampler(context, CL_FALSE, CL_ADDRESS_CLAMP, CL_FILTER_NEAREST, &err);
  ASSERT_EQ(err, CL_SUCCESS);

  cl_program p = source(kQueries);
  ASSERT_EQ(build(p, "-cl-kernel-arg-info"), CL_SUCCESS) << log(p);
  const Bytes binary_bytes = bytes(p);
  cl_program from_binary = load(binary_bytes);
  ASSERT_EQ(build(from_binary, ""), CL_SUCCESS) << log(from_binary);
  cl_program object = source(kQueries);
  ASSERT_EQ(compile(object, "-cl-kernel-arg-info"), CL_SUCCESS) << log(object);
  cl_program linked = link({object}, "", &err);
  ASSERT_EQ(err, CL_SUCCESS);
  for (cl_program each : {p, from_binary, linked}) {
    cl_kernel k = clCreateKernel(each, "q", &err);
    ASSERT_EQ(err, CL_SUCCESS);
    cl_mem out = buffer(64);
    arg(k, 0, a);
    arg(k, 1, b);
    arg(k, 2, c);
    arg(k, 3, s);
    arg(k, 4, out);
    const size_t one = 1;
    ASSERT_EQ(run(k, 1, &one), CL_SUCCESS);
    const std::vector<int> got = read<int>(out, 10);
    EXPECT_EQ(got, (std::vector<int>{6, 5, 4, 6, 5, 7, 7, 1, 1, 500}));
    struct Expect {
      cl_kernel_arg_address_qualifier address;
      cl_kernel_arg_access_qualifier access;
      const char* type;
    } expect[] = {{CL_KERNEL_ARG_ADDRESS_GLOBAL, CL_KERNEL_ARG_ACCESS_READ_ONLY, "image2d_array_t"},
                  {CL_KERNEL_ARG_ADDRESS_GLOBAL, CL_KERNEL_ARG_ACCESS_READ_ONLY, "image3d_t"},
                  {CL_KERNEL_ARG_ADDRESS_GLOBAL, CL_KERNEL_ARG_ACCESS_READ_ONLY, "image1d_buffer_t"},
                  {CL_KERNEL_ARG_ADDRESS_PRIVATE, CL_KERNEL_ARG_ACCESS_NONE, "sampler_t"}};
    for (cl_uint i = 0; i < 4; ++i) {
      cl_kernel_arg_address_qualifier address = 0;
      cl_kernel_arg_access_qualifier access = 0;
      char type[64] = {};
      EXPECT_EQ(clGetKernelArgInfo(k, i, CL_KERNEL_ARG_ADDRESS_QUALIFIER, sizeof address, &address, nullptr),
                CL_SUCCESS);
      EXPECT_EQ(clGetKernelArgInfo(k, i, CL_KERNEL_ARG_ACCESS_QUALIFIER, sizeof access, &access, nullptr), CL_SUCCESS);
      EXPECT_EQ(clGetKernelArgInfo(k, i, CL_KERNEL_ARG_TYPE_NAME, sizeof type, type, nullptr), CL_SUCCESS);
      EXPECT_EQ(address, expect[i].address) << i;
      EXPECT_EQ(access, expect[i].access) << i;
      EXPECT_STREQ(type, expect[i].type);
    }
    // Arguments of the wrong kind.
    EXPECT_EQ(clSetKernelArg(k, 0, sizeof backing, &backing), CL_INVALID_MEM_OBJECT);
    EXPECT_EQ(clSetKernelArg(k, 0, sizeof b, &b), CL_INVALID_ARG_VALUE);
    EXPECT_EQ(clSetKernelArg(k, 0, sizeof a, nullptr), CL_INVALID_ARG_VALUE);
    EXPECT_EQ(clSetKernelArg(k, 0, 4, &a), CL_INVALID_ARG_SIZE);
    EXPECT_EQ(clSetKernelArg(k, 4, sizeof a, &a), CL_INVALID_MEM_OBJECT);
    EXPECT_EQ(clSetKernelArg(k, 3, sizeof a, &a), CL_INVALID_SAMPLER);
    EXPECT_EQ(clSetKernelArg(k, 3, sizeof s, nullptr), CL_INVALID_SAMPLER);
    EXPECT_EQ(clSetKernelArg(k, 3, 4, &s), CL_INVALID_ARG_SIZE);
    clReleaseKernel(k);
  }
  for (cl_program each : {p, from_binary, object, linked}) clReleaseProgram(each);
  clReleaseSampler(s);
  for (cl_mem m : {a, b, c}) clReleaseMemObject(m);
}

// Every refusal is the code OpenCL 1.2 names, never a crash; nothing
// reaches memory outside the image.
TEST_F(Images, RefusalsGiveTheirCodes) {
  cl_int err = CL_SUCCESS;
  const cl_image_format good = {CL_RGBA, CL_UNORM_INT8};
  auto create = [&](cl_mem_flags flags, const cl_image_format* f, cl_mem_object_type type, size_t w, size_t h,
                    size_t d, size_t layers, size_t row, size_t slice, void* host, cl_mem buf = nullptr) {
    cl_image_desc desc{};
    desc.image_type = type;
    desc.image_width = w, desc.image_height = h, desc.image_depth = d, desc.image_array_size = layers;
    desc.image_row_pitch = row, desc.image_slice_pitch = slice;
    desc.buffer = buf;
    cl_int rc = CL_SUCCESS;
    cl_mem m = clCreateImage(context, flags, f, &desc, host, &rc);
    if (m) clReleaseMemObject(m);
    return rc;
  };
  const cl_image_format bad_order = {0x7777, CL_UNORM_INT8}, rgb8 = {CL_RGB, CL_UNORM_INT8},
                        bgra16 = {CL_BGRA, CL_UNSIGNED_INT16}, lum_int = {CL_LUMINANCE, CL_SIGNED_INT8},
                        rgbx = {CL_RGBx, CL_UNORM_SHORT_565};
  std::vector<unsigned char> host(1 << 16);
  cl_mem buf = buffer(1024);
  const size_t huge = ~size_t(0);
  struct Refusal {
    const char* what;
    cl_int got, want;
  } cases[] = {
      {"unknown order", create(0, &bad_order, CL_MEM_OBJECT_IMAGE2D, 4, 4, 0, 0, 0, 0, nullptr),
       CL_INVALID_IMAGE_FORMAT_DESCRIPTOR},
      {"no format", create(0, nullptr, CL_MEM_OBJECT_IMAGE2D, 4, 4, 0, 0, 0, 0, nullptr),
       CL_INVALID_IMAGE_FORMAT_DESCRIPTOR},
      {"RGB of 8 bits", create(0, &rgb8, CL_MEM_OBJECT_IMAGE2D, 4, 4, 0, 0, 0, 0, nullptr),
       CL_INVALID_IMAGE_FORMAT_DESCRIPTOR},
      {"BGRA of 16 bits", create(0, &bgra16, CL_MEM_OBJECT_IMAGE2D, 4, 4, 0, 0, 0, 0, nullptr),
       CL_INVALID_IMAGE_FORMAT_DESCRIPTOR},
      {"integer luminance", create(0, &lum_int, CL_MEM_OBJECT_IMAGE2D, 4, 4, 0, 0, 0, 0, nullptr),
       CL_INVALID_IMAGE_FORMAT_DESCRIPTOR},
      {"RGBx not offered", create(0, &rgbx, CL_MEM_OBJECT_IMAGE2D, 4, 4, 0, 0, 0, 0, nullptr),
       CL_IMAGE_FORMAT_NOT_SUPPORTED},
      {"a buffer type", create(0, &good, CL_MEM_OBJECT_BUFFER, 4, 4, 0, 0, 0, 0, nullptr), CL_INVALID_IMAGE_DESCRIPTOR},
      {"zero width", create(0, &good, CL_MEM_OBJECT_IMAGE2D, 0, 4, 0, 0, 0, 0, nullptr), CL_INVALID_IMAGE_SIZE},
      {"too wide", create(0, &good, CL_MEM_OBJECT_IMAGE2D, 16385, 4, 0, 0, 0, 0, nullptr), CL_INVALID_IMAGE_SIZE},
      {"too deep", create(0, &good, CL_MEM_OBJECT_IMAGE3D, 4, 4, 2049, 0, 0, 0, nullptr), CL_INVALID_IMAGE_SIZE},
      {"no layers", create(0, &good, CL_MEM_OBJECT_IMAGE2D_ARRAY, 4, 4, 0, 0, 0, 0, nullptr), CL_INVALID_IMAGE_SIZE},
      {"huge sizes", create(0, &good, CL_MEM_OBJECT_IMAGE3D, huge, huge, huge, 0, 0, 0, nullptr), CL_INVALID_IMAGE_SIZE},
      {"pitch without memory", create(0, &good, CL_MEM_OBJECT_IMAGE2D, 4, 4, 0, 0, 64, 0, nullptr),
       CL_INVALID_IMAGE_DESCRIPTOR},
      {"short row pitch", create(CL_MEM_COPY_HOST_PTR, &good, CL_MEM_OBJECT_IMAGE2D, 4, 4, 0, 0, 12, 0, host.data()),
       CL_INVALID_IMAGE_DESCRIPTOR},
      {"row pitch not of texels",
       create(CL_MEM_COPY_HOST_PTR, &good, CL_MEM_OBJECT_IMAGE2D, 4, 4, 0, 0, 18, 0, host.data()),
       CL_INVALID_IMAGE_DESCRIPTOR},
      {"short slice pitch",
       create(CL_MEM_COPY_HOST_PTR, &good, CL_MEM_OBJECT_IMAGE3D, 4, 4, 2, 0, 16, 32, host.data()),
       CL_INVALID_IMAGE_DESCRIPTOR},
      {"huge pitches",
       create(CL_MEM_USE_HOST_PTR, &good, CL_MEM_OBJECT_IMAGE3D, 4, 4, 2, 0, huge / 4 * 4, 0, host.data()),
       CL_INVALID_IMAGE_SIZE},
      {"memory without a flag", create(0, &good, CL_MEM_OBJECT_IMAGE2D, 4, 4, 0, 0, 0, 0, host.data()),
       CL_INVALID_HOST_PTR},
      {"a flag without memory", create(CL_MEM_USE_HOST_PTR, &good, CL_MEM_OBJECT_IMAGE2D, 4, 4, 0, 0, 0, 0, nullptr),
       CL_INVALID_HOST_PTR},
      {"two access flags", create(CL_MEM_READ_ONLY | CL_MEM_WRITE_ONLY, &good, CL_MEM_OBJECT_IMAGE2D, 4, 4, 0, 0, 0, 0,
                                  nullptr),
       CL_INVALID_VALUE},
      {"buffer image without a buffer", create(0, &good, CL_MEM_OBJECT_IMAGE1D_BUFFER, 4, 0, 0, 0, 0, 0, nullptr),
       CL_INVALID_IMAGE_DESCRIPTOR},
      {"buffer image past its buffer",
       create(0, &good, CL_MEM_OBJECT_IMAGE1D_BUFFER, 257, 0, 0, 0, 0, 0, nullptr, buf), CL_INVALID_IMAGE_SIZE},
      {"buffer image with host memory",
       create(CL_MEM_COPY_HOST_PTR, &good, CL_MEM_OBJECT_IMAGE1D_BUFFER, 4, 0, 0, 0, 0, 0, host.data(), buf),
       CL_INVALID_VALUE},
      {"a buffer for a 2D image", create(0, &good, CL_MEM_OBJECT_IMAGE2D, 4, 4, 0, 0, 0, 0, nullptr, buf),
       CL_INVALID_IMAGE_DESCRIPTOR},
  };
  for (const Refusal& r : cases) EXPECT_EQ(r.got, r.want) << r.what;
  EXPECT_EQ(clCreateImage3D(context, 0, &good, 4, 4, 1, 0, 0, nullptr, &err), nullptr);
  EXPECT_EQ(err, CL_INVALID_IMAGE_SIZE);
  EXPECT_EQ(clCreateSampler(context, CL_TRUE, 0x7777, CL_FILTER_LINEAR, &err), nullptr);
  EXPECT_EQ(err, CL_INVALID_VALUE);
  EXPECT_EQ(clCreateSampler(context, CL_TRUE, CL_ADDRESS_CLAMP, 0x7777, &err), nullptr);
  EXPECT_EQ(err, CL_INVALID_VALUE);
  EXPECT_EQ(clRetainSampler(nullptr), CL_INVALID_SAMPLER);
  EXPECT_EQ(clGetSamplerInfo(reinterpret_cast<cl_sampler>(buf), CL_SAMPLER_FILTER_MODE, 4, &err, nullptr),
            CL_INVALID_SAMPLER);
  EXPECT_EQ(clGetImageInfo(buf, CL_IMAGE_WIDTH, sizeof(size_t), host.data(), nullptr), CL_INVALID_MEM_OBJECT);
  cl_uint n = 0;
  EXPECT_EQ(clGetSupportedImageFormats(context, 0, CL_MEM_OBJECT_BUFFER, 0, nullptr, &n), CL_INVALID_VALUE);

  // Commands: origins and regions outside the image, with sums that would
  // wrap; buffers where images belong and images where buffers belong.
  cl_mem img = clCreateImage2D(context, CL_MEM_READ_WRITE, &good, 8, 4, 0, nullptr, &err);
  ASSERT_EQ(err, CL_SUCCESS);
  cl_mem img3 = clCreateImage3D(context, CL_MEM_READ_WRITE, &good, 8, 4, 2, 0, 0, nullptr, &err);
  ASSERT_EQ(err, CL_SUCCESS);
  const size_t o0[3] = {0, 0, 0}, r_ok[3] = {8, 4, 1};
  const size_t bad_regions[][6] = {
      {0, 0, 0, 9, 4, 1},     {1, 0, 0, 8, 4, 1}, {0, 0, 0, 8, 4, 2}, {0, 0, 1, 8, 4, 1}, {0, 0, 0, 0, 4, 1},
      {huge, 0, 0, 2, 4, 1}, {0, huge, 0, 8, 2, 1}, {2, 0, 0, huge, 4, 1}};
  for (const auto& b : bad_regions) {
    EXPECT_EQ(clEnqueueReadImage(queue, img, CL_TRUE, b, b + 3, 0, 0, host.data(), 0, nullptr, nullptr),
              CL_INVALID_VALUE)
        << b[0] << " " << b[3];
    EXPECT_EQ(clEnqueueWriteImage(queue, img, CL_TRUE, b, b + 3, 0, 0, host.data(), 0, nullptr, nullptr),
              CL_INVALID_VALUE);
    const float color[4] = {1, 1, 1, 1};
    EXPECT_EQ(clEnqueueFillImage(queue, img, color, b, b + 3, 0, nullptr, nullptr), CL_INVALID_VALUE);
    EXPECT_EQ(clEnqueueCopyImage(queue, img3, img, o0, b, b + 3, 0, nullptr, nullptr), CL_INVALID_VALUE);
    EXPECT_EQ(clEnqueueCopyImageToBuffer(queue, img, buf, b, b + 3, 0, 0, nullptr, nullptr), CL_INVALID_VALUE);
    EXPECT_EQ(clEnqueueCopyBufferToImage(queue, buf, img, 0, b, b + 3, 0, nullptr, nullptr), CL_INVALID_VALUE);
    size_t row = 0;
    EXPECT_EQ(clEnqueueMapImage(queue, img, CL_TRUE, CL_MAP_READ, b, b + 3, &row, nullptr, 0, nullptr, nullptr, &err),
              nullptr);
    EXPECT_EQ(err, CL_INVALID_VALUE);
  }
  EXPECT_EQ(clEnqueueReadImage(queue, img, CL_TRUE, o0, r_ok, 31, 0, host.data(), 0, nullptr, nullptr),
            CL_INVALID_VALUE);  // a row pitch below a row
  EXPECT_EQ(clEnqueueReadImage(queue, img, CL_TRUE, o0, r_ok, 0, 128, host.data(), 0, nullptr, nullptr),
            CL_INVALID_VALUE);  // a slice pitch for a 2D image
  EXPECT_EQ(clEnqueueReadImage(queue, img, CL_TRUE, o0, r_ok, 0, 0, nullptr, 0, nullptr, nullptr), CL_INVALID_VALUE);
  EXPECT_EQ(clEnqueueCopyImageToBuffer(queue, img, buf, o0, r_ok, 1024 - 127, 0, nullptr, nullptr),
            CL_INVALID_VALUE);  // past the buffer's end
  EXPECT_EQ(clEnqueueCopyImageToBuffer(queue, img, buf, o0, r_ok, huge, 0, nullptr, nullptr), CL_INVALID_VALUE);
  EXPECT_EQ(clEnqueueReadImage(queue, buf, CL_TRUE, o0, r_ok, 0, 0, host.data(), 0, nullptr, nullptr),
            CL_INVALID_MEM_OBJECT);
  EXPECT_EQ(clEnqueueReadBuffer(queue, img, CL_TRUE, 0, 16, host.data(), 0, nullptr, nullptr), CL_INVALID_MEM_OBJECT);
  const size_t r2[3] = {4, 4, 1}, at4[3] = {4, 0, 0};
  EXPECT_EQ(clEnqueueCopyImage(queue, img, img, o0, o0, r2, 0, nullptr, nullptr), CL_MEM_COPY_OVERLAP);
  EXPECT_EQ(clEnqueueCopyImage(queue, img, img, o0, at4, r2, 0, nullptr, nullptr), CL_SUCCESS);
  const cl_image_format other = {CL_RGBA, CL_SIGNED_INT8};
  cl_mem mismatch = clCreateImage2D(context, CL_MEM_READ_WRITE, &other, 8, 4, 0, nullptr, &err);
  EXPECT_EQ(clEnqueueCopyImage(queue, img, mismatch, o0, o0, r2, 0, nullptr, nullptr), CL_IMAGE_FORMAT_MISMATCH);
  cl_buffer_region sub = {0, 128};
  EXPECT_EQ(clCreateSubBuffer(img, 0, CL_BUFFER_CREATE_TYPE_REGION, &sub, &err), nullptr);
  EXPECT_EQ(err, CL_INVALID_MEM_OBJECT);
  EXPECT_EQ(clFinish(queue), CL_SUCCESS);
  for (cl_mem m : {img, img3, mismatch}) clReleaseMemObject(m);
}

// Every value of each normalised type reads as its exactly rounded
// quotient (the conversion's precision the rules allow is 1.5 ulp; the
// device is exact).
TEST_F(Images, NormalisedReadsAreExactForEveryValue) {
  cl_kernel k = kernel(
      "kernel void k(read_only image2d_t img, global float* out) {\n"
      "  int x = get_global_id(0), y = get_global_id(1);\n"
      "  out[y * get_image_width(img) + x] = read_imagef(img, (int2)(x, y)).x; }",
      "k");
  ASSERT_TRUE(k);
  for (cl_channel_type type : {CL_UNORM_INT8, CL_SNORM_INT8, CL_UNORM_INT16, CL_SNORM_INT16}) {
    const size_t bytes = type == CL_UNORM_INT8 || type == CL_SNORM_INT8 ? 1 : 2;
    const size_t w = 256, h = bytes == 1 ? 1 : 256;
    std::vector<unsigned char> texels(w * h * bytes);
    for (size_t i = 0; i < w * h; ++i) std::memcpy(&texels[i * bytes], &i, bytes);  // every value once
    const cl_image_format f = {CL_R, type};
    cl_int err = CL_SUCCESS;
    cl_mem img = clCreateImage2D(context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, &f, w, h, 0, texels.data(), &err);
    ASSERT_EQ(err, CL_SUCCESS);
    cl_mem out = buffer(w * h * 4);
    arg(k, 0, img);
    arg(k, 1, out);
    const size_t global[2] = {w, h};
    ASSERT_EQ(run(k, 2, global), CL_SUCCESS);
    const std::vector<float> got = read<float>(out, w * h);
    for (size_t i = 0; i < w * h; ++i) {
      const auto want = decode({CL_R, type}, &texels[i * bytes]);
      float v;
      std::memcpy(&v, &want[0], 4);
      ASSERT_EQ(got[i], v) << "type " << std::hex << type << std::dec << ", texel value " << i;
    }
    clReleaseMemObject(img);
  }
}

void CL_CALLBACK keep_note(const char* text, const void*, size_t, void* data) {
  static_cast<std::vector<std::string>*>(data)->push_back(text);
}

// A refused image command tells the context's callback why.
TEST_F(Images, RefusedCommandsTellWhy) {
  std::vector<std::string> notes;
  cl_int err = CL_SUCCESS;
  cl_context c = clCreateContext(nullptr, 1, &device, keep_note, &notes, &err);
  ASSERT_EQ(err, CL_SUCCESS);
  cl_command_queue q = clCreateCommandQueue(c, device, 0, &err);
  const cl_image_format f = {CL_RGBA, CL_FLOAT};
  cl_mem img = clCreateImage2D(c, CL_MEM_READ_WRITE, &f, 8, 4, 0, nullptr, &err);
  ASSERT_EQ(err, CL_SUCCESS);
  std::vector<float> host(8 * 4 * 4);
  const size_t origin[3] = {6, 0, 0}, region[3] = {4, 4, 1};
  EXPECT_EQ(clEnqueueReadImage(q, img, CL_TRUE, origin, region, 0, 0, host.data(), 0, nullptr, nullptr),
            CL_INVALID_VALUE);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], "clEnqueueReadImage: the origin and region reach outside the image");
  clReleaseMemObject(img);
  clReleaseCommandQueue(q);
  clReleaseContext(c);
}

}  // namespace
}  // namespace emu_test
