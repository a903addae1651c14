// A scriptable OpenCL platform for kerncc's tests, loaded by the ICD loader
// (OCL_ICD_VENDORS=<path of this library>). It makes the failures that a real
// runtime cannot be made to show, and writes the calls that matter to a trace
// file so that tests can see what the driver passed.
//
// Environment (read at each call):
//   FAKECL_PLATFORMS   platform names separated by '|' (default: one platform
//                      named "Orvel(R) FPGA Emulation Platform"; empty: none)
//   FAKECL_FAIL        comma-separated failure points: platforms, device,
//                      nulldevice, context, nullcontext, contextdevices,
//                      name, version, vendor, profile, extensions (the size
//                      query of that device string fails; with a "2" suffix
//                      the second query fails), source, binary, binarystatus,
//                      ilentry, il, log, log2, binsize, binsize0, binaries
//   FAKECL_COMPILE, FAKECL_BUILD, FAKECL_LINK
//                      status returned by that call (default 0)
//   FAKECL_EXTENSIONS  device extensions (default "cl_khr_icd cl_khr_il_program")
//   FAKECL_LOG         build log of every program (default "log of P<n>\n")
//   FAKECL_BINARY      binary of every program (default "binary of P<n>\n")
//   FAKECL_TRACE       file the trace lines are appended to
// FAKECL_LOG and FAKECL_BINARY understand \n, \t, \\ and \xHH (\x00 is NUL).
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl_icd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

struct _cl_platform_id {
  cl_icd_dispatch *dispatch;
  std::string name;
};
struct _cl_device_id {
  cl_icd_dispatch *dispatch;
  int id;
};
struct _cl_context {
  cl_icd_dispatch *dispatch;
};
struct _cl_program {
  cl_icd_dispatch *dispatch;
  int id;
};

namespace {

cl_icd_dispatch Dispatch;
_cl_platform_id Platforms[16];
cl_uint PlatformCount = 0;
_cl_device_id Devices[2] = {{&Dispatch, 1}, {&Dispatch, 2}};
_cl_context Context = {&Dispatch};
int ProgramCount = 0;
bool EnvironmentTraced = false;

std::string env(const char *name, const char *fallback = "") {
  const char *v = std::getenv(name);
  return v ? v : fallback;
}

bool failing(const char *point) {
  std::string list = "," + env("FAKECL_FAIL") + ",";
  return list.find("," + std::string(point) + ",") != std::string::npos;
}

cl_int scripted(const char *name) { return std::atoi(env(name, "0").c_str()); }

std::string unescape(const std::string &s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    if (c == 'n')
      out += '\n';
    else if (c == 't')
      out += '\t';
    else if (c == 'x' && i + 2 < s.size()) {
      out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else
      out += c;
  }
  return out;
}

std::string quote(const void *data, size_t size) {
  std::string out = "\"";
  const unsigned char *p = static_cast<const unsigned char *>(data);
  for (size_t i = 0; i < size; ++i) {
    unsigned char c = p[i];
    if (c == '\n')
      out += "\\n";
    else if (c == '"' || c == '\\')
      out += std::string("\\") + static_cast<char>(c);
    else if (c < 0x20 || c >= 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof(hex), "\\x%02x", c);
      out += hex;
    } else
      out += static_cast<char>(c);
  }
  return out + "\"";
}

std::string quote(const char *text) { return text ? quote(text, std::strlen(text)) : "NULL"; }

void trace(const char *format, ...) {
  std::string path = env("FAKECL_TRACE");
  if (path.empty())
    return;
  FILE *f = std::fopen(path.c_str(), "a");
  if (!f)
    return;
  va_list args;
  va_start(args, format);
  std::vfprintf(f, format, args);
  va_end(args);
  std::fputc('\n', f);
  std::fclose(f);
}

// What the runtime sees of the driver's target variable, once, at the first
// call that reaches the platform.
void traceEnvironment() {
  if (EnvironmentTraced)
    return;
  EnvironmentTraced = true;
  const char *v = std::getenv("CL_CONFIG_CPU_TARGET_ARCH");
  if (v)
    trace("env CL_CONFIG_CPU_TARGET_ARCH=%s", quote(v).c_str());
  else
    trace("env CL_CONFIG_CPU_TARGET_ARCH unset");
}

cl_int answer(const void *value, size_t size, size_t capacity, void *out, size_t *size_ret) {
  if (size_ret)
    *size_ret = size;
  if (out) {
    if (capacity < size)
      return CL_INVALID_VALUE;
    std::memcpy(out, value, size);
  }
  return CL_SUCCESS;
}

