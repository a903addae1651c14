// What clinfo shows of the device against the facts of the host the test
// runs on, read here from sysfs, /proc and the processor itself.
#include "device_client.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace emu_test {
namespace {

using DeviceFacts = Device;

std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string s;
  std::getline(in, s);
  return s;
}

template <typename T>
T query(cl_device_id d, cl_device_info what) {
  T v{};
  EXPECT_EQ(clGetDeviceInfo(d, what, sizeof v, &v, nullptr), CL_SUCCESS) << what;
  return v;
}

std::string text(cl_device_id d, cl_device_info what) {
  char buf[2048] = {};
  EXPECT_EQ(clGetDeviceInfo(d, what, sizeof buf, buf, nullptr), CL_SUCCESS);
  return buf;
}

TEST_F(DeviceFacts, ClockIsTheHosts) {
  const cl_uint mhz = query<cl_uint>(device, CL_DEVICE_MAX_CLOCK_FREQUENCY);
  const std::string khz = first_line("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
  if (!khz.empty()) {
    EXPECT_EQ(mhz, std::stoul(khz) / 1000);
    return;
  }
  // Without cpufreq (virtual machines) the "cpu MHz" lines: the device
  // reports their highest.
  std::ifstream in("/proc/cpuinfo");
  double low = 1e9, high = 0;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("cpu MHz", 0) == 0) {
      const double v = std::stod(line.substr(line.find(':') + 1));
      low = std::min(low, v);
      high = std::max(high, v);
    }
  if (high == 0) GTEST_SKIP() << "neither cpufreq nor /proc/cpuinfo gives this host's clock";
  EXPECT_GE(mhz, std::floor(low) - 1);
  EXPECT_LE(mhz, std::ceil(high) + 1);
}

TEST_F(DeviceFacts, GlobalMemoryCacheIsTheLastLevelCache) {
  std::uint64_t size = 0;
  cl_uint line = 0;
  int top = 0;
  for (int i = 0;; ++i) {
    const std::string dir = "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(i) + "/";
    const std::string level = first_line(dir + "level");
    if (level.empty()) break;
    if (first_line(dir + "type") == "Instruction" || std::stoi(level) < top) continue;
    top = std::stoi(level);
    const std::string s = first_line(dir + "size");  // "32768K"
    size = std::stoull(s) << (s.back() == 'K' ? 10 : s.back() == 'M' ? 20 : 0);
    line = std::stoul(first_line(dir + "coherency_line_size"));
  }
  if (size == 0) GTEST_SKIP() << "sysfs describes no cache of this host";
  EXPECT_EQ(query<cl_ulong>(device, CL_DEVICE_GLOBAL_MEM_CACHE_SIZE), size) << "level " << top;
  EXPECT_EQ(query<cl_uint>(device, CL_DEVICE_GLOBAL_MEM_CACHELINE_SIZE), line);
  EXPECT_EQ(query<cl_device_mem_cache_type>(device, CL_DEVICE_GLOBAL_MEM_CACHE_TYPE),
            cl_device_mem_cache_type(CL_READ_WRITE_CACHE));
}

// Vector widths in bytes of the code a build makes: AVX-512 holds 64 bytes
// a register and is compiled with 256-bit vectors preferred; AVX widens
// floating point only.
struct Widths {
  unsigned native_int, native_fp, preferred_int, preferred_fp;
};

Widths expected_widths(bool forced_avx) {
  if (forced_avx) return {16, 32, 16, 32};
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq"))
    return {64, 64, 32, 32};
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi2"))
    return {32, 32, 32, 32};
  if (__builtin_cpu_supports("avx")) return {16, 32, 16, 32};
  return {16, 16, 16, 16};
}

TEST_F(DeviceFacts, VectorWidthsFollowTheInstructionSet) {
  for (const bool avx : {false, true}) {
    if (avx && !__builtin_cpu_supports("avx")) continue;  // the processor lacks AVX: no such builds
    ScopedEnv target("CL_CONFIG_CPU_TARGET_ARCH", avx ? "tavik-avx" : nullptr);
    const Widths w = expected_widths(avx);
    const struct {
      cl_device_info native, preferred;
      unsigned bytes;
      bool fp;
    } rows[] = {
        {CL_DEVICE_NATIVE_VECTOR_WIDTH_CHAR, CL_DEVICE_PREFERRED_VECTOR_WIDTH_CHAR, 1, false},
        {CL_DEVICE_NATIVE_VECTOR_WIDTH_SHORT, CL_DEVICE_PREFERRED_VECTOR_WIDTH_SHORT, 2, false},
        {CL_DEVICE_NATIVE_VECTOR_WIDTH_INT, CL_DEVICE_PREFERRED_VECTOR_WIDTH_INT, 4, false},
        {CL_DEVICE_NATIVE_VECTOR_WIDTH_LONG, CL_DEVICE_PREFERRED_VECTOR_WIDTH_LONG, 8, false},
        {CL_DEVICE_NATIVE_VECTOR_WIDTH_FLOAT, CL_DEVICE_PREFERRED_VECTOR_WIDTH_FLOAT, 4, true},
        {CL_DEVICE_NATIVE_VECTOR_WIDTH_DOUBLE, CL_DEVICE_PREFERRED_VECTOR_WIDTH_DOUBLE, 8, true},
    };
    for (const auto& r : rows) {
      EXPECT_EQ(query<cl_uint>(device, r.native), (r.fp ? w.native_fp : w.native_int) / r.bytes)
          << "native, " << r.bytes << "-byte " << (r.fp ? "float" : "integer") << (avx ? ", tavik-avx" : "");
      EXPECT_EQ(query<cl_uint>(device, r.preferred), (r.fp ? w.preferred_fp : w.preferred_int) / r.bytes)
          << "preferred, " << r.bytes << "-byte " << (r.fp ? "float" : "integer") << (avx ? ", tavik-avx" : "");
    }
    // No cl_khr_fp16.
    EXPECT_EQ(query<cl_uint>(device, CL_DEVICE_NATIVE_VECTOR_WIDTH_HALF), 0u);
    EXPECT_EQ(query<cl_uint>(device, CL_DEVICE_PREFERRED_VECTOR_WIDTH_HALF), 0u);
  }
}

