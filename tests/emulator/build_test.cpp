// Compiling and building OpenCL C: logs, status codes, build options and the
// target instruction set.
#include "emu_client.h"

#include <unistd.h>

#include <fstream>
#include <sys/stat.h>

namespace emu_test {
namespace {

using Build = Client;

const char kTwoKernels[] =
    "kernel void first(global int* a) { a[get_global_id(0)] = 1; }\n"
    "kernel void second(global float* a) { a[0] = sqrt(a[1]); }\n";

const char kSyntaxError[] =
    "kernel void k(global int* a) {\n"
    "  a[0] = 1\n"
    "}\n";

TEST_F(Build, BuildsAnExecutableWithItsKernels) {
  cl_program p = source(kTwoKernels);
  ASSERT_EQ(build(p, nullptr), CL_SUCCESS) << log(p);
  cl_build_status status = CL_BUILD_NONE;
  ASSERT_EQ(clGetProgramBuildInfo(p, device, CL_PROGRAM_BUILD_STATUS, sizeof status, &status, nullptr), CL_SUCCESS);
  EXPECT_EQ(status, CL_BUILD_SUCCESS);
  EXPECT_EQ(kind(p), cl_program_binary_type(CL_PROGRAM_BINARY_TYPE_EXECUTABLE));
  EXPECT_EQ(kernel_names(p), "first;second");
  size_t n = 0;
  EXPECT_EQ(clGetProgramInfo(p, CL_PROGRAM_NUM_KERNELS, sizeof n, &n, nullptr), CL_SUCCESS);
  EXPECT_EQ(n, 2u);
  Bytes b = bytes(p);
  ASSERT_GT(b.size(), kHeaderSize);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 7), "OEMUBIN");
  EXPECT_EQ(header_word(b, kKindOffset), unsigned(CL_PROGRAM_BINARY_TYPE_EXECUTABLE));
  // The payload is LLVM bitcode.
  EXPECT_EQ(std::string(b.begin() + kHeaderSize, b.begin() + kHeaderSize + 4), "BC\xC0\xDE");

  cl_kernel k = clCreateKernel(p, "second", nullptr);
  ASSERT_NE(k, nullptr);
  cl_int err = CL_SUCCESS;
  EXPECT_EQ(clCreateKernel(p, "third", &err), nullptr);
  EXPECT_EQ(err, CL_INVALID_KERNEL_NAME);
  EXPECT_EQ(build(p, nullptr), CL_INVALID_OPERATION);  // a kernel is attached
  clReleaseKernel(k);
  EXPECT_EQ(clReleaseProgram(p), CL_SUCCESS);
}

TEST_F(Build, NothingIsExecutableBeforeABuild) {
  cl_program p = source(kTwoKernels);
  size_t n = 0, size = 7;
  EXPECT_EQ(clGetProgramInfo(p, CL_PROGRAM_NUM_KERNELS, sizeof n, &n, nullptr), CL_INVALID_PROGRAM_EXECUTABLE);
  EXPECT_EQ(clGetProgramInfo(p, CL_PROGRAM_BINARY_SIZES, sizeof size, &size, nullptr), CL_SUCCESS);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(kind(p), cl_program_binary_type(CL_PROGRAM_BINARY_TYPE_NONE));
  ASSERT_EQ(compile(p, nullptr), CL_SUCCESS) << log(p);
  EXPECT_EQ(kind(p), cl_program_binary_type(CL_PROGRAM_BINARY_TYPE_COMPILED_OBJECT));
  EXPECT_EQ(clGetProgramInfo(p, CL_PROGRAM_NUM_KERNELS, sizeof n, &n, nullptr), CL_INVALID_PROGRAM_EXECUTABLE);
  clReleaseProgram(p);
}