cl_int answerString(const std::string &s, size_t capacity, void *out, size_t *size_ret) {
  return answer(s.c_str(), s.size() + 1, capacity, out, size_ret);
}

std::string programLog(cl_program p) {
  const char *v = std::getenv("FAKECL_LOG");
  return v ? unescape(v) : "log of P" + std::to_string(p->id) + "\n";
}

std::string programBinary(cl_program p) {
  const char *v = std::getenv("FAKECL_BINARY");
  return v ? unescape(v) : "binary of P" + std::to_string(p->id) + "\n";
}

// Programs stay alive after their release, so that later trace lines can
// name them; the registry keeps them reachable, as a runtime's own lists
// would, for the leak checkers (kerncc leaves some to process exit).
cl_program newProgram() {
  static std::vector<cl_program> *all = new std::vector<cl_program>;
  cl_program p = new _cl_program{&Dispatch, ++ProgramCount};
  all->push_back(p);
  return p;
}

void setError(cl_int *error, cl_int value) {
  if (error)
    *error = value;
}

// -- The API --------------------------------------------------------------

cl_int CL_API_CALL getPlatformIDs(cl_uint entries, cl_platform_id *platforms, cl_uint *count) {
  traceEnvironment();
  if (PlatformCount == 0 && !failing("platforms")) {
    std::string names = env("FAKECL_PLATFORMS", "Orvel(R) FPGA Emulation Platform");
    size_t start = 0;
    while (!names.empty() && PlatformCount < 16) {
      size_t bar = names.find('|', start);
      Platforms[PlatformCount].dispatch = &Dispatch;
      Platforms[PlatformCount++].name = names.substr(start, bar - start);
      if (bar == std::string::npos)
        break;
      start = bar + 1;
    }
  }
  if (count)
    *count = PlatformCount;
  for (cl_uint i = 0; platforms && i < entries && i < PlatformCount; ++i)
    platforms[i] = &Platforms[i];
  return PlatformCount ? CL_SUCCESS : CL_PLATFORM_NOT_FOUND_KHR;
}

cl_int CL_API_CALL getPlatformInfo(cl_platform_id platform, cl_platform_info param, size_t size,
                                   void *value, size_t *size_ret) {
  switch (param) {
  case CL_PLATFORM_NAME:
    return answerString(platform->name, size, value, size_ret);
  case CL_PLATFORM_EXTENSIONS:
    return answerString("cl_khr_icd", size, value, size_ret);
  case CL_PLATFORM_ICD_SUFFIX_KHR:
    return answerString("FAKE", size, value, size_ret);
  case CL_PLATFORM_VERSION:
    return answerString("OpenCL 1.2 fake", size, value, size_ret);
  case CL_PLATFORM_PROFILE:
    return answerString("FULL_PROFILE", size, value, size_ret);
  case CL_PLATFORM_VENDOR:
    return answerString("fake vendor", size, value, size_ret);
  default:
    return CL_INVALID_VALUE;
  }
}

cl_int CL_API_CALL getDeviceIDs(cl_platform_id, cl_device_type type, cl_uint entries,
                                cl_device_id *devices, cl_uint *count) {
  if (!(type & CL_DEVICE_TYPE_ACCELERATOR))
    return CL_DEVICE_NOT_FOUND;
  if (devices && failing("device"))
    return CL_DEVICE_NOT_FOUND;
  if (count)
    *count = 1;
  if (devices && entries > 0)
    devices[0] = failing("nulldevice") ? nullptr : &Devices[0];
  return CL_SUCCESS;
}

cl_int CL_API_CALL getDeviceInfo(cl_device_id device, cl_device_info param, size_t size,
                                 void *value, size_t *size_ret) {
  std::string text, point;
  switch (param) {
  case CL_DEVICE_NAME:
    text = "fake accelerator D" + std::to_string(device->id), point = "name";
    break;
  case CL_DEVICE_VERSION:
    text = "OpenCL 1.2 fake", point = "version";
    break;
  case CL_DEVICE_VENDOR:
    text = "fake vendor", point = "vendor";
    break;
  case CL_DEVICE_PROFILE:
    text = "FULL_PROFILE", point = "profile";
    break;
  case CL_DEVICE_EXTENSIONS:
    text = env("FAKECL_EXTENSIONS", "cl_khr_icd cl_khr_il_program"), point = "extensions";
    break;
  case CL_DEVICE_TYPE: {
    cl_device_type type = CL_DEVICE_TYPE_ACCELERATOR;
    return answer(&type, sizeof(type), size, value, size_ret);
  }
  default:
    return CL_INVALID_VALUE;
  }
  if (failing(point.c_str()) && !value)
    return CL_INVALID_VALUE;
  if (failing((point + "2").c_str()) && value)
    return CL_OUT_OF_RESOURCES;
  return answerString(text, size, value, size_ret);
}

