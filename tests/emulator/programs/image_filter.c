/* Images through samplers on 2048x2048 RGBA texels of 8 bits: a 3x3 box
 * filter read with nearest filtering (clamp to the edge, integer
 * coordinates), and a resampling to 1536x1536 with linear filtering
 * (normalised coordinates), each written to an image of its own. */
#include <math.h>

#include "host.h"

static const char* kSource =
    "constant sampler_t nearest = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;\n"
    "kernel void blur(read_only image2d_t in, write_only image2d_t out) {\n"
    "  int x = get_global_id(0), y = get_global_id(1);\n"
    "  float4 sum = 0.0f;\n"
    "  for (int dy = -1; dy <= 1; ++dy)\n"
    "    for (int dx = -1; dx <= 1; ++dx) sum += read_imagef(in, nearest, (int2)(x + dx, y + dy));\n"
    "  write_imagef(out, (int2)(x, y), sum * (1.0f / 9.0f));\n"
    "}\n"
    "kernel void resample(read_only image2d_t in, sampler_t s, float2 scale, write_only image2d_t out) {\n"
    "  int x = get_global_id(0), y = get_global_id(1);\n"
    "  float2 at = ((float2)(x, y) + 0.5f) * scale;\n"
    "  write_imagef(out, (int2)(x, y), read_imagef(in, s, at));\n"
    "}\n";

static cl_mem make_image(Host* h, int w, int ht, cl_mem_flags flags, void* data) {
  const cl_image_format f = {CL_RGBA, CL_UNORM_INT8};
  cl_image_desc d;
  memset(&d, 0, sizeof d);
  d.image_type = CL_MEM_OBJECT_IMAGE2D;
  d.image_width = (size_t)w;
  d.image_height = (size_t)ht;
  cl_int err;
  cl_mem m = clCreateImage(h->context, flags | (data ? CL_MEM_COPY_HOST_PTR : 0), &f, &d, data, &err);
  CHECK(err);
  return m;
}

static unsigned char texel(const unsigned char* img, int w, int ht, int x, int y, int c) {
  x = x < 0 ? 0 : x >= w ? w - 1 : x;
  y = y < 0 ? 0 : y >= ht ? ht - 1 : y;
  return img[((size_t)y * w + x) * 4 + c];
}

static unsigned char to_unorm8(float v) {
  v = v < 0 ? 0 : v > 1 ? 1 : v;
  return (unsigned char)lrintf(v * 255.0f);
}

/* Values that differ from the host's by more than one step. */
static long compare(const unsigned char* got, const unsigned char* want, size_t n) {
  long bad = 0;
  for (size_t i = 0; i < n; ++i)
    if (abs((int)got[i] - (int)want[i]) > 1) ++bad;
  return bad;
}

int main(int argc, char** argv) {
  Host h;
  host_open(&h, argc, argv);
  const int w = 2048, ht = 2048, rw = 1536, rh = 1536;
  const size_t count = (size_t)w * ht * 4, rcount = (size_t)rw * rh * 4;
  unsigned char* src = malloc(count);
  unsigned char* got = malloc(count);
  unsigned char* want = malloc(count);
  for (size_t i = 0; i < count; ++i) src[i] = (unsigned char)((i * 2654435761u) >> 13);
  cl_mem in = make_image(&h, w, ht, CL_MEM_READ_ONLY, src);
  cl_mem out = make_image(&h, w, ht, CL_MEM_WRITE_ONLY, NULL);
  cl_mem small = make_image(&h, rw, rh, CL_MEM_WRITE_ONLY, NULL);
  cl_program p;
  cl_kernel blur = host_kernel(&h, kSource, "blur", &p);
  cl_int err;
  cl_kernel resample = clCreateKernel(p, "resample", &err);
  CHECK(err);
  cl_sampler s = clCreateSampler(h.context, CL_TRUE, CL_ADDRESS_CLAMP_TO_EDGE, CL_FILTER_LINEAR, &err);
  CHECK(err);
  const float scale[2] = {1.0f / rw, 1.0f / rh};
  CHECK(clSetKernelArg(blur, 0, sizeof in, &in));
  CHECK(clSetKernelArg(blur, 1, sizeof out, &out));
  CHECK(clSetKernelArg(resample, 0, sizeof in, &in));
  CHECK(clSetKernelArg(resample, 1, sizeof s, &s));
  CHECK(clSetKernelArg(resample, 2, sizeof scale, scale));
  CHECK(clSetKernelArg(resample, 3, sizeof small, &small));
  const size_t global[2] = {(size_t)w, (size_t)ht}, rglobal[2] = {(size_t)rw, (size_t)rh};
  const size_t origin[3] = {0, 0, 0}, region[3] = {(size_t)w, (size_t)ht, 1}, rregion[3] = {(size_t)rw, (size_t)rh, 1};
  CHECK(clEnqueueNDRangeKernel(h.queue, blur, 2, NULL, global, NULL, 0, NULL, NULL));
  CHECK(clEnqueueReadImage(h.queue, out, CL_TRUE, origin, region, 0, 0, got, 0, NULL, NULL));
  const double build_ms = now_ms() - h.start_ms;
  for (int y = 0; y < ht; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) {
        float sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) sum += texel(src, w, ht, x + dx, y + dy, c) / 255.0f;
        want[((size_t)y * w + x) * 4 + c] = to_unorm8(sum * (1.0f / 9.0f));
      }
  const long bad_blur = compare(got, want, count);
  const double blur_ms = host_median(&h, blur, 2, global, NULL);

  CHECK(clEnqueueNDRangeKernel(h.queue, resample, 2, NULL, rglobal, NULL, 0, NULL, NULL));
  CHECK(clEnqueueReadImage(h.queue, small, CL_TRUE, origin, rregion, 0, 0, got, 0, NULL, NULL));
  for (int y = 0; y < rh; ++y)
    for (int x = 0; x < rw; ++x) {
      const float u = (x + 0.5f) * scale[0] * w - 0.5f, v = (y + 0.5f) * scale[1] * ht - 0.5f;
      const int i0 = (int)floorf(u), j0 = (int)floorf(v);
      const float a = u - floorf(u), b = v - floorf(v);
      for (int c = 0; c < 4; ++c) {
        const float t = (1 - a) * (1 - b) * texel(src, w, ht, i0, j0, c) + a * (1 - b) * texel(src, w, ht, i0 + 1, j0, c) +
                        (1 - a) * b * texel(src, w, ht, i0, j0 + 1, c) + a * b * texel(src, w, ht, i0 + 1, j0 + 1, c);
        want[((size_t)y * rw + x) * 4 + c] = to_unorm8(t / 255.0f);
      }
    }
  const long bad_resample = compare(got, want, rcount);
  const double resample_ms = host_median(&h, resample, 2, rglobal, NULL);
  const int rc = host_report("image_blur", build_ms, blur_ms, bad_blur) |
                 host_report("image_resample", build_ms, resample_ms, bad_resample);
  clReleaseSampler(s);
  clReleaseKernel(resample);
  clReleaseMemObject(small);
  host_release(&h, blur, p, 2, (cl_mem[]){in, out});
  free(src);
  free(got);
  free(want);
  return rc;
}