TEST_F(Build, SyntaxErrorsFailWithTheCompilersDiagnostics) {
  cl_program p = source(kSyntaxError);
  EXPECT_EQ(compile(p, nullptr), CL_COMPILE_PROGRAM_FAILURE);
  const std::string compile_log = log(p);
  EXPECT_NE(compile_log.find("program.cl:2:11: error: expected ';'"), std::string::npos) << compile_log;
  EXPECT_NE(compile_log.find("1 error generated."), std::string::npos) << compile_log;
  cl_build_status status = CL_BUILD_NONE;
  clGetProgramBuildInfo(p, device, CL_PROGRAM_BUILD_STATUS, sizeof status, &status, nullptr);
  EXPECT_EQ(status, CL_BUILD_ERROR);
  size_t size = 7;
  clGetProgramInfo(p, CL_PROGRAM_BINARY_SIZES, sizeof size, &size, nullptr);
  EXPECT_EQ(size, 0u);

  EXPECT_EQ(build(p, nullptr), CL_BUILD_PROGRAM_FAILURE);
  EXPECT_NE(log(p).find("error: expected ';'"), std::string::npos);
  clReleaseProgram(p);
}

TEST_F(Build, BuildOfACallToAnUndefinedFunctionFails) {
  cl_program p = source("void helper(global int*);\nkernel void k(global int* a) { helper(a); }\n");
  EXPECT_EQ(build(p, nullptr), CL_BUILD_PROGRAM_FAILURE);
  EXPECT_NE(log(p).find("undefined function 'helper'"), std::string::npos) << log(p);
  // Compiling alone is fine: another object may define it.
  EXPECT_EQ(compile(p, nullptr), CL_SUCCESS) << log(p);
  clReleaseProgram(p);
}

struct OptionCase {
  const char* name;
  const char* source;
  const char* options;
  cl_int compile_rc;
  const char* in_log;  // text the log must hold, or nullptr
  friend void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }
};

const char kWarns[] = "kernel void k(global int* a) { a[0] == 1; }\n";