cl_context CL_API_CALL createContext(const cl_context_properties *, cl_uint count,
                                     const cl_device_id *devices,
                                     void(CL_CALLBACK *)(const char *, const void *, size_t, void *),
                                     void *, cl_int *error) {
  trace("create-context devices=%u first=D%d", count, count ? devices[0]->id : 0);
  if (failing("context")) {
    setError(error, CL_OUT_OF_HOST_MEMORY);
    return nullptr;
  }
  setError(error, CL_SUCCESS);
  return failing("nullcontext") ? nullptr : &Context;
}

cl_int CL_API_CALL getContextInfo(cl_context, cl_context_info param, size_t size, void *value,
                                  size_t *size_ret) {
  if (param != CL_CONTEXT_DEVICES || failing("contextdevices"))
    return CL_INVALID_VALUE;
  // The context's device is a second handle, so that tests see which one
  // the driver goes on with.
  cl_device_id device = &Devices[1];
  return answer(&device, sizeof(device), size, value, size_ret);
}

cl_int CL_API_CALL releaseContext(cl_context) {
  trace("release-context");
  return CL_SUCCESS;
}

cl_program CL_API_CALL createProgramWithSource(cl_context, cl_uint count, const char **strings,
                                               const size_t *lengths, cl_int *error) {
  std::string source;
  for (cl_uint i = 0; i < count; ++i)
    source += lengths && lengths[i] ? std::string(strings[i], lengths[i]) : strings[i];
  if (failing("source")) {
    trace("create-source failed %s", quote(source.data(), source.size()).c_str());
    setError(error, CL_OUT_OF_RESOURCES);
    return nullptr;
  }
  cl_program p = newProgram();
  trace("create-source P%d %s", p->id, quote(source.data(), source.size()).c_str());
  setError(error, CL_SUCCESS);
  return p;
}

cl_program CL_API_CALL createProgramWithBinary(cl_context, cl_uint, const cl_device_id *,
                                               const size_t *lengths, const unsigned char **binaries,
                                               cl_int *binary_status, cl_int *error) {
  if (!lengths[0] || !binaries[0]) {
    trace("create-binary refused (empty)");
    setError(error, CL_INVALID_VALUE);
    return nullptr;
  }
  cl_program p = newProgram();
  trace("create-binary P%d %s", p->id, quote(binaries[0], lengths[0]).c_str());
  if (binary_status)
    *binary_status = failing("binarystatus") ? CL_INVALID_BINARY : CL_SUCCESS;
  setError(error, failing("binary") ? CL_INVALID_BINARY : CL_SUCCESS);
  return p;
}

cl_program CL_API_CALL createProgramWithIL(cl_context, const void *il, size_t length,
                                           cl_int *error) {
  if (failing("il")) {
    trace("create-il failed");
    setError(error, CL_INVALID_VALUE);
    return nullptr;
  }
  cl_program p = newProgram();
  trace("create-il P%d %s", p->id, quote(il, length).c_str());
  setError(error, CL_SUCCESS);
  return p;
}

cl_int CL_API_CALL releaseProgram(cl_program p) {
  trace("release-program P%d", p->id);
  return CL_SUCCESS;
}

cl_int CL_API_CALL compileProgram(cl_program p, cl_uint, const cl_device_id *devices,
                                  const char *options, cl_uint headers, const cl_program *,
                                  const char **, void(CL_CALLBACK *)(cl_program, void *), void *) {
  trace("compile P%d on D%d headers=%u options=%s", p->id, devices[0]->id, headers,
        quote(options).c_str());
  return scripted("FAKECL_COMPILE");
}

cl_int CL_API_CALL buildProgram(cl_program p, cl_uint, const cl_device_id *devices,
                                const char *options, void(CL_CALLBACK *)(cl_program, void *),
                                void *) {
  trace("build P%d on D%d options=%s", p->id, devices[0]->id, quote(options).c_str());
  return scripted("FAKECL_BUILD");
}