TEST_F(DeviceFacts, IcdIsAPlatformExtension) {
  char buf[1024] = {};
  ASSERT_EQ(clGetPlatformInfo(platform, CL_PLATFORM_EXTENSIONS, sizeof buf, buf, nullptr), CL_SUCCESS);
  EXPECT_NE(std::string(buf).find("cl_khr_icd"), std::string::npos) << buf;
  EXPECT_EQ(text(device, CL_DEVICE_EXTENSIONS).find("cl_khr_icd"), std::string::npos);
}

// Single-precision division and sqrt are correctly rounded, as
// CL_DEVICE_SINGLE_FP_CONFIG says: with
// -cl-fp32-correctly-rounded-divide-sqrt every result is the host's
// IEEE result, bit for bit, scalar and vector code alike.
TEST_F(DeviceFacts, DivisionAndSqrtAreCorrectlyRounded) {
  EXPECT_TRUE(query<cl_device_fp_config>(device, CL_DEVICE_SINGLE_FP_CONFIG) & CL_FP_CORRECTLY_ROUNDED_DIVIDE_SQRT);
  const size_t n = 4096;
  std::mt19937 gen(7);
  std::vector<float> a(n), b(n);
  for (size_t i = 0; i < n; ++i) {
    std::uint32_t x = gen(), y = gen();
    std::memcpy(&a[i], &x, 4);
    std::memcpy(&b[i], &y, 4);
    if (!std::isfinite(a[i])) a[i] = 1.5f;
    if (!std::isfinite(b[i]) || b[i] == 0) b[i] = 3.0f;
    a[i] = std::fabs(a[i]) * (i % 2 ? 1 : -1);
  }
  const char* src =
      "kernel void k(global const float* a, global const float* b, global float* q, global float* r,"
      "              global float4* q4, global float4* r4) {\n"
      "  size_t i = get_global_id(0);\n"
      "  q[i] = a[i] / b[i];\n"
      "  r[i] = sqrt(fabs(a[i]));\n"
      "  if (i < get_global_size(0) / 4) {\n"
      "    float4 x = vload4(i, a), y = vload4(i, b);\n"
      "    q4[i] = x / y;\n"
      "    r4[i] = sqrt(fabs(x));\n"
      "  }\n"
      "}\n";
  cl_kernel k = kernel(src, "k", "-cl-fp32-correctly-rounded-divide-sqrt");
  ASSERT_NE(k, nullptr);
  cl_mem ma = buffer(n * 4, a.data()), mb = buffer(n * 4, b.data());
  cl_mem mq = buffer(n * 4), mr = buffer(n * 4), mq4 = buffer(n * 4), mr4 = buffer(n * 4);
  args(k, ma, mb, mq, mr, mq4, mr4);
  ASSERT_EQ(run(k, 1, &n), CL_SUCCESS);
  const std::vector<float> q = read<float>(mq, n), r = read<float>(mr, n);
  const std::vector<float> q4 = read<float>(mq4, n), r4 = read<float>(mr4, n);
  int wrong = 0;
  for (size_t i = 0; i < n && wrong < 5; ++i) {
    const float eq = a[i] / b[i], er = std::sqrt(std::fabs(a[i]));
    for (float got : {q[i], q4[i]}) {
      if (std::memcmp(&got, &eq, 4) != 0) {
        ++wrong;
        ADD_FAILURE() << a[i] << " / " << b[i] << ": " << got << ", not " << eq;
      }
    }
    for (float got : {r[i], r4[i]}) {
      if (std::memcmp(&got, &er, 4) != 0) {
        ++wrong;
        ADD_FAILURE() << "sqrt " << a[i] << ": " << got << ", not " << er;
      }
    }
  }
}

}  // namespace
}  // namespace emu_test
