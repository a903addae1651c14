// Sampler objects. A kernel receives a sampler as its CLK_* bits, the same
// value a sampler declared in the kernel's source gets (builtins/image.cl).
#include "api/objects.h"

#include <new>

namespace emu {
namespace {

// The CLK_* bits of OpenCL C for a sampler's properties.
cl_uint sampler_bits(cl_bool normalized, cl_addressing_mode addressing, cl_filter_mode filter) {
  cl_uint bits = normalized ? 1u : 0u;
  switch (addressing) {
    case CL_ADDRESS_CLAMP_TO_EDGE: bits |= 2; break;
    case CL_ADDRESS_CLAMP: bits |= 4; break;
    case CL_ADDRESS_REPEAT: bits |= 6; break;
    case CL_ADDRESS_MIRRORED_REPEAT: bits |= 8; break;
    default: break;
  }
  return bits | (filter == CL_FILTER_LINEAR ? 0x20u : 0x10u);
}

cl_sampler CL_API_CALL CreateSampler(cl_context c, cl_bool normalized, cl_addressing_mode addressing,
                                     cl_filter_mode filter, cl_int* err) {
  if (!valid(c)) return fail<_cl_sampler>(err, CL_INVALID_CONTEXT);
  if (normalized != CL_TRUE && normalized != CL_FALSE)
    return fail<_cl_sampler>(err, explain(CL_INVALID_VALUE, "normalized_coords %u is neither CL_TRUE nor CL_FALSE", normalized));
  if (addressing < CL_ADDRESS_NONE || addressing > CL_ADDRESS_MIRRORED_REPEAT)
    return fail<_cl_sampler>(err, explain(CL_INVALID_VALUE, "addressing_mode 0x%x is not an addressing mode", unsigned(addressing)));
  if (filter != CL_FILTER_NEAREST && filter != CL_FILTER_LINEAR)
    return fail<_cl_sampler>(err, explain(CL_INVALID_VALUE, "filter_mode 0x%x is not a filter mode", unsigned(filter)));
  auto* s = new (std::nothrow) _cl_sampler;
  if (!s) return fail<_cl_sampler>(err, CL_OUT_OF_HOST_MEMORY);
  s->dispatch = &dispatch_table;
  s->tag = Tag::sampler;
  s->context = c;
  retain_context(c);
  s->normalized = normalized;
  s->addressing = addressing;
  s->filter = filter;
  s->bits = sampler_bits(normalized, addressing, filter);
  if (err) *err = CL_SUCCESS;
  return s;
}

cl_int CL_API_CALL RetainSampler(cl_sampler s) { return retain_counted(s, CL_INVALID_SAMPLER); }

cl_int CL_API_CALL ReleaseSampler(cl_sampler s) {
  if (!valid(s)) return CL_INVALID_SAMPLER;
  if (s->refs.fetch_sub(1) == 1) {
    cl_context c = s->context;
    s->tag = Tag{};
    delete s;
    release_context(c);
  }
  return CL_SUCCESS;
}

cl_int CL_API_CALL GetSamplerInfo(cl_sampler s, cl_sampler_info param, size_t size, void* value, size_t* size_ret) {
  if (!valid(s)) return CL_INVALID_SAMPLER;
  switch (param) {
    case CL_SAMPLER_REFERENCE_COUNT: return answer_value(cl_uint(s->refs.load()), size, value, size_ret);
    case CL_SAMPLER_CONTEXT: return answer_value(s->context, size, value, size_ret);
    case CL_SAMPLER_NORMALIZED_COORDS: return answer_value(s->normalized, size, value, size_ret);
    case CL_SAMPLER_ADDRESSING_MODE: return answer_value(s->addressing, size, value, size_ret);
    case CL_SAMPLER_FILTER_MODE: return answer_value(s->filter, size, value, size_ret);
    default: return explain(CL_INVALID_VALUE, "param_name 0x%x is not one this query knows", unsigned(param));
  }
}

}  // namespace

void fill_sampler_slots(cl_icd_dispatch& t) {
  t.clCreateSampler = &CreateSampler;
  t.clRetainSampler = &RetainSampler;
  t.clReleaseSampler = &ReleaseSampler;
  t.clGetSamplerInfo = &GetSamplerInfo;
}

}  // namespace emu
