/* What a kernel receives for an image argument: a pointer to this
 * descriptor, which the runtime fills at each launch (api/ndrange.cpp) and
 * the built-in library reads (builtins/image.cl). One layout for both
 * sides: the runtime's C++ and the built-ins' OpenCL C include this file,
 * and each side checks the offsets below. A sampler reaches a kernel as its
 * CLK_* bits in a pointer-sized value (the encoding of clang's
 * __translate_sampler_initializer argument).
 */
#ifndef EMU_IMAGE_DESC_H
#define EMU_IMAGE_DESC_H

#ifdef __OPENCL_C_VERSION__
#define EMU_IMAGE_DATA __global uchar*
#define EMU_I32 int
#define EMU_I64 long
#else
#include <cstddef>
#include <cstdint>
#define EMU_IMAGE_DATA unsigned char*
#define EMU_I32 std::int32_t
#define EMU_I64 std::int64_t
#endif

typedef struct emu_image {
  EMU_IMAGE_DATA data;   /* texel (0,0,0) */
  EMU_I32 width;         /* texels */
  EMU_I32 height;        /* 1 for 1D images and 1D arrays */
  EMU_I32 depth;         /* 1 but for 3D images */
  EMU_I32 array_size;    /* layers of an array, else 1 */
  EMU_I64 row_pitch;     /* bytes between rows */
  EMU_I64 slice_pitch;   /* bytes between slices of 3D images and layers of arrays */
  EMU_I32 channel_order; /* CL_R ... */
  EMU_I32 channel_type;  /* CL_UNORM_INT8 ... */
  EMU_I32 element_size;  /* bytes of one texel */
  EMU_I32 type;          /* CL_MEM_OBJECT_IMAGE2D ... */
  EMU_I32 arg;           /* the kernel argument's index, for the checking mode's reports */
  EMU_I32 reserved;
} emu_image;

#define EMU_IMAGE_DESC_SIZE 64

#ifdef __OPENCL_C_VERSION__
_Static_assert(sizeof(emu_image) == EMU_IMAGE_DESC_SIZE, "image descriptor layout");
_Static_assert(__builtin_offsetof(emu_image, row_pitch) == 24, "image descriptor layout");
_Static_assert(__builtin_offsetof(emu_image, channel_order) == 40, "image descriptor layout");
_Static_assert(__builtin_offsetof(emu_image, arg) == 56, "image descriptor layout");
#else
static_assert(sizeof(emu_image) == EMU_IMAGE_DESC_SIZE, "image descriptor layout");
static_assert(offsetof(emu_image, row_pitch) == 24, "image descriptor layout");
static_assert(offsetof(emu_image, channel_order) == 40, "image descriptor layout");
static_assert(offsetof(emu_image, arg) == 56, "image descriptor layout");
#endif

#undef EMU_IMAGE_DATA
#undef EMU_I32
#undef EMU_I64

#endif
