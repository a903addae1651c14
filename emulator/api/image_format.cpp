// Image formats and the host's texel encoding.
#include "api/image_format.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace emu {
namespace {

bool is_normalised(cl_channel_type t) {
  return t == CL_UNORM_INT8 || t == CL_UNORM_INT16 || t == CL_SNORM_INT8 || t == CL_SNORM_INT16;
}
bool is_packed(cl_channel_type t) {
  return t == CL_UNORM_SHORT_565 || t == CL_UNORM_SHORT_555 || t == CL_UNORM_INT_101010;
}

int channel_count(cl_channel_order o) {
  switch (o) {
    case CL_R: case CL_A: case CL_INTENSITY: case CL_LUMINANCE: return 1;
    case CL_RG: case CL_RA: case CL_Rx: return 2;
    case CL_RGB: case CL_RGx: case CL_RGBx: return 3;
    case CL_RGBA: case CL_BGRA: case CL_ARGB: return 4;
    default: return 0;
  }
}

std::size_t channel_bytes(cl_channel_type t) {
  switch (t) {
    case CL_SNORM_INT8: case CL_UNORM_INT8: case CL_SIGNED_INT8: case CL_UNSIGNED_INT8: return 1;
    case CL_SNORM_INT16: case CL_UNORM_INT16: case CL_SIGNED_INT16: case CL_UNSIGNED_INT16: case CL_HALF_FLOAT:
      return 2;
    case CL_SIGNED_INT32: case CL_UNSIGNED_INT32: case CL_FLOAT: return 4;
    default: return 0;
  }
}

// Round to nearest even of a float already in range.
long rte(float v) { return std::lrint(v); }

float clampf(float v, float lo, float hi) {
  if (std::isnan(v)) return 0.0f;
  return v < lo ? lo : v > hi ? hi : v;
}

std::uint16_t float_to_half(float f) {
  std::uint32_t x;
  std::memcpy(&x, &f, 4);
  const std::uint32_t sign = (x >> 16) & 0x8000u;
  const std::uint32_t mag = x & 0x7fffffffu;
  if (mag >= 0x7f800000u) return static_cast<std::uint16_t>(sign | 0x7c00u | (mag > 0x7f800000u ? 0x200u : 0));
  if (mag >= 0x477ff000u) return static_cast<std::uint16_t>(sign | 0x7c00u);  // rounds to infinity
  if (mag < 0x38800000u) {  // a half subnormal or zero: scale, then round to nearest even
    float a;
    std::memcpy(&a, &mag, 4);
    return static_cast<std::uint16_t>(sign | static_cast<std::uint32_t>(std::nearbyint(a * 16777216.0f)));
  }
  const std::uint32_t rounded = mag + 0x0fffu + ((mag >> 13) & 1u);
  return static_cast<std::uint16_t>(sign | ((rounded - 0x38000000u) >> 13));
}

template <typename T>
void put(unsigned char* out, int i, T v) {
  std::memcpy(out + i * sizeof(T), &v, sizeof(T));
}

}  // namespace

const std::vector<cl_image_format>& supported_image_formats() {
  static const std::vector<cl_image_format> formats = [] {
    std::vector<cl_image_format> out;
    const cl_channel_type all[] = {CL_UNORM_INT8,     CL_UNORM_INT16,    CL_SNORM_INT8,   CL_SNORM_INT16,
                                   CL_SIGNED_INT8,    CL_SIGNED_INT16,   CL_SIGNED_INT32, CL_UNSIGNED_INT8,
                                   CL_UNSIGNED_INT16, CL_UNSIGNED_INT32, CL_HALF_FLOAT,   CL_FLOAT};
    for (cl_channel_order o : {CL_RGBA, CL_R, CL_RG, CL_A, CL_RA, CL_BGRA, CL_ARGB, CL_INTENSITY, CL_LUMINANCE})
      for (cl_channel_type t : all)
        if (valid_image_format({o, t})) out.push_back({o, t});
    for (cl_channel_type t : {CL_UNORM_SHORT_565, CL_UNORM_SHORT_555, CL_UNORM_INT_101010})
      out.push_back({CL_RGB, t});
    return out;
  }();
  return formats;
}

