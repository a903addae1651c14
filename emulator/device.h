// What the device offers kernels, in one place. The device queries
// (CL_DEVICE_EXTENSIONS, CL_DEVICE_IMAGE_SUPPORT, CL_DEVICE_OPENCL_C_VERSION)
// answer from here, and the compiler gives every kernel exactly these
// extensions as macros and pragmas, so that a program testing
// `#ifdef cl_khr_fp16` sees what the device reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace emu {

// The device's extensions, in the order CL_DEVICE_EXTENSIONS lists them.
// Kernels see each one as a macro defined to 1 whose
// `#pragma OPENCL EXTENSION` is accepted, and no other extension. Adding or
// removing an entry here changes the query and the kernels alike.
// (cl_khr_icd is the platform's: CL_PLATFORM_EXTENSIONS.)
inline constexpr const char* kDeviceExtensions[] = {
    "cl_khr_global_int32_base_atomics",
    "cl_khr_global_int32_extended_atomics",
    "cl_khr_local_int32_base_atomics",
    "cl_khr_local_int32_extended_atomics",
    "cl_khr_byte_addressable_store",
    "cl_khr_fp64",
    "cl_khr_il_program",
};

// CL_DEVICE_IMAGE_SUPPORT; kernels see __IMAGE_SUPPORT__ only when true.
inline constexpr bool kDeviceImageSupport = true;

// CL_DEVICE_MAX_WORK_GROUP_SIZE, and each of CL_DEVICE_MAX_WORK_ITEM_SIZES:
// the launch checks local sizes against it, and the work-item loops rely on
// it to know that a local id fits in 16 bits.
inline constexpr std::size_t kMaxWorkGroupSize = 1024;

// CL_DEVICE_LOCAL_MEM_SIZE: a group's static __local variables and __local
// arguments together.
inline constexpr std::uint64_t kLocalMemSize = 256u << 10;

// CL_DEVICE_MAX_PARAMETER_SIZE: the arguments' bytes together.
inline constexpr std::size_t kMaxParameterSize = 3840;

// CL_DEVICE_OPENCL_C_VERSION: the default of -cl-std and the highest value
// it accepts, as major * 10 + minor.
inline constexpr int kDeviceOpenCLC = 12;

// The OpenCL version of the device (CL_DEVICE_VERSION), as major * 10 +
// minor; kernels see it as __OPENCL_VERSION__ (120).
inline constexpr int kDeviceOpenCL = 12;

// CL_DEVICE_EXTENSIONS: the names separated by one space.
inline std::string device_extensions() {
  std::string s;
  for (const char* e : kDeviceExtensions) s += (s.empty() ? "" : " ") + std::string(e);
  return s;
}

// "1.2" for a version written as 12.
inline std::string opencl_c_version_text(int version) {
  return std::to_string(version / 10) + "." + std::to_string(version % 10);
}

// CL_DEVICE_VERSION, with the space before the (empty) vendor part.
inline std::string device_version() { return "OpenCL " + opencl_c_version_text(kDeviceOpenCL) + " "; }

// CL_DEVICE_OPENCL_C_VERSION, with the space the OpenCL API puts after the
// number.
inline std::string device_opencl_c_version() {
  return "OpenCL C " + opencl_c_version_text(kDeviceOpenCLC) + " ";
}

// The compiler arguments that make a kernel see the device's extensions and
// nothing else: clang's own extension set cleared and the device's enabled,
// each name defined (also those clang does not know), and __IMAGE_SUPPORT__
// removed without image support; and __OPENCL_VERSION__, which clang leaves
// to the implementation (it defines CL_VERSION_1_0 ... and
// __OPENCL_C_VERSION__ itself). They come before the program's options, so
// that its own -D and -U still win.
inline std::vector<std::string> device_compile_arguments() {
  std::string enabled = "-cl-ext=-all";
  for (const char* e : kDeviceExtensions) enabled += std::string(",+") + e;
  std::vector<std::string> args = {"-Xclang", enabled, "-D__OPENCL_VERSION__=" + std::to_string(kDeviceOpenCL * 10)};
  for (const char* e : kDeviceExtensions) args.push_back(std::string("-D") + e + "=1");
  if (!kDeviceImageSupport) args.push_back("-U__IMAGE_SUPPORT__");
  return args;
}

// Source read before the program's own: makes the pragma of every device
// extension known to clang, also of those clang has no entry for (it warns
// "unknown OpenCL extension" otherwise). For the ones clang knows and
// -cl-ext enabled, "begin" changes nothing.
inline std::string device_extension_pragmas() {
  std::string s;
  for (const char* e : kDeviceExtensions) s += std::string("#pragma OPENCL EXTENSION ") + e + " : begin\n";
  return s;
}

}  // namespace emu