class Options : public Client, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(Options, AreHonoured) {
  const OptionCase& c = GetParam();
  cl_program p = source(c.source);
  EXPECT_EQ(compile(p, c.options), c.compile_rc) << log(p);
  if (c.in_log) {
    EXPECT_NE(log(p).find(c.in_log), std::string::npos) << log(p);
  }
  clReleaseProgram(p);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Options,
    ::testing::Values(
        OptionCase{"DefineSeparate", "#if FOO != 3\n#error no\n#endif\nkernel void k() {}", "-D FOO=3", CL_SUCCESS, nullptr},
        OptionCase{"DefineJoined", "#ifndef BAR\n#error no\n#endif\nkernel void k() {}", "-DBAR", CL_SUCCESS, nullptr},
        OptionCase{"DefineQuotedValue", "#define S(x) #x\nconstant char s[] = S(VAL);\nkernel void k() {}",
                   "-D 'VAL=a b'", CL_SUCCESS, nullptr},
        OptionCase{"DefineMissing", "#ifndef BAR\n#error BAR missing\n#endif\nkernel void k() {}", "",
                   CL_COMPILE_PROGRAM_FAILURE, "BAR missing"},
        OptionCase{"WarningsAreLogged", kWarns, "", CL_SUCCESS, "warning: equality comparison result unused"},
        OptionCase{"WerrorFails", kWarns, "-Werror", CL_COMPILE_PROGRAM_FAILURE, "error: equality comparison result unused"},
        OptionCase{"WSilences", kWarns, "-w -Werror", CL_SUCCESS, nullptr},
        OptionCase{"ClStd12IsTheDefault", "kernel void k(global int* a) { generic int* p = a; *p = 1; }", "",
                   CL_COMPILE_PROGRAM_FAILURE, "error:"},
        OptionCase{"ClStd12", "#if __OPENCL_C_VERSION__ != 120\n#error no\n#endif\nkernel void k() {}",
                   "-cl-std=CL1.2", CL_SUCCESS, nullptr},
        OptionCase{"MathOptions", "kernel void k(global float* a) { a[0] = a[1] / a[2]; }",
                   "-cl-fast-relaxed-math -cl-mad-enable -cl-denorms-are-zero -cl-opt-disable", CL_SUCCESS, nullptr},
        OptionCase{"EveryFlag", "kernel void k(global float* a) { a[0] = sqrt(a[1]) / a[2]; }",
                   "-w -Werror -cl-single-precision-constant -cl-denorms-are-zero "
                   "-cl-fp32-correctly-rounded-divide-sqrt -cl-opt-disable -cl-mad-enable -cl-no-signed-zeros "
                   "-cl-unsafe-math-optimizations -cl-finite-math-only -cl-fast-relaxed-math -cl-kernel-arg-info "
                   "-cl-uniform-work-group-size -cl-strict-aliasing",
                   CL_SUCCESS, nullptr},
        OptionCase{"ClStd10", "kernel void k() {}", "-cl-std=CL1.0", CL_SUCCESS, nullptr},
        OptionCase{"ClStd11", "kernel void k() {}", "-cl-std=CL1.1", CL_SUCCESS, nullptr},
        OptionCase{"ClStd11LowerCase", "kernel void k() {}", "-cl-std=cl1.1", CL_SUCCESS, nullptr},
        // Versions above the device's OpenCL C 1.2 are refused.
        OptionCase{"ClStd20", "kernel void k() {}", "-cl-std=CL2.0", CL_INVALID_COMPILER_OPTIONS,
                   "error: unsupported OpenCL C version in build option '-cl-std=CL2.0'; the device supports "
                   "OpenCL C 1.2 (accepted: CL1.0, CL1.1, CL1.2)\n"},
        OptionCase{"ClStd20LowerCase", "kernel void k() {}", "-cl-std=cl2.0", CL_INVALID_COMPILER_OPTIONS,
                   "'-cl-std=cl2.0'"},
        OptionCase{"ClStd30", "kernel void k() {}", "-cl-std=CL3.0", CL_INVALID_COMPILER_OPTIONS, "'-cl-std=CL3.0'"},
        OptionCase{"CheckingMode", "kernel void k(global int* a) { a[0] = 1; }", "-orvel-emu-check -w", CL_SUCCESS,
                   nullptr},
        OptionCase{"DebugInformation", "kernel void k(global int* a) { a[0] = 1; }", "-g -orvel-emu-check", CL_SUCCESS,
                   nullptr},
        OptionCase{"CheckingModeTakesNoValue", "kernel void k() {}", "-orvel-emu-check=1",
                   CL_INVALID_COMPILER_OPTIONS, "unrecognized build option '-orvel-emu-check=1'"},
        OptionCase{"UnknownOption", "kernel void k() {}", "-cl-mad-enable -fno-such-thing", CL_INVALID_COMPILER_OPTIONS,
                   "unrecognized build option '-fno-such-thing'"},
        OptionCase{"UnknownStandard", "kernel void k() {}", "-cl-std=CL9.9", CL_INVALID_COMPILER_OPTIONS, "CL9.9"},
        OptionCase{"MissingArgument", "kernel void k() {}", "-I", CL_INVALID_COMPILER_OPTIONS, "'-I'"},
        OptionCase{"EmptyArgument", "kernel void k() {}", "-D ''", CL_INVALID_COMPILER_OPTIONS, "'-D'"},
        OptionCase{"ValueLooksLikeAnOption", "#ifndef -Xclang\nkernel void k() {}\n#endif", "-D -Xclang",
                   CL_COMPILE_PROGRAM_FAILURE, "macro name must be an identifier"},
        // Shell syntax is never run: these are plain words, refused as options.
        OptionCase{"NoShell", "kernel void k() {}", "-DX=1; touch /tmp/emu-options-shell-test",
                   CL_INVALID_COMPILER_OPTIONS, "unrecognized build option 'touch'"},
        OptionCase{"NoCompilerPassThrough", "kernel void k() {}", "-Xclang -ast-dump", CL_INVALID_COMPILER_OPTIONS,
                   "'-Xclang'"}),
    [](const ::testing::TestParamInfo<OptionCase>& i) { return std::string(i.param.name); });

