// Image formats: which the device supports, the size of their texels, and
// the host's conversion of a fill colour to a texel (clEnqueueFillImage).
#pragma once

#include "runtime.h"

#include <cstddef>
#include <vector>

namespace emu {

// The device's image limits (CL_DEVICE_IMAGE2D_MAX_WIDTH ...).
constexpr std::size_t kImage2dMax = 16384;
constexpr std::size_t kImage3dMax = 2048;
constexpr std::size_t kImageArrayMax = 2048;
constexpr unsigned kMaxSamplers = 16;
constexpr unsigned kMaxReadImageArgs = 128;
constexpr unsigned kMaxWriteImageArgs = 64;
// CL_DEVICE_IMAGE_MAX_BUFFER_SIZE, in texels.
std::size_t image_max_buffer_size();

// The formats clGetSupportedImageFormats lists, for every image type.
const std::vector<cl_image_format>& supported_image_formats();

// Whether the order and the type are known and go together (CL_RGB only
// with the packed types, CL_BGRA only with 8-bit channels, ...).
bool valid_image_format(const cl_image_format& f);
bool supported_image_format(const cl_image_format& f);

// Bytes of one texel of a valid format.
std::size_t image_element_size(const cl_image_format& f);

// The texel of a valid format for a colour given as four floats, ints or
// uints (by the channel type), with the conversions and saturation of
// write_image{f,i,ui}. Writes image_element_size(f) bytes.
void encode_texel(const cl_image_format& f, const void* color, unsigned char* out);

}  // namespace emu
