// Fuzz target: OpenCL C sources through clCompileProgram, on the emulation
// runtime loaded by the ICD loader. The first byte chooses the shape: the
// rest as it stands (random source), or the rest driving a small grammar of
// nested expressions and statements, deep nests included. Whatever the
// source, the compile must end as a success or a compile failure with a
// log, never end or hang the process.
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_source: %s\n", what);
    std::abort();
  }
}

struct Runtime {
  cl_device_id device = nullptr;
  cl_context context = nullptr;
  Runtime() {
    setenv("OCL_ICD_VENDORS", EMU_FUZZ_ICD, 1);
    cl_platform_id platform;
    require(clGetPlatformIDs(1, &platform, nullptr) == CL_SUCCESS, "no platform");
    require(clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, nullptr) == CL_SUCCESS, "no device");
    cl_int err = CL_SUCCESS;
    context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
    require(err == CL_SUCCESS, "no context");
  }
};

// Reads the input as choices of the grammar; past its end every choice is 0.
class Choices {
 public:
  Choices(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  unsigned next(unsigned n) { return at_ < size_ ? data_[at_++] % n : 0; }
  // A count, now and then a large one, or one past the runtime's nesting
  // bound (refused before clang parses it).
  unsigned count() {
    static const unsigned large[] = {1000, 2000, 3000, 120000, 120000, 200000};
    const unsigned c = next(256);
    return c < 250 ? c : large[c - 250];
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

std::string expression(Choices& c, int depth) {
  static const char* const leaves[] = {"x", "a[1]", "1", "2.5f", "(int)x", "get_global_id(0)"};
  static const char* const binary[] = {" + ", " - ", " * ", " / ", " % ", " << ", " && ", " || ", " == ", ", ", " = "};
  static const char* const unary[] = {"-", "~", "!", "(float)", "+"};
  if (depth > 40) return leaves[c.next(6)];
  switch (c.next(6)) {
    case 0: return leaves[c.next(6)];
    case 1: {  // a chain of one operator
      const char* op = binary[c.next(11)];
      std::string e = expression(c, depth + 1);
      for (unsigned i = c.count(); i > 0; --i) e += op + std::string(leaves[i % 6]);
      return e;
    }
    case 2: {  // nested unary operators
      std::string prefix;
      const char* op = unary[c.next(5)];
      for (unsigned i = c.count(); i > 0; --i) prefix += std::string(op) + " ";
      return prefix + expression(c, depth + 1);
    }
    case 3: {  // nested ?:, in the middle or on the right
      const unsigned n = c.count();
      std::string e;
      if (c.next(2)) {
        for (unsigned i = 0; i < n; ++i) e += "x ? ";
        e += expression(c, depth + 1);
        for (unsigned i = 0; i < n; ++i) e += " : 2";
      } else {
        for (unsigned i = 0; i < n; ++i) e += "x ? 1 : ";
        e += expression(c, depth + 1);
      }
      return e;
    }
    case 4: return "(" + expression(c, depth + 1) + ")";
    default: return expression(c, depth + 1) + binary[c.next(11)] + expression(c, depth + 1);
  }
}

std::string statement(Choices& c, int depth) {
  if (depth > 20) return "a[0] = " + expression(c, depth) + ";";
  switch (c.next(5)) {
    case 0: {  // an unbraced if nest
      std::string s;
      for (unsigned i = c.count(); i > 0; --i) s += "if (" + std::string(i % 2 ? "x" : "a[2]") + ") ";
      return s + statement(c, depth + 1);
    }
    case 1: {  // an else-if chain
      std::string s = "if (x == 0) a[0] = 0;";
      for (unsigned i = c.count(); i > 0; --i) s += " else if (x == " + std::to_string(i) + ") a[0] = 1;";
      return s;
    }
    case 2: return "{ " + statement(c, depth + 1) + " " + statement(c, depth + 1) + " }";
    case 3: return "for (int i = 0; i < x; ++i) " + statement(c, depth + 1);
    default: return "a[0] = " + expression(c, depth) + ";";
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Runtime runtime;
  if (size == 0) return 0;
  std::string source;
  if (data[0] % 2 == 0) {
    source.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  } else {
    Choices c(data + 1, size - 1);
    source = "kernel void k(global int* a) { int x = a[1]; " + statement(c, 0) + " }\n";
  }
  const char* text = source.c_str();
  const std::size_t length = source.size();
  cl_int err = CL_SUCCESS;
  cl_program p = clCreateProgramWithSource(runtime.context, 1, &text, &length, &err);
  require(err == CL_SUCCESS && p, "clCreateProgramWithSource failed");
  err = clCompileProgram(p, 1, &runtime.device, "", 0, nullptr, nullptr, nullptr, nullptr);
  require(err == CL_SUCCESS || err == CL_COMPILE_PROGRAM_FAILURE, "unexpected compile status");
  std::size_t log_size = 0;
  require(clGetProgramBuildInfo(p, runtime.device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &log_size) == CL_SUCCESS,
          "no build log");
  require(err == CL_SUCCESS || log_size > 1, "a compile failed without a log");
  clReleaseProgram(p);
  return 0;
}