TEST_F(Build, UnknownOptionOfABuildIsReportedAsSuch) {
  cl_program p = source("kernel void k() {}");
  EXPECT_EQ(build(p, "-cl-nonsense"), CL_INVALID_BUILD_OPTIONS);
  EXPECT_NE(log(p).find("'-cl-nonsense'"), std::string::npos);
  EXPECT_EQ(build(p, "-cl-std=CL2.0"), CL_INVALID_BUILD_OPTIONS);
  EXPECT_NE(log(p).find("'-cl-std=CL2.0'"), std::string::npos);
  clReleaseProgram(p);
  struct stat st;
  EXPECT_NE(stat("/tmp/emu-options-shell-test", &st), 0);
}

TEST_F(Build, IncludeDirectoryWithSpacesInQuotes) {
  std::string dir = "/tmp/emu include " + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  {
    std::ofstream h(dir + "/values.h");
    h << "#define VALUE 42\n";
  }
  cl_program p = source("#include \"values.h\"\nkernel void k(global int* a) { a[0] = VALUE; }\n");
  const std::string options = "-cl-std=CL1.2 -I \"" + dir + "\"";
  EXPECT_EQ(build(p, options.c_str()), CL_SUCCESS) << log(p);
  char stored[512] = {};
  clGetProgramBuildInfo(p, device, CL_PROGRAM_BUILD_OPTIONS, sizeof stored, stored, nullptr);
  EXPECT_EQ(stored, options);
  clReleaseProgram(p);

  p = source("#include \"values.h\"\nkernel void k() {}\n");
  EXPECT_EQ(build(p, nullptr), CL_BUILD_PROGRAM_FAILURE);
  EXPECT_NE(log(p).find("'values.h' file not found"), std::string::npos) << log(p);
  clReleaseProgram(p);
  unlink((dir + "/values.h").c_str());
  rmdir(dir.c_str());
}

// Files of the file system are one file each however they are reached, so
// #pragma once holds (the runtime reads them itself, checked as files).
TEST_F(Build, PragmaOnceHoldsForIncludedFiles) {
  const std::string dir = "/tmp/emu-pragma-once-" + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  mkdir((dir + "/sub").c_str(), 0700);
  std::ofstream(dir + "/once.h") << "#pragma once\nint twice(int x) { return 2 * x; }\n";
  std::ofstream(dir + "/sub/other.h") << "#include \"../once.h\"\n";
  cl_program p = source("#include \"once.h\"\n#include \"sub/other.h\"\n#include \"once.h\"\n"
                        "kernel void k(global int* a) { a[0] = twice(21); }\n");
  const std::string options = "-I " + dir;
  EXPECT_EQ(build(p, options.c_str()), CL_SUCCESS) << log(p);
  clReleaseProgram(p);
  unlink((dir + "/sub/other.h").c_str());
  unlink((dir + "/once.h").c_str());
  rmdir((dir + "/sub").c_str());
  rmdir(dir.c_str());
}

TEST_F(Build, EmbeddedHeadersOfACompile) {
  cl_program header = source("#define FROM_HEADER 7\n");
  cl_program p = source("#include \"inc/h.h\"\nkernel void k(global int* a) { a[0] = FROM_HEADER; }\n");
  const char* name = "inc/h.h";
  EXPECT_EQ(clCompileProgram(p, 1, &device, nullptr, 1, &header, &name, nullptr, nullptr), CL_SUCCESS) << log(p);
  clReleaseProgram(header);
  clReleaseProgram(p);
}

