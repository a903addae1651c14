// What kernels see of the device (extension macros and pragmas, image
// support), C99 inline functions, and -cl-opt-disable.
#include "emu_client.h"

#include <algorithm>
#include <sstream>

namespace emu_test {
namespace {

using Language = Client;

// Extensions clang defines for spir64 unless told otherwise.
const char* const kClangDefaults[] = {
    "cl_khr_fp16",         "cl_khr_int64_base_atomics", "cl_khr_int64_extended_atomics",
    "cl_khr_3d_image_writes", "cl_khr_depth_images",    "cl_khr_gl_msaa_sharing",
    "cl_intel_subgroups",  "cl_intel_subgroups_short",  "cl_amd_media_ops",
    "cl_amd_media_ops2",   "cl_clang_storage_class_specifiers",
    "cl_khr_fp64",         "cl_khr_byte_addressable_store",
};

std::string device_string(cl_device_id d, cl_device_info what) {
  size_t size = 0;
  EXPECT_EQ(clGetDeviceInfo(d, what, 0, nullptr, &size), CL_SUCCESS);
  std::string s(size, '\0');
  EXPECT_EQ(clGetDeviceInfo(d, what, size, &s[0], nullptr), CL_SUCCESS);
  return s.c_str();
}

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

TEST_F(Language, KernelsSeeExactlyTheDevicesExtensions) {
  const std::vector<std::string> reported = words(device_string(device, CL_DEVICE_EXTENSIONS));
  ASSERT_FALSE(reported.empty());
  for (const std::string& e : reported) {
    // Defined to 1, and its pragma taken without a warning.
    cl_program p = source("#if !defined(" + e + ") || " + e + " != 1\n#error " + e + " is not defined to 1\n#endif\n" +
                          "#pragma OPENCL EXTENSION " + e + " : enable\nkernel void k() {}\n");
    EXPECT_EQ(compile(p, "-Werror"), CL_SUCCESS) << e << "\n" << log(p);
    clReleaseProgram(p);
  }
  for (const char* e : kClangDefaults) {
    if (std::find(reported.begin(), reported.end(), e) != reported.end()) continue;
    cl_program p = source(std::string("#ifdef ") + e + "\n#error " + e + " is defined\n#endif\n" +
                          "#pragma OPENCL EXTENSION " + e + " : enable\nkernel void k() {}\n");
    EXPECT_EQ(compile(p, nullptr), CL_SUCCESS) << e << "\n" << log(p);
    EXPECT_NE(log(p).find(std::string("OpenCL extension '") + e + "' - ignoring"), std::string::npos)
        << e << "\n" << log(p);
    clReleaseProgram(p);
  }
}

TEST_F(Language, ImageSupportMacroFollowsTheDevice) {
  cl_bool images = CL_TRUE;
  ASSERT_EQ(clGetDeviceInfo(device, CL_DEVICE_IMAGE_SUPPORT, sizeof images, &images, nullptr), CL_SUCCESS);
  cl_program p = source(images ? "#ifndef __IMAGE_SUPPORT__\n#error no macro\n#endif\nkernel void k() {}\n"
                               : "#ifdef __IMAGE_SUPPORT__\n#error macro\n#endif\nkernel void k() {}\n");
  EXPECT_EQ(compile(p, nullptr), CL_SUCCESS) << log(p);
  clReleaseProgram(p);
}

// The macros OpenCL C 1.2 predefines, under the options that change them.
TEST_F(Language, PredefinedMacrosOfOpenCLC12) {
  const char* const always[] = {
      "__OPENCL_VERSION__ == 120", "CL_VERSION_1_0 == 100", "CL_VERSION_1_1 == 110", "CL_VERSION_1_2 == 120",
      "__ENDIAN_LITTLE__ == 1",    "__LINE__ == 2",         "defined(__FILE__)",     "!defined(__EMBEDDED_PROFILE__)",
  };
  struct Case {
    const char* options;
    std::vector<const char*> conditions;
  } cases[] = {
      {"", {"__OPENCL_C_VERSION__ == 120", "!defined(__FAST_RELAXED_MATH__)"}},
      {"-cl-std=CL1.1", {"__OPENCL_C_VERSION__ == 110"}},
      {"-cl-std=CL1.0", {"__OPENCL_C_VERSION__ == 100"}},
      {"-cl-fast-relaxed-math", {"__FAST_RELAXED_MATH__ == 1"}},
  };
  for (const Case& c : cases) {
    std::vector<const char*> conditions(std::begin(always), std::end(always));
    conditions.insert(conditions.end(), c.conditions.begin(), c.conditions.end());
    for (const char* condition : conditions) {
      // __LINE__ is checked on line 2.
      cl_program p = source(std::string("\n#if !(") + condition + ")\n#error fails\n#endif\n" +
                            "__kernel_exec(64, float4) void k() {}\n");
      EXPECT_EQ(compile(p, c.options), CL_SUCCESS) << c.options << ": " << condition << "\n" << log(p);
      clReleaseProgram(p);
    }
  }
}

TEST_F(Language, ProgramsOwnDefinitionsComeLast) {
  cl_program p = source("#if !defined(cl_khr_fp16) || cl_khr_fp64 != 0\n#error no\n#endif\nkernel void k() {}\n");
  EXPECT_EQ(compile(p, "-D cl_khr_fp16 -D cl_khr_fp64=0"), CL_SUCCESS) << log(p);
  clReleaseProgram(p);
}

// A program of one or more sources: one is built, several are compiled
// with the options and linked.
struct InlineCase {
  const char* name;
  std::vector<const char*> sources;
  const char* options;
  cl_int rc;
  const char* result;  // kernel names on success, a text of the log on failure
  friend void PrintTo(const InlineCase& c, std::ostream* os) { *os << c.name; }
};

const char kPlain[] =
    "inline int twice(int x) { return 2 * x; }\n"
    "kernel void k(global int* a) { a[0] = twice(a[0]); }\n";
const char kNoinline[] =
    "__attribute__((noinline)) inline int twice(int x) { return 2 * x; }\n"
    "kernel void k(global int* a) { a[0] = twice(a[0]); }\n";
const char kStatic[] =
    "static inline int twice(int x) { return 2 * x; }\n"
    "kernel void k(global int* a) { a[0] = twice(a[0]); }\n";
const char kExternInline[] =
    "extern inline int twice(int x) { return 2 * x; }\n"
    "kernel void k(global int* a) { a[0] = twice(a[0]); }\n";
const char kInlineThenDeclared[] =
    "inline int twice(int x) { return 2 * x; }\n"
    "int twice(int x);\n"
    "kernel void k(global int* a) { a[0] = twice(a[0]); }\n";
const char kGnuInline[] =
    "extern inline __attribute__((gnu_inline)) int twice(int x) { return 2 * x; }\n"
    "kernel void k(global int* a) { a[0] = twice(a[0]); }\n";
const char kOverloaded[] =
    "inline __attribute__((overloadable)) int twice(int x) { return 2 * x; }\n"
    "inline __attribute__((overloadable)) float twice(float x) { return 2 * x; }\n"
    "kernel void k(global int* a, global float* b) { a[0] = twice(a[0]); b[0] = twice(b[0]); }\n";
const char kInlineCallsInline[] =
    "inline int once(int x) { return x; }\n"
    "inline int twice(int x) { return once(x) + once(x); }\n"
    "kernel void k(global int* a) { a[0] = twice(a[0]); }\n";
const char kInlineKernel[] = "inline kernel void k(global int* a) { a[0] = 1; }\n";
// Two objects with inline definitions of one name, each its own.
const char kFirst[] =
    "inline int twice(int x) { return 2 * x; }\n"
    "kernel void first(global int* a) { a[0] = twice(a[0]); }\n";
const char kSecond[] =
    "inline int twice(int x) { return x + x; }\n"
    "kernel void second(global int* a) { a[0] = twice(a[0]); }\n";
const char kExternalTwice[] = "int twice(int x) { return x << 1; }\n";
const char kSecondExternInline[] =
    "extern inline int twice(int x) { return x + x; }\n"
    "kernel void second(global int* a) { a[0] = twice(a[0]); }\n";
const char kCallsTwice[] =
    "int twice(int x);\n"
    "kernel void second(global int* a) { a[0] = twice(a[0]); }\n";

class Inline : public Client, public ::testing::WithParamInterface<InlineCase> {};

TEST_P(Inline, FunctionsBuild) {
  const InlineCase& c = GetParam();
  std::vector<cl_program> programs;
  cl_program result = nullptr;
  cl_int rc = CL_SUCCESS;
  if (c.sources.size() == 1) {
    result = source(c.sources[0]);
    rc = build(result, c.options);
  } else {
    for (const char* s : c.sources) {
      programs.push_back(source(s));
      ASSERT_EQ(compile(programs.back(), c.options), CL_SUCCESS) << log(programs.back());
    }
    result = link(programs, nullptr, &rc);
  }
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(rc, c.rc) << log(result);
  if (c.rc == CL_SUCCESS) {
    EXPECT_EQ(kernel_names(result), c.result);
  } else {
    EXPECT_NE(log(result).find(c.result), std::string::npos) << log(result);
  }
  programs.push_back(result);
  for (cl_program p : programs) clReleaseProgram(p);
}

const char kOptDisable[] = "-cl-opt-disable";

INSTANTIATE_TEST_SUITE_P(
    Table, Inline,
    ::testing::Values(
        InlineCase{"Plain", {kPlain}, nullptr, CL_SUCCESS, "k"},
        InlineCase{"PlainUnoptimised", {kPlain}, kOptDisable, CL_SUCCESS, "k"},
        InlineCase{"PlainNeverInlined", {kNoinline}, nullptr, CL_SUCCESS, "k"},
        InlineCase{"Static", {kStatic}, kOptDisable, CL_SUCCESS, "k"},
        InlineCase{"ExternInline", {kExternInline}, kOptDisable, CL_SUCCESS, "k"},
        InlineCase{"DeclaredWithoutInline", {kInlineThenDeclared}, kOptDisable, CL_SUCCESS, "k"},
        InlineCase{"Overloaded", {kOverloaded}, kOptDisable, CL_SUCCESS, "k"},
        InlineCase{"InlineCallsInline", {kInlineCallsInline}, kOptDisable, CL_SUCCESS, "k"},
        InlineCase{"InlineKernel", {kInlineKernel}, kOptDisable, CL_SUCCESS, "k"},
        InlineCase{"SameNameInTwoObjects", {kFirst, kSecond}, kOptDisable, CL_SUCCESS, "first;second"},
        InlineCase{"SameNameInTwoObjectsOptimised", {kFirst, kSecond}, nullptr, CL_SUCCESS, "first;second"},
        InlineCase{"BesideAnExternalDefinition", {kFirst, kCallsTwice, kExternalTwice}, kOptDisable,
                   CL_SUCCESS, "first;second"},
        // An explicit extern still makes the one external definition, and
        // gnu_inline still means inline only.
        InlineCase{"ExternInlineTwiceClashes", {kExternInline, kSecondExternInline}, kOptDisable,
                   CL_LINK_PROGRAM_FAILURE, "symbol multiply defined"},
        InlineCase{"ExternInlineServesOtherObjects", {kExternInline, kCallsTwice}, kOptDisable, CL_SUCCESS,
                   "k;second"},
        InlineCase{"GnuInlineNeedsADefinitionElsewhere", {kGnuInline}, kOptDisable, CL_BUILD_PROGRAM_FAILURE,
                   "undefined function 'twice'"}),
    [](const ::testing::TestParamInfo<InlineCase>& i) { return std::string(i.param.name); });

TEST_F(Language, OptDisableLeavesCallsUninlined) {
  // A static function's symbol is in the module only while a call to it
  // is; the line tables name it either way, so the binary names it once
  // more when it stays a function.
  const char text[] =
      "static int opt_probe(int x) { return x + 1; }\n"
      "kernel void k(global int* a) { a[0] = opt_probe(a[0]); }\n";
  const std::string probe = "opt_probe";
  auto names = [&](const char* options) {
    cl_program p = source(text);
    EXPECT_EQ(build(p, options), CL_SUCCESS) << log(p);
    const Bytes b = bytes(p);
    int n = 0;
    for (auto at = b.begin(); (at = std::search(at, b.end(), probe.begin(), probe.end())) != b.end(); ++at) ++n;
    clReleaseProgram(p);
    return n;
  };
  const int inlined = names("");
  EXPECT_EQ(names("-cl-opt-disable"), inlined + 1);
  EXPECT_EQ(names("-cl-mad-enable -cl-opt-disable"), inlined + 1);
}

}  // namespace
}  // namespace emu_test
