// Program objects: made from source, a binary or SPIR-V; compiled, linked and
// built through the compiler (compiler/) and its cache; a binary's bitcode
// validated before anything in this process reads it; the program queries.
// Kernel objects are api/kernel.cpp's.
#include "api/explain.h"
#include "api/objects.h"
#include "check/check.h"
#include "compiler/cache.h"
#include "compiler/compiler.h"
#include "exec/image.h"
#include "runtime.h"
#include "settings.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace emu {
namespace {

cl_program make_program(cl_context context) {
  auto* p = new (std::nothrow) _cl_program;
  if (!p) return nullptr;
  p->dispatch = &dispatch_table;
  p->tag = Tag::program;
  p->context = context;
  retain_context(context);
  return p;
}

void destroy_program(cl_program p) {
  finish_host_code(p->state);
  cl_context c = p->context;
  p->tag = Tag{};
  delete p;
  release_context(c);
}

// Validates a device list of a compile, link or build call.
cl_int validate_devices(cl_uint n, const cl_device_id* devices) {
  if ((n == 0) != (devices == nullptr))
    return explain(CL_INVALID_VALUE, n ? "num_devices is %u, but device_list is null"
                                       : "num_devices is %u, but device_list is not null", n);
  for (cl_uint i = 0; i < n; ++i)
    if (!valid(devices[i]))
      return explain(CL_INVALID_DEVICE, "device %u of the list (%p) is not the platform's device", i,
                     static_cast<void*>(devices[i]));
  return CL_SUCCESS;
}

// Why a compile, link or build failed: its step and the first error of its
// log, which holds the rest.
std::string first_error(const std::string& log) {
  const size_t at = log.find("error: ");
  if (at == std::string::npos) return "";
  const size_t start = log.rfind('\n', at);
  std::string line = log.substr(start == std::string::npos ? 0 : start + 1);
  line = line.substr(0, line.find('\n'));
  return line.compare(0, 7, "error: ") == 0 ? line.substr(7) : line;
}

void explain_failure(cl_int rc, const char* step, const std::string& log) {
  const std::string first = first_error(log);
  if (rc == CL_INVALID_BUILD_OPTIONS || rc == CL_INVALID_COMPILER_OPTIONS)
    explain(rc, "the options are refused: %s", first.c_str());
  else
    explain(rc, "the %s failed%s%s (see the build log)", step, first.empty() ? "" : ": ", first.c_str());
}

// The log line of a refused binary.
std::string refusal(std::string why) {
  while (!why.empty() && why.back() == '\n') why.pop_back();
  if (why.empty()) why = "the bitcode cannot be read";
  return "error: the program binary is refused: " + why + "\n";
}

// Records the outcome of a step that produced a binary.
void set_binary(ProgramState& s, BinaryKind kind, std::uint32_t target, std::string bitcode,
                std::string native = {}) {
  s.kind = kind;
  s.target = target;
  s.bitcode = std::move(bitcode);
  s.native = std::move(native);
  s.container = pack_container({static_cast<std::uint32_t>(kind), target, s.bitcode, s.native});
  s.image.reset();
  s.host_code_failed = false;
  s.bitcode_unvalidated = false;
  if (kind != BinaryKind::executable) s.kernels.clear();
}

// Keeps a step's result, with the log it appended from `log_start` on.
void to_cache(const ProgramState& s, const std::string& name, std::size_t log_start) {
  if (name.empty()) return;
  cache::store(name, {s.log.substr(std::min(log_start, s.log.size())), s.kernels, s.container});
}

// Takes in the host code of a build: the image, and the native code its
// binary carries; then stores the build's cache entry `cache`, if named.
void take_host_code(ProgramState& s, std::shared_ptr<exec::Image> image, std::string native,
                    const std::string& cache, std::size_t log_start) {
  s.image = std::move(image);
  s.host_code_failed = !s.image;
  if (s.image && !native.empty()) {
    s.native = std::move(native);
    s.container = pack_container({static_cast<std::uint32_t>(s.kind), s.target, s.bitcode, s.native});
  }
  to_cache(s, cache, log_start);
}

// Makes an executable's host code, so that its binary carries it as native
// code: the rewrites now, the optimisation and code generation, unless the
// build is checked, on threads of their own while the caller goes on
// (finish_host_code takes them in). The caller holds compiler_lock(). A
// failure only leaves the binary without native code: creating a kernel
// reports it. `cache` names the build's cache entry, stored once the code
// is made.
void make_host_code(ProgramState& s, const std::string& cache = {}, std::size_t log_start = 0) {
  std::string native;
  std::unique_ptr<exec::PendingImage> later;
  std::shared_ptr<exec::Image> image =
      exec::build_image(s.bitcode, s.target, s.log, {}, &native, s.check, s.verbose, &later);
  if (later) {
    s.pending = std::move(later);
    s.pending_cache = cache;
    s.pending_log_start = log_start;
    return;
  }
  take_host_code(s, std::move(image), std::move(native), cache, log_start);
}

void clear_binary(ProgramState& s) {
  s.kind = BinaryKind::none;
  s.bitcode.clear();
  s.native.clear();
  s.container.clear();
  s.kernels.clear();
  s.image.reset();
  s.host_code_failed = false;
  s.bitcode_unvalidated = false;
}

// The bitcode a compile step starts from: OpenCL C compiled now, or the
// module translated from SPIR-V when the program was made.
// `reads_files` tells whether the result depends on files of the user's.
bool compile_step(ProgramState& s, const Options& opts, const std::vector<Header>& headers,
                  std::string& bitcode, bool* reads_files = nullptr) {
  if (s.from_il) {
    bitcode = s.il_bitcode;
    return true;
  }
  std::lock_guard<std::mutex> llvm(compiler_lock());
  return compile_source(s.source, headers, opts.clang, bitcode, s.log, reads_files, opts.check || check::enabled());
}

// The compile cache's name for a step of a program made from OpenCL C
// source; empty when the step does not take part.
std::string cache_name(const ProgramState& s, const char* step, std::uint32_t target,
                       const Options& opts, const std::vector<Header>& headers) {
  if (!s.from_source || cache::directory().empty()) return "";
  // The checking mode compiles differently: its results are kept apart.
  const std::string kind = std::string(step) + (check::enabled() || opts.check ? "-checked" : "");
  return cache::digest({kind.c_str(), target, &opts.clang, &headers, &s.source});
}

// Takes a step's result from the cache: the binary, its kernels and the
// diagnostics the step gave when it ran.
bool from_cache(ProgramState& s, const std::string& name, BinaryKind kind) {
  cache::Entry e;
  Container c;
  std::string why;
  if (name.empty() || !cache::load(name, e) ||
      !unpack_container(reinterpret_cast<const unsigned char*>(e.container.data()), e.container.size(), c,
                        why) ||
      c.kind != static_cast<std::uint32_t>(kind))
    return false;
  s.log += e.log;
  set_binary(s, kind, c.target, std::move(c.bitcode), std::move(c.native));
  s.kernels = std::move(e.kernels);
  return true;
}

cl_program CL_API_CALL CreateProgramWithSource(cl_context context, cl_uint count,
                                               const char** strings, const size_t* lengths,
                                               cl_int* err) {
  if (!valid(context)) return fail<_cl_program>(err, CL_INVALID_CONTEXT);
  if (count == 0 || !strings)
    return fail<_cl_program>(err, explain(CL_INVALID_VALUE, count ? "strings is null" : "count is 0"));
  std::string source;
  for (cl_uint i = 0; i < count; ++i) {
    if (!strings[i]) return fail<_cl_program>(err, explain(CL_INVALID_VALUE, "strings[%u] is null", i));
    if (lengths && lengths[i])
      source.append(strings[i], lengths[i]);
    else
      source.append(strings[i]);
  }
  cl_program p = make_program(context);
  if (!p) return fail<_cl_program>(err, CL_OUT_OF_HOST_MEMORY);
  p->state.source = std::move(source);
  p->state.from_source = true;
  if (err) *err = CL_SUCCESS;
  return p;
}

cl_program CL_API_CALL CreateProgramWithBinary(cl_context context, cl_uint n,
                                               const cl_device_id* devices, const size_t* lengths,
                                               const unsigned char** binaries, cl_int* status,
                                               cl_int* err) {
  if (!valid(context)) return fail<_cl_program>(err, CL_INVALID_CONTEXT);
  if (n == 0 || !devices)
    return fail<_cl_program>(err, explain(CL_INVALID_VALUE, n ? "device_list is null" : "num_devices is 0"));
  for (cl_uint i = 0; i < n; ++i)
    if (!valid(devices[i]))
      return fail<_cl_program>(err, explain(CL_INVALID_DEVICE, "device %u of the list (%p) is not the platform's device", i,
                                            static_cast<void*>(devices[i])));
  if (n != 1)  // one device, listed once
    return fail<_cl_program>(err, explain(CL_INVALID_DEVICE, "num_devices is %u; the platform has one device", n));
  if (!lengths || !binaries)
    return fail<_cl_program>(err, explain(CL_INVALID_VALUE, !lengths ? "lengths is null" : "binaries is null"));
  if (lengths[0] == 0 || !binaries[0]) {
    if (status) status[0] = CL_INVALID_VALUE;
    return fail<_cl_program>(err, explain(CL_INVALID_VALUE, lengths[0] ? "binaries[0] is null" : "lengths[0] is 0"));
  }
  auto refuse = [&](const std::string& message) {
    explain_refusal(message);
    if (context->notify) context->notify(message.c_str(), nullptr, 0, context->notify_data);
    if (status) status[0] = CL_INVALID_BINARY;
    return fail<_cl_program>(err, CL_INVALID_BINARY);
  };
  Container c;
  std::string why;
  if (!unpack_container(binaries[0], lengths[0], c, why)) return refuse(refusal(why));
  const bool executable = c.kind == CL_PROGRAM_BINARY_TYPE_EXECUTABLE;
  // Native code this process can run needs no bitcode work: running that
  // code is the job, so reading the bitcode apart first would protect
  // nothing. The bitcode is validated once something needs it.
  std::shared_ptr<exec::Image> image;
  if (executable && !c.native.empty() && !check::enabled()) {
    std::string ignored;  // the bitcode path below tells why, if it matters
    std::lock_guard<std::mutex> llvm(compiler_lock());
    image = exec::load_image(c.native, c.target, ignored);
  }
  std::vector<std::string> kernels;
  if (image) {
    for (const exec::KernelInfo& k : image->kernels) kernels.push_back(k.name);
  } else {
    std::string message;
    if (!validate_binary_bitcode(c.bitcode, executable, kernels, message)) return refuse(message);
  }
  cl_program p = make_program(context);
  if (!p) return fail<_cl_program>(err, CL_OUT_OF_HOST_MEMORY);
  ProgramState& s = p->state;
  s.from_binary = true;
  set_binary(s, static_cast<BinaryKind>(c.kind), c.target, std::move(c.bitcode), std::move(c.native));
  if (executable) {
    s.kernels = std::move(kernels);
    s.status = CL_BUILD_SUCCESS;
    s.image = std::move(image);
    s.bitcode_unvalidated = s.image != nullptr;
  }
  if (status) status[0] = CL_SUCCESS;
  if (err) *err = CL_SUCCESS;
  return p;
}

cl_program CL_API_CALL CreateProgramWithBuiltInKernels(cl_context context, cl_uint n,
                                                       const cl_device_id* devices, const char*,
                                                       cl_int* err) {
  if (!valid(context)) return fail<_cl_program>(err, CL_INVALID_CONTEXT);
  if (validate_devices(n, devices) != CL_SUCCESS || n == 0)
    return fail<_cl_program>(err, n == 0 ? explain(CL_INVALID_VALUE, "num_devices is 0") : CL_INVALID_DEVICE);
  return fail<_cl_program>(err, explain(CL_INVALID_VALUE, "the device has no built-in kernels"));
}

cl_int CL_API_CALL RetainProgram(cl_program p) { return retain_counted(p, CL_INVALID_PROGRAM); }

cl_int CL_API_CALL ReleaseProgram(cl_program p) {
  if (!valid(p)) return CL_INVALID_PROGRAM;
  if (p->refs.fetch_sub(1) == 1) destroy_program(p);
  return CL_SUCCESS;
}

using ProgramNotify = void(CL_CALLBACK*)(cl_program, void*);

cl_int CL_API_CALL CompileProgram(cl_program p, cl_uint n, const cl_device_id* devices,
                                  const char* options, cl_uint num_headers,
                                  const cl_program* headers, const char** header_names,
                                  ProgramNotify notify, void* data) {
  if (!valid(p)) return CL_INVALID_PROGRAM;
  if (cl_int rc = validate_devices(n, devices)) return rc;
  if (!notify && data) return explain(CL_INVALID_VALUE, "user_data is given without pfn_notify");
  if ((num_headers == 0) != (headers == nullptr) || (num_headers && !header_names))
    return explain(CL_INVALID_VALUE, "num_input_headers is %u, but input_headers or header_include_names is %s",
                   num_headers, num_headers ? "null" : "not null");
  std::vector<Header> embedded;
  for (cl_uint i = 0; i < num_headers; ++i) {
    if (!valid(headers[i]))
      return explain(CL_INVALID_PROGRAM, "input_headers[%u] (%p) is not a valid program", i,
                     static_cast<void*>(headers[i]));
    if (!header_names[i]) return explain(CL_INVALID_VALUE, "header_include_names[%u] is null", i);
    std::lock_guard<std::mutex> g(headers[i]->lock);
    embedded.push_back({header_names[i], headers[i]->state.source});
  }
  if (p->kernels_attached.load())
    return explain(CL_INVALID_OPERATION, "the program has kernels; release them before compiling it again");

  cl_int rc = CL_SUCCESS;
  {
    std::lock_guard<std::mutex> g(p->lock);
    ProgramState& s = p->state;
    finish_host_code(s);
    if (!s.from_source && !s.from_il)
      return explain(CL_INVALID_OPERATION, "the program was made neither from source nor from SPIR-V");
    s.options = options ? options : "";
    s.log.clear();
    clear_binary(s);
    Options opts;
    std::uint32_t target = 0;
    std::string bitcode;
    if (!parse_options(options, OptionUse::compile, opts, s.log)) {
      rc = CL_INVALID_COMPILER_OPTIONS;
    } else if (!choose_target(target, s.log, s.verbose = opts.verbose || settings::verbose())) {
      rc = CL_COMPILE_PROGRAM_FAILURE;
    } else {
      const std::string name = cache_name(s, "compile", target, opts, embedded);
      const std::size_t log_start = s.log.size();
      bool reads_files = false;
      if (!from_cache(s, name, BinaryKind::object)) {
        if (compile_step(s, opts, embedded, bitcode, &reads_files)) {
          set_binary(s, BinaryKind::object, target, std::move(bitcode));
          if (!reads_files) to_cache(s, name, log_start);
        } else {
          rc = CL_COMPILE_PROGRAM_FAILURE;
        }
      }
    }
    if (rc != CL_SUCCESS) explain_failure(rc, "compile", s.log);
    s.status = rc == CL_SUCCESS ? CL_BUILD_SUCCESS : CL_BUILD_ERROR;
  }
  if (notify) notify(p, data);
  return rc;
}

cl_int CL_API_CALL BuildProgram(cl_program p, cl_uint n, const cl_device_id* devices,
                                const char* options, ProgramNotify notify, void* data) {
  if (!valid(p)) return CL_INVALID_PROGRAM;
  if (cl_int rc = validate_devices(n, devices)) return rc;
  if (!notify && data) return explain(CL_INVALID_VALUE, "user_data is given without pfn_notify");
  if (p->kernels_attached.load())
    return explain(CL_INVALID_OPERATION, "the program has kernels; release them before building it again");

  cl_int rc = CL_SUCCESS;
  {
    std::lock_guard<std::mutex> g(p->lock);
    ProgramState& s = p->state;
    finish_host_code(s);
    if (!s.from_source && !s.from_il && s.kind == BinaryKind::none)
      return explain(CL_INVALID_BINARY, "the program has neither source, SPIR-V nor a binary to build");
    s.options = options ? options : "";
    s.log.clear();
    Options opts;
    std::uint32_t target = 0;
    if (!parse_options(options, OptionUse::build, opts, s.log)) {
      rc = CL_INVALID_BUILD_OPTIONS;
    } else if (!choose_target(target, s.log, s.verbose = opts.verbose || settings::verbose())) {
      rc = CL_BUILD_PROGRAM_FAILURE;
    } else if (s.kind == BinaryKind::executable && !s.from_source && !s.from_il) {
      // An executable loaded from a binary is already built; it keeps the
      // instruction set it was built for. The checking mode is chosen anew;
      // host code of the other choice goes. Checked code is made from the
      // bitcode, which is validated first.
      if ((opts.check || check::enabled()) && !validate_put_off_bitcode(s)) {
        rc = CL_BUILD_PROGRAM_FAILURE;
      } else {
        if (s.check != opts.check) s.image.reset();
        s.check = opts.check;
      }
    } else {
      std::string object;
      const std::string name = cache_name(s, "build", target, opts, {});
      const std::size_t log_start = s.log.size();
      bool reads_files = false;
      bool done = false;
      if (s.from_source || s.from_il) {
        clear_binary(s);
        done = from_cache(s, name, BinaryKind::executable);
        if (done) s.check = opts.check;
        if (!done && !compile_step(s, opts, {}, object, &reads_files)) rc = CL_BUILD_PROGRAM_FAILURE;
      } else {
        object = s.bitcode;
      }
      if (rc == CL_SUCCESS && !done) {
        std::string linked;
        std::vector<std::string> kernels;
        std::lock_guard<std::mutex> llvm(compiler_lock());
        if (link_bitcode({object}, false, linked, kernels, s.log)) {
          set_binary(s, BinaryKind::executable, target, std::move(linked));
          s.kernels = std::move(kernels);
          s.check = opts.check;
          make_host_code(s, reads_files ? std::string() : name, log_start);
        } else {
          rc = CL_BUILD_PROGRAM_FAILURE;
        }
      }
    }
    if (rc != CL_SUCCESS) explain_failure(rc, "build", s.log);
    s.status = rc == CL_SUCCESS ? CL_BUILD_SUCCESS : CL_BUILD_ERROR;
  }
  if (notify) notify(p, data);
  return rc;
}

cl_program CL_API_CALL LinkProgram(cl_context context, cl_uint n, const cl_device_id* devices,
                                   const char* options, cl_uint num_inputs,
                                   const cl_program* inputs, ProgramNotify notify, void* data,
                                   cl_int* err) {
  if (!valid(context)) return fail<_cl_program>(err, CL_INVALID_CONTEXT);
  if (cl_int rc = validate_devices(n, devices)) return fail<_cl_program>(err, rc);
  if (!notify && data) return fail<_cl_program>(err, explain(CL_INVALID_VALUE, "user_data is given without pfn_notify"));
  if (num_inputs == 0 || !inputs)
    return fail<_cl_program>(err, explain(CL_INVALID_VALUE, num_inputs ? "input_programs is null" : "num_input_programs is 0"));
  std::vector<std::string> modules;
  std::vector<std::uint32_t> targets;
  for (cl_uint i = 0; i < num_inputs; ++i) {
    if (!valid(inputs[i]))
      return fail<_cl_program>(err, explain(CL_INVALID_PROGRAM, "input_programs[%u] (%p) is not a valid program", i,
                                            static_cast<void*>(inputs[i])));
    std::lock_guard<std::mutex> g(inputs[i]->lock);
    const ProgramState& s = inputs[i]->state;
    if (s.kind != BinaryKind::object && s.kind != BinaryKind::library)
      return fail<_cl_program>(err, explain(CL_INVALID_OPERATION, "input_programs[%u] is not a compiled object or a library", i));
    modules.push_back(s.bitcode);
    targets.push_back(s.target);
  }
  Options opts;
  std::string log;
  if (!parse_options(options, OptionUse::link, opts, log)) {
    explain_refusal("the options are refused: " + first_error(log));
    if (context->notify) context->notify(log.c_str(), nullptr, 0, context->notify_data);
    return fail<_cl_program>(err, CL_INVALID_LINKER_OPTIONS);
  }
  cl_program p = make_program(context);
  if (!p) return fail<_cl_program>(err, CL_OUT_OF_HOST_MEMORY);
  cl_int rc = CL_SUCCESS;
  {
    std::lock_guard<std::mutex> g(p->lock);
    ProgramState& s = p->state;
    s.options = options ? options : "";
    s.log = std::move(log);
    std::uint32_t target = 0;
    std::string linked;
    std::vector<std::string> kernels;
    s.verbose = opts.verbose || settings::verbose();
    if (!choose_target(target, s.log, s.verbose)) {
      rc = CL_LINK_PROGRAM_FAILURE;
    } else {
      // Inputs hold target-neutral bitcode; a different target is only noted.
      for (size_t i = 0; i < targets.size() && s.verbose; ++i)
        if (targets[i] != target && target_name(targets[i]))
          s.log += "note: input " + std::to_string(i + 1) + " was compiled for " + target_name(targets[i]) +
                   ", linking for " + target_name(target) + "\n";
      std::lock_guard<std::mutex> llvm(compiler_lock());
      if (link_bitcode(modules, opts.create_library, linked, kernels, s.log)) {
        set_binary(s, opts.create_library ? BinaryKind::library : BinaryKind::executable, target,
                   std::move(linked));
        s.check = opts.check;
        if (!opts.create_library) {
          s.kernels = std::move(kernels);
          make_host_code(s);
        }
      } else {
        rc = CL_LINK_PROGRAM_FAILURE;
      }
    }
    if (rc != CL_SUCCESS) explain_failure(rc, "link", s.log);
    s.status = rc == CL_SUCCESS ? CL_BUILD_SUCCESS : CL_BUILD_ERROR;
  }
  if (notify) notify(p, data);
  if (err) *err = rc;
  return p;  // on a link failure too, so that its log can be read
}

cl_int CL_API_CALL GetProgramInfo(cl_program p, cl_program_info param, size_t size, void* value,
                                  size_t* size_ret) {
  if (!valid(p)) return CL_INVALID_PROGRAM;
  std::lock_guard<std::mutex> g(p->lock);
  ProgramState& s = p->state;
  // The binary carries the native code, which may still be in the making.
  if (param == CL_PROGRAM_BINARY_SIZES || param == CL_PROGRAM_BINARIES) finish_host_code(s);
  switch (param) {
    case CL_PROGRAM_REFERENCE_COUNT: return answer_value(cl_uint(p->refs.load()), size, value, size_ret);
    case CL_PROGRAM_CONTEXT: return answer_value(p->context, size, value, size_ret);
    case CL_PROGRAM_NUM_DEVICES: return answer_value(cl_uint(1), size, value, size_ret);
    case CL_PROGRAM_DEVICES: return answer_value(static_cast<cl_device_id>(&the_device), size, value, size_ret);
    case CL_PROGRAM_SOURCE: return answer_string(s.source, size, value, size_ret);
    case CL_PROGRAM_IL: return answer(s.il.data(), s.il.size(), size, value, size_ret);
    case CL_PROGRAM_BINARY_SIZES: return answer_value(size_t(s.container.size()), size, value, size_ret);
    case CL_PROGRAM_BINARIES: {
      if (value) {
        if (size < sizeof(unsigned char*))
          return explain(CL_INVALID_VALUE, "param_value_size is %zu bytes; the answer needs %zu", size, sizeof(unsigned char*));
        auto* dst = *static_cast<unsigned char**>(value);
        if (dst && !s.container.empty()) std::memcpy(dst, s.container.data(), s.container.size());
      }
      if (size_ret) *size_ret = sizeof(unsigned char*);
      return CL_SUCCESS;
    }
    case CL_PROGRAM_NUM_KERNELS:
      if (s.kind != BinaryKind::executable)
        return explain(CL_INVALID_PROGRAM_EXECUTABLE, "the program has no executable built successfully");
      return answer_value(size_t(s.kernels.size()), size, value, size_ret);
    case CL_PROGRAM_KERNEL_NAMES: {
      if (s.kind != BinaryKind::executable)
        return explain(CL_INVALID_PROGRAM_EXECUTABLE, "the program has no executable built successfully");
      std::string names;
      for (const std::string& k : s.kernels) names += (names.empty() ? "" : ";") + k;
      return answer_string(names, size, value, size_ret);
    }
    default: return explain(CL_INVALID_VALUE, "param_name 0x%x is not one this query knows", unsigned(param));
  }
}

cl_int CL_API_CALL GetProgramBuildInfo(cl_program p, cl_device_id device, cl_program_build_info param,
                                       size_t size, void* value, size_t* size_ret) {
  if (!valid(p)) return CL_INVALID_PROGRAM;
  if (!valid(device)) return CL_INVALID_DEVICE;
  std::lock_guard<std::mutex> g(p->lock);
  ProgramState& s = p->state;
  // Code generation may still add to the log.
  if (param == CL_PROGRAM_BUILD_LOG) finish_host_code(s);
  switch (param) {
    case CL_PROGRAM_BUILD_STATUS: return answer_value(s.status, size, value, size_ret);
    case CL_PROGRAM_BUILD_OPTIONS: return answer_string(s.options, size, value, size_ret);
    case CL_PROGRAM_BUILD_LOG: return answer_string(s.log, size, value, size_ret);
    case CL_PROGRAM_BINARY_TYPE:
      return answer_value(static_cast<cl_program_binary_type>(s.kind), size, value, size_ret);
    default: return explain(CL_INVALID_VALUE, "param_name 0x%x is not one this query knows", unsigned(param));
  }
}

}  // namespace