// A clean compile, link and build log nothing; warnings stay, and the
// target line comes on request (option or environment).
TEST_F(Build, CleanStepsLogNothingUnlessAsked) {
  ScopedEnv quiet("ORVEL_EMU_VERBOSE", nullptr);
  cl_program obj = source("kernel void k(global int* a) { a[0] = 1; }");
  ASSERT_EQ(compile(obj, nullptr), CL_SUCCESS);
  EXPECT_EQ(log(obj), "");
  cl_int err = -1;
  cl_program exe = link({obj}, nullptr, &err);
  ASSERT_EQ(err, CL_SUCCESS);
  EXPECT_EQ(log(exe), "");
  cl_program built = source("kernel void k(global int* a) { a[0] = 1; }");
  ASSERT_EQ(build(built, nullptr), CL_SUCCESS);
  EXPECT_EQ(log(built), "");
  cl_program warns = source("#warning left in\nkernel void k(global int* a) { a[0] = 1; }");
  ASSERT_EQ(build(warns, nullptr), CL_SUCCESS);
  EXPECT_EQ(log(warns).rfind("program.cl:1:2: warning: left in\n", 0), 0u) << log(warns);
  ASSERT_EQ(build(built, "-orvel-emu-verbose"), CL_SUCCESS);
  EXPECT_EQ(log(built).rfind("Target instruction set: ", 0), 0u) << log(built);
  {
    ScopedEnv verbose("ORVEL_EMU_VERBOSE", "yes");
    ASSERT_EQ(build(built, nullptr), CL_SUCCESS);
    EXPECT_EQ(log(built).rfind("Target instruction set: ", 0), 0u) << log(built);
  }
  cl_program exe_verbose = link({obj}, "-orvel-emu-verbose", &err);
  ASSERT_EQ(err, CL_SUCCESS);
  EXPECT_EQ(log(exe_verbose).rfind("Target instruction set: ", 0), 0u) << log(exe_verbose);
  for (cl_program p : {obj, exe, built, warns, exe_verbose}) clReleaseProgram(p);
}

TEST_F(Build, RecordsTheTargetInstructionSet) {
  ScopedEnv verbose("ORVEL_EMU_VERBOSE", "1");  // the log names the target
  {
    ScopedEnv env("CL_CONFIG_CPU_TARGET_ARCH", nullptr);
    cl_program p = source("kernel void k() {}");
    ASSERT_EQ(build(p, nullptr), CL_SUCCESS);
    EXPECT_NE(log(p).find("(host default)"), std::string::npos) << log(p);
    const std::uint32_t t = header_word(bytes(p), kTargetOffset);
    EXPECT_GE(t, 1u);
    EXPECT_LE(t, 5u);
    clReleaseProgram(p);
  }
  {
    ScopedEnv env("CL_CONFIG_CPU_TARGET_ARCH", "tavik-avx");
    cl_program p = source("kernel void k() {}");
    ASSERT_EQ(compile(p, nullptr), CL_SUCCESS);
    EXPECT_NE(log(p).find("Target instruction set: avx (CL_CONFIG_CPU_TARGET_ARCH=tavik-avx)"),
              std::string::npos)
        << log(p);
    EXPECT_EQ(header_word(bytes(p), kTargetOffset), 3u);
    clReleaseProgram(p);
  }
}

TEST_F(Build, RefusesAnUnknownTargetValue) {
  ScopedEnv env("CL_CONFIG_CPU_TARGET_ARCH", "tavik-avx9");
  cl_program p = source("kernel void k() {}");
  EXPECT_EQ(build(p, nullptr), CL_BUILD_PROGRAM_FAILURE);
  EXPECT_NE(log(p).find("'tavik-avx9'"), std::string::npos) << log(p);
  EXPECT_NE(log(p).find("'tavik-avx'"), std::string::npos) << log(p);
  EXPECT_EQ(compile(p, nullptr), CL_COMPILE_PROGRAM_FAILURE);
  clReleaseProgram(p);
  cl_program empty = source("kernel void k() {}");
  ScopedEnv blank("CL_CONFIG_CPU_TARGET_ARCH", "");
  EXPECT_EQ(build(empty, nullptr), CL_BUILD_PROGRAM_FAILURE);
  clReleaseProgram(empty);
}

TEST_F(Build, CallbackRunsOnceTheBuildIsDone) {
  cl_program p = source("kernel void k() {}");
  struct Seen {
    int calls = 0;
    cl_program program = nullptr;
  } seen;
  auto notify = [](cl_program prog, void* data) {
    auto* s = static_cast<Seen*>(data);
    ++s->calls;
    s->program = prog;
  };
  EXPECT_EQ(clBuildProgram(p, 1, &device, nullptr, notify, &seen), CL_SUCCESS);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.program, p);
  EXPECT_EQ(clBuildProgram(p, 1, &device, nullptr, nullptr, &seen), CL_INVALID_VALUE);
  clReleaseProgram(p);
}

}  // namespace
}  // namespace emu_test
