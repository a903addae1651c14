// Platform, device and context: one platform with one accelerator device.
#include "compiler/compiler.h"
#include "device.h"
#include "host.h"
#include "runtime.h"

#include "api/image_format.h"
#include "api/objects.h"
#include "exec/pool.h"
#include "exec/printf.h"

#include <new>

namespace emu {
namespace {

const char kPlatformName[] = "Orvel(R) FPGA Emulation Platform for OpenCL(TM)";
const char kPlatformVersion[] = "OpenCL 1.2 Emulation 1.0";
const char kVendor[] = "Orvel(R) Corporation";
const char kProfile[] = "FULL_PROFILE";
const char kPlatformExtensions[] = "cl_khr_icd cl_khr_il_program";
const char kIcdSuffix[] = "ORVEL";

const char kDeviceName[] = "Orvel(R) FPGA Emulation Device";
const char kDriverVersion[] = "1.0";
const char kILVersion[] = "SPIR-V_1.0 SPIR-V_1.1 SPIR-V_1.2 SPIR-V_1.3 SPIR-V_1.4";

cl_int CL_API_CALL GetDeviceIDs(cl_platform_id platform, cl_device_type type,
                                cl_uint n, cl_device_id* devices, cl_uint* count) {
  if (platform && !valid(platform)) return CL_INVALID_PLATFORM;
  const cl_device_type known = CL_DEVICE_TYPE_DEFAULT | CL_DEVICE_TYPE_CPU |
                               CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_ACCELERATOR |
                               CL_DEVICE_TYPE_CUSTOM;
  if (type != CL_DEVICE_TYPE_ALL && (type & ~known || type == 0))
    return CL_INVALID_DEVICE_TYPE;
  if ((n == 0 && devices) || (!devices && !count)) return CL_INVALID_VALUE;
  if (!(type & (CL_DEVICE_TYPE_ACCELERATOR | CL_DEVICE_TYPE_DEFAULT)))
    return CL_DEVICE_NOT_FOUND;
  if (devices) devices[0] = &the_device;
  if (count) *count = 1;
  return CL_SUCCESS;
}

cl_int CL_API_CALL GetDeviceInfo(cl_device_id device, cl_device_info param,
                                 size_t size, void* value, size_t* size_ret) {
  if (!valid(device)) return CL_INVALID_DEVICE;
  auto str = [&](const char* s) { return answer_string(s, size, value, size_ret); };
  auto u32 = [&](cl_uint v) { return answer_value(v, size, value, size_ret); };
  auto u64 = [&](cl_ulong v) { return answer_value(v, size, value, size_ret); };
  auto sz = [&](size_t v) { return answer_value(v, size, value, size_ret); };
  auto flag = [&](bool v) { return answer_value(cl_bool(v ? CL_TRUE : CL_FALSE), size, value, size_ret); };
  switch (param) {
    case CL_DEVICE_TYPE: return answer_value(cl_device_type(CL_DEVICE_TYPE_ACCELERATOR), size, value, size_ret);
    case CL_DEVICE_VENDOR_ID: return u32(0x4f52);
    case CL_DEVICE_MAX_COMPUTE_UNITS: return u32(exec::workers());
    case CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS: return u32(3);
    case CL_DEVICE_MAX_WORK_ITEM_SIZES: {
      const size_t sizes[3] = {kMaxWorkGroupSize, kMaxWorkGroupSize, kMaxWorkGroupSize};
      return answer(sizes, sizeof sizes, size, value, size_ret);
    }
    case CL_DEVICE_MAX_WORK_GROUP_SIZE: return sz(kMaxWorkGroupSize);
    // The widths of the code a build makes now (host's best, or AVX).
    case CL_DEVICE_PREFERRED_VECTOR_WIDTH_CHAR: return u32(vector_bytes(device_target()).preferred_int);
    case CL_DEVICE_NATIVE_VECTOR_WIDTH_CHAR: return u32(vector_bytes(device_target()).native_int);
    case CL_DEVICE_PREFERRED_VECTOR_WIDTH_SHORT: return u32(vector_bytes(device_target()).preferred_int / 2);
    case CL_DEVICE_NATIVE_VECTOR_WIDTH_SHORT: return u32(vector_bytes(device_target()).native_int / 2);
    case CL_DEVICE_PREFERRED_VECTOR_WIDTH_INT: return u32(vector_bytes(device_target()).preferred_int / 4);
    case CL_DEVICE_NATIVE_VECTOR_WIDTH_INT: return u32(vector_bytes(device_target()).native_int / 4);
    case CL_DEVICE_PREFERRED_VECTOR_WIDTH_LONG: return u32(vector_bytes(device_target()).preferred_int / 8);
    case CL_DEVICE_NATIVE_VECTOR_WIDTH_LONG: return u32(vector_bytes(device_target()).native_int / 8);
    case CL_DEVICE_PREFERRED_VECTOR_WIDTH_FLOAT: return u32(vector_bytes(device_target()).preferred_fp / 4);
    case CL_DEVICE_NATIVE_VECTOR_WIDTH_FLOAT: return u32(vector_bytes(device_target()).native_fp / 4);
    case CL_DEVICE_PREFERRED_VECTOR_WIDTH_DOUBLE: return u32(vector_bytes(device_target()).preferred_fp / 8);
    case CL_DEVICE_NATIVE_VECTOR_WIDTH_DOUBLE: return u32(vector_bytes(device_target()).native_fp / 8);
    case CL_DEVICE_PREFERRED_VECTOR_WIDTH_HALF:
    case CL_DEVICE_NATIVE_VECTOR_WIDTH_HALF: return u32(0);  // no cl_khr_fp16
    case CL_DEVICE_MAX_CLOCK_FREQUENCY: return u32(host_clock_mhz());
    case CL_DEVICE_ADDRESS_BITS: return u32(64);
    case CL_DEVICE_MAX_MEM_ALLOC_SIZE: return u64(max_alloc_size());
    case CL_DEVICE_IMAGE_SUPPORT: return flag(kDeviceImageSupport);
    case CL_DEVICE_MAX_READ_IMAGE_ARGS: return u32(kMaxReadImageArgs);
    case CL_DEVICE_MAX_WRITE_IMAGE_ARGS: return u32(kMaxWriteImageArgs);
    case CL_DEVICE_MAX_SAMPLERS: return u32(kMaxSamplers);
    case CL_DEVICE_IMAGE2D_MAX_WIDTH:
    case CL_DEVICE_IMAGE2D_MAX_HEIGHT: return sz(kImage2dMax);
    case CL_DEVICE_IMAGE3D_MAX_WIDTH:
    case CL_DEVICE_IMAGE3D_MAX_HEIGHT:
    case CL_DEVICE_IMAGE3D_MAX_DEPTH: return sz(kImage3dMax);
    case CL_DEVICE_IMAGE_MAX_BUFFER_SIZE: return sz(image_max_buffer_size());
    case CL_DEVICE_IMAGE_MAX_ARRAY_SIZE: return sz(kImageArrayMax);
    case CL_DEVICE_MAX_PARAMETER_SIZE: return sz(kMaxParameterSize);
    case CL_DEVICE_MEM_BASE_ADDR_ALIGN: return u32(kBufferAlign * 8);
    case CL_DEVICE_MIN_DATA_TYPE_ALIGN_SIZE: return u32(128);
    // Division and sqrt are the processor's instructions (divss, sqrtss and
    // their vector forms), correctly rounded.
    case CL_DEVICE_SINGLE_FP_CONFIG:
      return answer_value(cl_device_fp_config(CL_FP_DENORM | CL_FP_INF_NAN | CL_FP_ROUND_TO_NEAREST |
                                              CL_FP_ROUND_TO_ZERO | CL_FP_ROUND_TO_INF | CL_FP_FMA |
                                              CL_FP_CORRECTLY_ROUNDED_DIVIDE_SQRT),
                          size, value, size_ret);
    case CL_DEVICE_DOUBLE_FP_CONFIG:
      return answer_value(cl_device_fp_config(CL_FP_DENORM | CL_FP_INF_NAN | CL_FP_ROUND_TO_NEAREST |
                                              CL_FP_ROUND_TO_ZERO | CL_FP_ROUND_TO_INF | CL_FP_FMA),
                          size, value, size_ret);
    case CL_DEVICE_GLOBAL_MEM_CACHE_TYPE:
      return answer_value(cl_device_mem_cache_type(CL_READ_WRITE_CACHE), size, value, size_ret);
    case CL_DEVICE_GLOBAL_MEM_CACHELINE_SIZE: return u32(host_last_level_cache().line);
    case CL_DEVICE_GLOBAL_MEM_CACHE_SIZE: return u64(host_last_level_cache().size);
    case CL_DEVICE_GLOBAL_MEM_SIZE: return u64(global_mem_size());
    case CL_DEVICE_MAX_CONSTANT_BUFFER_SIZE: return u64(128u << 10);
    case CL_DEVICE_MAX_CONSTANT_ARGS: return u32(480);
    case CL_DEVICE_LOCAL_MEM_TYPE:
      return answer_value(cl_device_local_mem_type(CL_GLOBAL), size, value, size_ret);
    case CL_DEVICE_LOCAL_MEM_SIZE: return u64(kLocalMemSize);
    case CL_DEVICE_ERROR_CORRECTION_SUPPORT: return flag(false);
    case CL_DEVICE_HOST_UNIFIED_MEMORY: return flag(true);
    case CL_DEVICE_PROFILING_TIMER_RESOLUTION: return sz(1);
    case CL_DEVICE_ENDIAN_LITTLE: return flag(true);
    case CL_DEVICE_AVAILABLE: return flag(true);
    case CL_DEVICE_COMPILER_AVAILABLE: return flag(true);
    case CL_DEVICE_LINKER_AVAILABLE: return flag(true);
    case CL_DEVICE_EXECUTION_CAPABILITIES:
      return answer_value(cl_device_exec_capabilities(CL_EXEC_KERNEL), size, value, size_ret);
    case CL_DEVICE_QUEUE_PROPERTIES:
      return answer_value(cl_command_queue_properties(CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE |
                                                      CL_QUEUE_PROFILING_ENABLE),
                          size, value, size_ret);
    case CL_DEVICE_PLATFORM: return answer_value(static_cast<cl_platform_id>(&the_platform), size, value, size_ret);
    case CL_DEVICE_NAME: return str(kDeviceName);
    case CL_DEVICE_VENDOR: return str(kVendor);
    case CL_DRIVER_VERSION: return str(kDriverVersion);
    case CL_DEVICE_PROFILE: return str(kProfile);
    case CL_DEVICE_VERSION: return answer_string(device_version(), size, value, size_ret);
    case CL_DEVICE_OPENCL_C_VERSION: return answer_string(device_opencl_c_version(), size, value, size_ret);
    case CL_DEVICE_EXTENSIONS: return answer_string(device_extensions(), size, value, size_ret);
    case CL_DEVICE_IL_VERSION_KHR: return str(kILVersion);
    case CL_DEVICE_BUILT_IN_KERNELS: return str("");
    case CL_DEVICE_PARENT_DEVICE: return answer_value(cl_device_id(nullptr), size, value, size_ret);
    case CL_DEVICE_PARTITION_MAX_SUB_DEVICES: return u32(0);
    case CL_DEVICE_PARTITION_PROPERTIES:
    case CL_DEVICE_PARTITION_TYPE: {
      const cl_device_partition_property none = 0;
      return answer_value(none, size, value, size_ret);
    }
    case CL_DEVICE_PARTITION_AFFINITY_DOMAIN:
      return answer_value(cl_device_affinity_domain(0), size, value, size_ret);
    case CL_DEVICE_REFERENCE_COUNT: return u32(1);
    case CL_DEVICE_PREFERRED_INTEROP_USER_SYNC: return flag(true);
    case CL_DEVICE_PRINTF_BUFFER_SIZE: return sz(exec::kPrintfBufferSize);
    default: return CL_INVALID_VALUE;
  }
}

cl_int CL_API_CALL RetainDevice(cl_device_id d) { return valid(d) ? CL_SUCCESS : CL_INVALID_DEVICE; }
cl_int CL_API_CALL ReleaseDevice(cl_device_id d) { return valid(d) ? CL_SUCCESS : CL_INVALID_DEVICE; }

using Notify = void(CL_CALLBACK*)(const char*, const void*, size_t, void*);

cl_context make_context(const cl_context_properties* props, Notify notify,
                        void* data, cl_int* err) {
  auto fail = [&](cl_int code) -> cl_context {
    if (err) *err = code;
    return nullptr;
  };
  if (!notify && data) return fail(CL_INVALID_VALUE);
  std::vector<cl_context_properties> kept;
  if (props) {
    bool platform_seen = false;
    for (const cl_context_properties* p = props; *p; p += 2) {
      if (p[0] != CL_CONTEXT_PLATFORM) return fail(CL_INVALID_PROPERTY);
      if (platform_seen) return fail(CL_INVALID_PROPERTY);
      platform_seen = true;
      if (!valid(reinterpret_cast<cl_platform_id>(p[1]))) return fail(CL_INVALID_PLATFORM);
      kept.push_back(p[0]);
      kept.push_back(p[1]);
    }
    kept.push_back(0);
  }
  auto* c = new (std::nothrow) _cl_context;
  if (!c) return fail(CL_OUT_OF_HOST_MEMORY);
  c->dispatch = &dispatch_table;
  c->tag = Tag::context;
  c->properties = std::move(kept);
  c->notify = notify;
  c->notify_data = data;
  if (err) *err = CL_SUCCESS;
  return c;
}

cl_context CL_API_CALL CreateContext(const cl_context_properties* props, cl_uint n,
                                     const cl_device_id* devices, Notify notify,
                                     void* data, cl_int* err) {
  if (n == 0 || !devices) {
    if (err) *err = CL_INVALID_VALUE;
    return nullptr;
  }
  for (cl_uint i = 0; i < n; ++i) {
    if (!valid(devices[i])) {
      if (err) *err = CL_INVALID_DEVICE;
      return nullptr;
    }
  }
  return make_context(props, notify, data, err);
}

cl_context CL_API_CALL CreateContextFromType(const cl_context_properties* props,
                                             cl_device_type type, Notify notify,
                                             void* data, cl_int* err) {
  cl_uint count = 0;
  cl_int rc = GetDeviceIDs(nullptr, type, 0, nullptr, &count);
  if (rc != CL_SUCCESS) return fail<_cl_context>(err, rc);
  return make_context(props, notify, data, err);
}

cl_int CL_API_CALL RetainContext(cl_context c) {
  if (!valid(c)) return CL_INVALID_CONTEXT;
  retain_context(c);
  return CL_SUCCESS;
}

cl_int CL_API_CALL ReleaseContext(cl_context c) {
  if (!valid(c)) return CL_INVALID_CONTEXT;
  release_context(c);
  return CL_SUCCESS;
}

cl_int CL_API_CALL GetContextInfo(cl_context c, cl_context_info param, size_t size,
                                  void* value, size_t* size_ret) {
  if (!valid(c)) return CL_INVALID_CONTEXT;
  switch (param) {
    case CL_CONTEXT_REFERENCE_COUNT: return answer_value(cl_uint(c->refs.load()), size, value, size_ret);
    case CL_CONTEXT_NUM_DEVICES: return answer_value(cl_uint(1), size, value, size_ret);
    case CL_CONTEXT_DEVICES: return answer_value(static_cast<cl_device_id>(&the_device), size, value, size_ret);
    case CL_CONTEXT_PROPERTIES:
      return answer(c->properties.data(), c->properties.size() * sizeof(cl_context_properties),
                    size, value, size_ret);
    default: return CL_INVALID_VALUE;
  }
}

cl_int CL_API_CALL UnloadCompiler() { return CL_SUCCESS; }
cl_int CL_API_CALL UnloadPlatformCompiler(cl_platform_id p) {
  return valid(p) ? CL_SUCCESS : CL_INVALID_PLATFORM;
}

}  // namespace

cl_int CL_API_CALL GetPlatformIDs(cl_uint n, cl_platform_id* platforms, cl_uint* count) {
  if ((n == 0 && platforms) || (!platforms && !count)) return CL_INVALID_VALUE;
  if (platforms) platforms[0] = &the_platform;
  if (count) *count = 1;
  return CL_SUCCESS;
}

cl_int CL_API_CALL GetPlatformInfo(cl_platform_id platform, cl_platform_info param,
                                   size_t size, void* value, size_t* size_ret) {
  if (platform && !valid(platform)) return CL_INVALID_PLATFORM;
  switch (param) {
    case CL_PLATFORM_PROFILE: return answer_string(kProfile, size, value, size_ret);
    case CL_PLATFORM_VERSION: return answer_string(kPlatformVersion, size, value, size_ret);
    case CL_PLATFORM_NAME: return answer_string(kPlatformName, size, value, size_ret);
    case CL_PLATFORM_VENDOR: return answer_string(kVendor, size, value, size_ret);
    case CL_PLATFORM_EXTENSIONS: return answer_string(kPlatformExtensions, size, value, size_ret);
    case CL_PLATFORM_ICD_SUFFIX_KHR: return answer_string(kIcdSuffix, size, value, size_ret);
    default: return CL_INVALID_VALUE;
  }
}

void retain_context(cl_context c) { c->refs.fetch_add(1); }

void release_context(cl_context c) {
  if (c->refs.fetch_sub(1) == 1) {
    c->tag = Tag{};
    delete c;
  }
}

void fill_platform_slots(cl_icd_dispatch& t) {
  t.clGetPlatformIDs = &GetPlatformIDs;
  t.clGetPlatformInfo = &GetPlatformInfo;
  t.clGetDeviceIDs = &GetDeviceIDs;
  t.clGetDeviceInfo = &GetDeviceInfo;
  t.clRetainDevice = &RetainDevice;
  t.clReleaseDevice = &ReleaseDevice;
  t.clCreateContext = &CreateContext;
  t.clCreateContextFromType = &CreateContextFromType;
  t.clRetainContext = &RetainContext;
  t.clReleaseContext = &ReleaseContext;
  t.clGetContextInfo = &GetContextInfo;
  t.clUnloadCompiler = &UnloadCompiler;
  t.clUnloadPlatformCompiler = &UnloadPlatformCompiler;
  t.clGetExtensionFunctionAddress = &GetExtensionFunctionAddress;
  t.clGetExtensionFunctionAddressForPlatform = &GetExtensionFunctionAddressForPlatform;
}

}  // namespace emu