bool validate_binary_bitcode(const std::string& bitcode, bool executable, std::vector<std::string>& kernels,
                             std::string& message) {
  std::string why;
  // The helper reads the bitcode first; LLVM may end the process on damaged
  // bitcode, and a binary is outside input even with a right checksum.
  bool ok = validate_bitcode_apart(bitcode, why);
  if (ok) {
    std::lock_guard<std::mutex> llvm(compiler_lock());
    ok = validate_bitcode(bitcode, why);
  }
  if (!ok) {
    message = refusal(why);
    return false;
  }
  if (!executable) return true;
  // An executable's kernel list is not stored with its bitcode: linking its
  // one module again gives it, and makes sure that nothing is left undefined.
  std::string relinked;
  std::lock_guard<std::mutex> llvm(compiler_lock());
  return link_bitcode({bitcode}, false, relinked, kernels, message);
}

void finish_host_code(ProgramState& s) {
  if (!s.pending) return;
  std::shared_ptr<exec::PendingImage> pending = std::move(s.pending);
  std::string native;
  std::shared_ptr<exec::Image> image = pending->wait(s.log, &native);
  pending.reset();
  take_host_code(s, std::move(image), std::move(native), s.pending_cache, s.pending_log_start);
  s.pending_cache.clear();
}

bool validate_put_off_bitcode(ProgramState& s) {
  if (!s.bitcode_unvalidated) return true;
  std::vector<std::string> kernels;
  std::string message;
  if (!validate_binary_bitcode(s.bitcode, s.kind == BinaryKind::executable, kernels, message)) {
    s.log += message;
    return false;
  }
  s.bitcode_unvalidated = false;
  s.kernels = std::move(kernels);
  return true;
}