bool valid_image_format(const cl_image_format& f) {
  const cl_channel_order o = f.image_channel_order;
  const cl_channel_type t = f.image_channel_data_type;
  if (!channel_count(o) || (!channel_bytes(t) && !is_packed(t))) return false;
  if (o == CL_RGB || o == CL_RGBx) return is_packed(t);
  if (is_packed(t)) return false;
  if (o == CL_BGRA || o == CL_ARGB) return channel_bytes(t) == 1;
  if (o == CL_INTENSITY || o == CL_LUMINANCE) return is_normalised(t) || t == CL_HALF_FLOAT || t == CL_FLOAT;
  return true;
}

bool supported_image_format(const cl_image_format& f) {
  for (const cl_image_format& s : supported_image_formats())
    if (s.image_channel_order == f.image_channel_order && s.image_channel_data_type == f.image_channel_data_type)
      return true;
  return false;
}

std::size_t image_element_size(const cl_image_format& f) {
  const cl_channel_type t = f.image_channel_data_type;
  if (t == CL_UNORM_INT_101010) return 4;
  if (is_packed(t)) return 2;
  return channel_bytes(t) * channel_count(f.image_channel_order);
}

void encode_texel(const cl_image_format& f, const void* color, unsigned char* out) {
  const cl_channel_type t = f.image_channel_data_type;
  float fv[4];
  std::int32_t iv[4];
  std::uint32_t uv[4];
  std::memcpy(fv, color, 16);
  std::memcpy(iv, color, 16);
  std::memcpy(uv, color, 16);
  if (is_packed(t)) {
    auto q = [&](int c, float scale) { return static_cast<std::uint32_t>(rte(clampf(fv[c], 0, 1) * scale)); };
    if (t == CL_UNORM_SHORT_565) put(out, 0, std::uint16_t(q(0, 31) << 11 | q(1, 63) << 5 | q(2, 31)));
    if (t == CL_UNORM_SHORT_555) put(out, 0, std::uint16_t(q(0, 31) << 10 | q(1, 31) << 5 | q(2, 31)));
    if (t == CL_UNORM_INT_101010) put(out, 0, std::uint32_t(q(0, 1023) << 20 | q(1, 1023) << 10 | q(2, 1023)));
    return;
  }
  // The channels in memory order, as indices of (r, g, b, a).
  int order[4] = {0, 1, 2, 3};
  switch (f.image_channel_order) {
    case CL_A: order[0] = 3; break;
    case CL_RA: order[1] = 3; break;
    case CL_BGRA: order[0] = 2, order[2] = 0; break;
    case CL_ARGB: order[0] = 3, order[1] = 0, order[2] = 1, order[3] = 2; break;
    default: break;
  }
  for (int i = 0; i < channel_count(f.image_channel_order); ++i) {
    const int c = order[i];
    switch (t) {
      case CL_UNORM_INT8: put(out, i, std::uint8_t(rte(clampf(fv[c], 0, 1) * 255.0f))); break;
      case CL_UNORM_INT16: put(out, i, std::uint16_t(rte(clampf(fv[c], 0, 1) * 65535.0f))); break;
      // convert_T_sat_rte(f * scale), as write_imagef: below -1 the type's lowest value.
      case CL_SNORM_INT8: put(out, i, std::int8_t(rte(clampf(fv[c] * 127.0f, -128, 127)))); break;
      case CL_SNORM_INT16: put(out, i, std::int16_t(rte(clampf(fv[c] * 32767.0f, -32768, 32767)))); break;
      case CL_SIGNED_INT8: put(out, i, std::int8_t(iv[c] < -128 ? -128 : iv[c] > 127 ? 127 : iv[c])); break;
      case CL_SIGNED_INT16:
        put(out, i, std::int16_t(iv[c] < -32768 ? -32768 : iv[c] > 32767 ? 32767 : iv[c]));
        break;
      case CL_SIGNED_INT32: put(out, i, iv[c]); break;
      case CL_UNSIGNED_INT8: put(out, i, std::uint8_t(uv[c] > 255 ? 255 : uv[c])); break;
      case CL_UNSIGNED_INT16: put(out, i, std::uint16_t(uv[c] > 65535 ? 65535 : uv[c])); break;
      case CL_UNSIGNED_INT32: put(out, i, uv[c]); break;
      case CL_HALF_FLOAT: put(out, i, float_to_half(fv[c])); break;
      case CL_FLOAT: put(out, i, fv[c]); break;
      default: break;
    }
  }
}

}  // namespace emu
