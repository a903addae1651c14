// Kernel objects: creation, arguments and the queries. A program's host
// code is made when it is built (the first kernel waits for what the build
// left running); one loaded from a binary whose native code
// runs here has it from clCreateProgramWithBinary, any other gets it when
// its first kernel is created.
#include "api/objects.h"
#include "check/check.h"
#include "compiler/compiler.h"
#include "exec/image.h"
#include "settings.h"

#include <cstring>
#include <new>

namespace emu {
namespace {

// The host code of an executable, made on first use unless its build made it.
cl_int program_image(cl_program p, std::shared_ptr<exec::Image>& image) {
  std::lock_guard<std::mutex> g(p->lock);
  ProgramState& s = p->state;
  if (s.kind != BinaryKind::executable || s.status != CL_BUILD_SUCCESS)
    return explain(CL_INVALID_PROGRAM_EXECUTABLE, "the program has no executable built successfully (build it first, and see its build log)");
  finish_host_code(s);
  if (s.host_code_failed)
    return explain(CL_INVALID_PROGRAM_EXECUTABLE, "the program's code could not be generated (see the build log)");
  const bool checking = s.check || check::enabled();
  if (!s.image && !s.native.empty() && !checking) {
    // Stored code as it is, when it can run here without its bitcode.
    std::string ignored;  // build_image tells why, if it matters
    std::lock_guard<std::mutex> llvm(compiler_lock());
    s.image = exec::load_image(s.native, s.target, ignored);
  }
  if (!s.image) {
    if (!validate_put_off_bitcode(s))
      return explain(CL_INVALID_PROGRAM_EXECUTABLE, "the program binary is refused (see the build log)");
    std::lock_guard<std::mutex> llvm(compiler_lock());
    s.image = exec::build_image(s.bitcode, s.target, s.log, s.native, nullptr, s.check,
                                s.verbose || settings::verbose());
    if (!s.image) return explain(CL_INVALID_PROGRAM_EXECUTABLE, "the program's code could not be generated (see the build log)");
  }
  image = s.image;
  return CL_SUCCESS;
}

// The memory object type of an image argument's type name.
cl_mem_object_type image_type_of(const std::string& type) {
  if (type == "image1d_t") return CL_MEM_OBJECT_IMAGE1D;
  if (type == "image1d_buffer_t") return CL_MEM_OBJECT_IMAGE1D_BUFFER;
  if (type == "image1d_array_t") return CL_MEM_OBJECT_IMAGE1D_ARRAY;
  if (type == "image2d_t") return CL_MEM_OBJECT_IMAGE2D;
  if (type == "image2d_array_t") return CL_MEM_OBJECT_IMAGE2D_ARRAY;
  if (type == "image3d_t") return CL_MEM_OBJECT_IMAGE3D;
  return 0;
}

// A buffer given for an image argument or an image for a buffer argument.
cl_int not_declared(cl_kernel k, cl_uint index, const exec::ArgInfo& info) {
  return refuse(k->program->context, CL_INVALID_MEM_OBJECT,
                "clSetKernelArg: argument " + std::to_string(index) + " of kernel '" + k->name + "' is declared " +
                    info.type_name + ", which this memory object is not");
}

// The names of a program's kernels (the first eight), for a name that is
// not one of them.
std::string kernel_names(const exec::Image& image) {
  if (image.kernels.empty()) return " (it has none)";
  std::string s;
  size_t shown = 0;
  for (const exec::KernelInfo& k : image.kernels) {
    if (shown == 8) {
      s += ", ...";
      break;
    }
    s += (shown++ ? ", '" : "; its kernels: '") + k.name + "'";
  }
  return s;
}

cl_kernel make_kernel(cl_program p, std::shared_ptr<exec::Image> image, const exec::KernelInfo* info) {
  auto* k = new (std::nothrow) _cl_kernel;
  if (!k) return nullptr;
  auto* d = new (std::nothrow) KernelData;
  if (!d) {
    delete k;
    return nullptr;
  }
  d->image = std::move(image);
  d->info = info;
  d->args.resize(info->args.size());
  k->dispatch = &dispatch_table;
  k->tag = Tag::kernel;
  k->program = p;
  k->name = info->name;
  k->data = d;
  p->refs.fetch_add(1);
  p->kernels_attached.fetch_add(1);
  return k;
}

cl_kernel CL_API_CALL CreateKernel(cl_program p, const char* name, cl_int* err) {
  if (!valid(p)) return fail<_cl_kernel>(err, CL_INVALID_PROGRAM);
  if (!name) return fail<_cl_kernel>(err, explain(CL_INVALID_VALUE, "kernel_name is null"));
  std::shared_ptr<exec::Image> image;
  if (cl_int rc = program_image(p, image)) return fail<_cl_kernel>(err, rc);
  const exec::KernelInfo* info = image->find(name);
  if (!info) return fail<_cl_kernel>(err, explain(CL_INVALID_KERNEL_NAME, "no kernel named '%s' in the program%s",
                                                  printable(name).c_str(), kernel_names(*image).c_str()));
  cl_kernel k = make_kernel(p, image, info);
  if (!k) return fail<_cl_kernel>(err, CL_OUT_OF_HOST_MEMORY);
  if (err) *err = CL_SUCCESS;
  return k;
}

cl_int CL_API_CALL CreateKernelsInProgram(cl_program p, cl_uint n, cl_kernel* kernels, cl_uint* count) {
  if (!valid(p)) return CL_INVALID_PROGRAM;
  std::shared_ptr<exec::Image> image;
  if (cl_int rc = program_image(p, image)) return rc;
  const size_t total = image->kernels.size();
  if (kernels && n < total)
    return explain(CL_INVALID_VALUE, "num_kernels is %u, but the program has %zu kernels", n, total);
  if (kernels) {
    for (size_t i = 0; i < total; ++i) {
      kernels[i] = make_kernel(p, image, &image->kernels[i]);
      if (!kernels[i]) {
        for (size_t j = 0; j < i; ++j) dispatch_table.clReleaseKernel(kernels[j]);
        return CL_OUT_OF_HOST_MEMORY;
      }
    }
  }
  if (count) *count = static_cast<cl_uint>(total);
  return CL_SUCCESS;
}

cl_int CL_API_CALL RetainKernel(cl_kernel k) { return retain_counted(k, CL_INVALID_KERNEL); }

cl_int CL_API_CALL ReleaseKernel(cl_kernel k) {
  if (!valid(k)) return CL_INVALID_KERNEL;
  if (k->refs.fetch_sub(1) == 1) {
    cl_program p = k->program;
    for (KernelArg& a : k->data->args)
      if (a.mem) drop_mem(a.mem);
    delete k->data;
    k->tag = Tag{};
    delete k;
    p->kernels_attached.fetch_sub(1);
    dispatch_table.clReleaseProgram(p);
  }
  return CL_SUCCESS;
}

cl_int CL_API_CALL SetKernelArg(cl_kernel k, cl_uint index, size_t size, const void* value) {
  if (!valid(k)) return CL_INVALID_KERNEL;
  KernelData& d = *k->data;
  if (index >= d.info->args.size())
    return explain(CL_INVALID_ARG_INDEX, "argument index %u is out of range: kernel '%s' has %zu arguments", index,
                   k->name.c_str(), d.info->args.size());
  const exec::ArgInfo& info = d.info->args[index];
  const std::string what = arg_label(k, index) + " of kernel '" + k->name + "'";
  auto wrong_size = [&](size_t expected, const char* type) {
    return explain(CL_INVALID_ARG_SIZE, "%s is %s: arg_size must be %zu, not %zu", what.c_str(), type, expected, size);
  };
  KernelArg arg;
  arg.set = true;
  switch (info.kind) {
    case exec::ArgKind::local:
      if (value) return explain(CL_INVALID_ARG_VALUE, "%s is __local: arg_value must be null", what.c_str());
      if (size == 0) return explain(CL_INVALID_ARG_SIZE, "%s is __local: arg_size must not be 0", what.c_str());
      if (size > kLocalMemSize)
        return refuse(k->program->context, CL_INVALID_ARG_SIZE,
                      "clSetKernelArg: __local argument " + std::to_string(index) + " of kernel '" + k->name +
                          "': " + std::to_string(size) + " bytes, more than the device's " +
                          std::to_string(kLocalMemSize) + " bytes of local memory");
      arg.local_size = size;
      break;
    case exec::ArgKind::global:
    case exec::ArgKind::constant: {
      if (size != sizeof(cl_mem)) return wrong_size(sizeof(cl_mem), "a buffer (a cl_mem)");
      cl_mem m = value ? *static_cast<const cl_mem*>(value) : nullptr;
      if (m) {
        if (!valid(m))
          return explain(CL_INVALID_MEM_OBJECT, "%s: %p is not a valid memory object", what.c_str(), static_cast<void*>(m));
        if (m->context != k->program->context)
          return explain(CL_INVALID_MEM_OBJECT, "%s: the buffer is of another context than the kernel", what.c_str());
        if (is_image(m)) return not_declared(k, index, info);
        hold_mem(m);
        arg.mem = m;
      }
      break;
    }
    case exec::ArgKind::image: {
      if (size != sizeof(cl_mem)) return wrong_size(sizeof(cl_mem), "an image (a cl_mem)");
      if (!value) return explain(CL_INVALID_ARG_VALUE, "%s is an image: arg_value must not be null", what.c_str());
      cl_mem m = *static_cast<const cl_mem*>(value);
      if (!valid(m) || m->context != k->program->context)
        return explain(CL_INVALID_MEM_OBJECT, "%s: %p is not a valid image of the kernel's context", what.c_str(),
                       static_cast<void*>(m));
      if (!is_image(m)) return not_declared(k, index, info);
      // The type is known from the argument's type name (a module without
      // that metadata takes any image).
      const cl_mem_object_type wanted = image_type_of(info.type_name);
      if (wanted && wanted != m->type)
        return refuse(k->program->context, CL_INVALID_ARG_VALUE,
                      "clSetKernelArg: argument " + std::to_string(index) + " of kernel '" + k->name +
                          "' is declared " + info.type_name + ", which this image is not");
      hold_mem(m);
      arg.mem = m;
      break;
    }
    case exec::ArgKind::sampler: {
      if (size != sizeof(cl_sampler)) return wrong_size(sizeof(cl_sampler), "a sampler (a cl_sampler)");
      cl_sampler sampler = value ? *static_cast<const cl_sampler*>(value) : nullptr;
      if (!valid(sampler) || sampler->context != k->program->context)
        return explain(CL_INVALID_SAMPLER, "%s: %p is not a valid sampler of the kernel's context", what.c_str(),
                       static_cast<void*>(sampler));
      const std::uintptr_t bits = sampler->bits;
      arg.value.resize(sizeof bits);
      std::memcpy(arg.value.data(), &bits, sizeof bits);
      break;
    }
    case exec::ArgKind::value:
      if (size != info.size) return wrong_size(info.size, info.type_name.empty() ? "a value" : info.type_name.c_str());
      if (!value) return explain(CL_INVALID_ARG_VALUE, "%s is a value: arg_value must not be null", what.c_str());
      arg.value.assign(static_cast<const unsigned char*>(value), static_cast<const unsigned char*>(value) + size);
      break;
  }
  std::lock_guard<std::mutex> g(d.lock);
  if (d.args[index].mem) drop_mem(d.args[index].mem);
  d.args[index] = std::move(arg);
  return CL_SUCCESS;
}

cl_int CL_API_CALL GetKernelInfo(cl_kernel k, cl_kernel_info param, size_t size, void* value,
                                 size_t* size_ret) {
  if (!valid(k)) return CL_INVALID_KERNEL;
  const exec::KernelInfo& info = *k->data->info;
  switch (param) {
    case CL_KERNEL_FUNCTION_NAME: return answer_string(k->name, size, value, size_ret);
    case CL_KERNEL_NUM_ARGS: return answer_value(cl_uint(info.args.size()), size, value, size_ret);
    case CL_KERNEL_REFERENCE_COUNT: return answer_value(cl_uint(k->refs.load()), size, value, size_ret);
    case CL_KERNEL_CONTEXT: return answer_value(k->program->context, size, value, size_ret);
    case CL_KERNEL_PROGRAM: return answer_value(k->program, size, value, size_ret);
    case CL_KERNEL_ATTRIBUTES: return answer_string(info.attributes, size, value, size_ret);
    default: return explain(CL_INVALID_VALUE, "param_name 0x%x is not one this query knows", unsigned(param));
  }
}

cl_int CL_API_CALL GetKernelArgInfo(cl_kernel k, cl_uint index, cl_kernel_arg_info param, size_t size,
                                    void* value, size_t* size_ret) {
  if (!valid(k)) return CL_INVALID_KERNEL;
  const exec::KernelInfo& info = *k->data->info;
  if (index >= info.args.size())
    return explain(CL_INVALID_ARG_INDEX, "argument index %u is out of range: kernel '%s' has %zu arguments", index,
                   k->name.c_str(), info.args.size());
  if (!info.arg_names)
    return explain(CL_KERNEL_ARG_INFO_NOT_AVAILABLE, "the program was not built with -cl-kernel-arg-info");
  const exec::ArgInfo& a = info.args[index];
  switch (param) {
    case CL_KERNEL_ARG_ADDRESS_QUALIFIER: return answer_value(a.address, size, value, size_ret);
    case CL_KERNEL_ARG_ACCESS_QUALIFIER: return answer_value(a.access, size, value, size_ret);
    case CL_KERNEL_ARG_TYPE_NAME: return answer_string(a.type_name, size, value, size_ret);
    case CL_KERNEL_ARG_TYPE_QUALIFIER: return answer_value(a.type_qualifier, size, value, size_ret);
    case CL_KERNEL_ARG_NAME: return answer_string(a.name, size, value, size_ret);
    default: return explain(CL_INVALID_VALUE, "param_name 0x%x is not one this query knows", unsigned(param));
  }
}

cl_int CL_API_CALL GetKernelWorkGroupInfo(cl_kernel k, cl_device_id device, cl_kernel_work_group_info param,
                                          size_t size, void* value, size_t* size_ret) {
  if (!valid(k)) return CL_INVALID_KERNEL;
  if (device && !valid(device)) return explain(CL_INVALID_DEVICE, "%p is not the platform's device", static_cast<void*>(device));
  const exec::KernelInfo& info = *k->data->info;
  switch (param) {
    case CL_KERNEL_WORK_GROUP_SIZE: return answer_value(size_t(kMaxWorkGroupSize), size, value, size_ret);
    case CL_KERNEL_COMPILE_WORK_GROUP_SIZE:
      return answer(info.required_size, sizeof info.required_size, size, value, size_ret);
    case CL_KERNEL_LOCAL_MEM_SIZE: {
      cl_ulong local = info.static_local_size;
      std::lock_guard<std::mutex> g(k->data->lock);
      for (const KernelArg& a : k->data->args) local += a.local_size;
      return answer_value(local, size, value, size_ret);
    }
    case CL_KERNEL_PREFERRED_WORK_GROUP_SIZE_MULTIPLE: return answer_value(size_t(8), size, value, size_ret);
    case CL_KERNEL_PRIVATE_MEM_SIZE: return answer_value(cl_ulong(info.private_size), size, value, size_ret);
    default: return explain(CL_INVALID_VALUE, "param_name 0x%x is not one this query knows", unsigned(param));
  }
}

}  // namespace

void fill_kernel_slots(cl_icd_dispatch& t) {
  t.clCreateKernel = &CreateKernel;
  t.clCreateKernelsInProgram = &CreateKernelsInProgram;
  t.clRetainKernel = &RetainKernel;
  t.clReleaseKernel = &ReleaseKernel;
  t.clSetKernelArg = &SetKernelArg;
  t.clGetKernelInfo = &GetKernelInfo;
  t.clGetKernelArgInfo = &GetKernelArgInfo;
  t.clGetKernelWorkGroupInfo = &GetKernelWorkGroupInfo;
}

void fill_api_slots(cl_icd_dispatch& t) {
  fill_memory_slots(t);
  fill_queue_slots(t);
  fill_event_slots(t);
  fill_kernel_slots(t);
  fill_enqueue_slots(t);
  fill_ndrange_slots(t);
  fill_image_slots(t);
  fill_sampler_slots(t);
}

}  // namespace emu