cl_program CL_API_CALL CreateProgramWithIL(cl_context context, const void* il, size_t length,
                                           cl_int* err) {
  if (!valid(context)) return fail<_cl_program>(err, CL_INVALID_CONTEXT);
  if (!il || length == 0) return fail<_cl_program>(err, explain(CL_INVALID_VALUE, il ? "length is 0" : "il is null"));
  const auto* bytes = static_cast<const unsigned char*>(il);
  std::string log;
  std::string bitcode;
  std::string module(reinterpret_cast<const char*>(bytes), length);
  bool ok = spirv_header_ok(bytes, length, log);
  if (ok) {
    std::lock_guard<std::mutex> llvm(compiler_lock());
    ok = spirv_to_bitcode(module, bitcode, log);
  }
  if (!ok) {
    explain_refusal("the module is refused: " + (first_error(log).empty() ? log.substr(0, log.find('\n')) : first_error(log)));
    if (context->notify) context->notify(log.c_str(), nullptr, 0, context->notify_data);
    return fail<_cl_program>(err, CL_INVALID_VALUE);
  }
  cl_program p = make_program(context);
  if (!p) return fail<_cl_program>(err, CL_OUT_OF_HOST_MEMORY);
  p->state.from_il = true;
  p->state.il = std::move(module);
  p->state.il_bitcode = std::move(bitcode);
  if (err) *err = CL_SUCCESS;
  return p;
}

void fill_program_slots(cl_icd_dispatch& t) {
  t.clCreateProgramWithSource = &CreateProgramWithSource;
  t.clCreateProgramWithBinary = &CreateProgramWithBinary;
  t.clCreateProgramWithBuiltInKernels = &CreateProgramWithBuiltInKernels;
  t.clCreateProgramWithIL = &CreateProgramWithIL;
  t.clRetainProgram = &RetainProgram;
  t.clReleaseProgram = &ReleaseProgram;
  t.clCompileProgram = &CompileProgram;
  t.clBuildProgram = &BuildProgram;
  t.clLinkProgram = &LinkProgram;
  t.clGetProgramInfo = &GetProgramInfo;
  t.clGetProgramBuildInfo = &GetProgramBuildInfo;
}

}  // namespace emu