cl_program CL_API_CALL linkProgram(cl_context, cl_uint, const cl_device_id *devices,
                                   const char *options, cl_uint count, const cl_program *inputs,
                                   void(CL_CALLBACK *)(cl_program, void *), void *,
                                   cl_int *error) {
  std::string names;
  for (cl_uint i = 0; i < count; ++i)
    names += (i ? "," : "") + std::string("P") + std::to_string(inputs[i]->id);
  cl_int status = scripted("FAKECL_LINK");
  cl_program p = status == CL_SUCCESS || status == CL_LINK_PROGRAM_FAILURE ? newProgram() : nullptr;
  trace("link P%d on D%d inputs=%s options=%s", p ? p->id : 0, devices[0]->id, names.c_str(),
        quote(options).c_str());
  setError(error, status);
  return p;
}

cl_int CL_API_CALL getProgramBuildInfo(cl_program p, cl_device_id, cl_program_build_info param,
                                       size_t size, void *value, size_t *size_ret) {
  if (param != CL_PROGRAM_BUILD_LOG)
    return CL_INVALID_VALUE;
  if ((failing("log") && !value) || (failing("log2") && value))
    return CL_OUT_OF_RESOURCES;
  std::string log = programLog(p);
  return answer(log.c_str(), log.size() + 1, size, value, size_ret);
}

cl_int CL_API_CALL getProgramInfo(cl_program p, cl_program_info param, size_t size, void *value,
                                  size_t *size_ret) {
  std::string binary = programBinary(p);
  if (param == CL_PROGRAM_BINARY_SIZES) {
    if (failing("binsize"))
      return CL_OUT_OF_RESOURCES;
    size_t n = failing("binsize0") ? 0 : binary.size();
    return answer(&n, sizeof(n), size, value, size_ret);
  }
  if (param == CL_PROGRAM_BINARIES) {
    if (failing("binaries"))
      return CL_OUT_OF_RESOURCES;
    if (size_ret)
      *size_ret = sizeof(unsigned char *);
    if (value) {
      if (size < sizeof(unsigned char *))
        return CL_INVALID_VALUE;
      unsigned char *target = *static_cast<unsigned char **>(value);
      if (target)
        std::memcpy(target, binary.data(), binary.size());
    }
    return CL_SUCCESS;
  }
  return CL_INVALID_VALUE;
}

void *CL_API_CALL getExtensionFunctionAddressForPlatform(cl_platform_id, const char *name) {
  trace("extension-address %s", name);
  if (std::strcmp(name, "clCreateProgramWithILKHR") == 0 && !failing("ilentry"))
    return reinterpret_cast<void *>(&createProgramWithIL);
  return nullptr;
}

cl_int CL_API_CALL icdGetPlatformIDs(cl_uint entries, cl_platform_id *platforms, cl_uint *count) {
  return getPlatformIDs(entries, platforms, count);
}

struct DispatchSetup {
  DispatchSetup() {
    Dispatch.clGetPlatformIDs = getPlatformIDs;
    Dispatch.clGetPlatformInfo = getPlatformInfo;
    Dispatch.clGetDeviceIDs = getDeviceIDs;
    Dispatch.clGetDeviceInfo = getDeviceInfo;
    Dispatch.clCreateContext = createContext;
    Dispatch.clGetContextInfo = getContextInfo;
    Dispatch.clReleaseContext = releaseContext;
    Dispatch.clCreateProgramWithSource = createProgramWithSource;
    Dispatch.clCreateProgramWithBinary = createProgramWithBinary;
    Dispatch.clReleaseProgram = releaseProgram;
    Dispatch.clBuildProgram = buildProgram;
    Dispatch.clCompileProgram = compileProgram;
    Dispatch.clLinkProgram = linkProgram;
    Dispatch.clGetProgramBuildInfo = getProgramBuildInfo;
    Dispatch.clGetProgramInfo = getProgramInfo;
    Dispatch.clGetExtensionFunctionAddressForPlatform = getExtensionFunctionAddressForPlatform;
  }
} Setup;

} // namespace

// The entry points the ICD loader looks up by name.
extern "C" {
__attribute__((visibility("default"))) void *CL_API_CALL
clGetExtensionFunctionAddress(const char *name) {
  if (std::strcmp(name, "clIcdGetPlatformIDsKHR") == 0)
    return reinterpret_cast<void *>(&icdGetPlatformIDs);
  return nullptr;
}

__attribute__((visibility("default"))) cl_int CL_API_CALL
clIcdGetPlatformIDsKHR(cl_uint entries, cl_platform_id *platforms, cl_uint *count) {
  return getPlatformIDs(entries, platforms, count);
}

__attribute__((visibility("default"))) cl_int CL_API_CALL
clGetPlatformInfo(cl_platform_id platform, cl_platform_info param, size_t size, void *value,
                  size_t *size_ret) {
  return getPlatformInfo(platform, param, size, value, size_ret);
}
}
