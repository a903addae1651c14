// Compile time of the emulation platform's runtime: clCompileProgram through
// the ICD loader (clang libraries, in-process) against running clang-14 on the
// same source with the same options, which is what a user would otherwise do.
// Wall-clock time, since the clang process's time is not this process's CPU
// time. After the runs, a table gives the times and the ratios (ours/clang).
// Then clBuildProgram from source with the compile cache off and with every
// build a cache hit (the cache in a scratch directory), and an executable
// binary (as kerncc -cmd=build writes it) loaded to its first result, with
// its native code and with the bitcode alone.
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

const char kSmall[] =
    "kernel void saxpy(float a, global const float* x, global float* y) {\n"
    "  size_t i = get_global_id(0);\n"
    "  y[i] = a * x[i] + y[i];\n"
    "}\n";

const char kMedium[] = R"CL(
#define TILE 16
typedef struct { float4 position; float4 velocity; float mass; int id; } Body;

inline float4 accel(float4 p, float4 q, float m, float eps) {
  float4 d = q - p;
  float r2 = dot(d.xyz, d.xyz) + eps;
  float inv = native_rsqrt(r2);
  return d * (m * inv * inv * inv);
}

float smooth(float x) { return x * x * (3.0f - 2.0f * x); }

uint hash(uint x) {
  x ^= x >> 16; x *= 0x7feb352dU; x ^= x >> 15; x *= 0x846ca68bU; x ^= x >> 16;
  return x;
}

kernel void nbody(global Body* bodies, int n, float dt, float eps, local float4* tile) {
  int gid = get_global_id(0), lid = get_local_id(0);
  Body me = bodies[gid];
  float4 a = (float4)(0.0f);
  for (int base = 0; base < n; base += TILE) {
    tile[lid] = bodies[base + lid].position;
    barrier(CLK_LOCAL_MEM_FENCE);
    for (int j = 0; j < TILE; ++j) a += accel(me.position, tile[j], tile[j].w, eps);
    barrier(CLK_LOCAL_MEM_FENCE);
  }
  me.velocity += a * dt;
  me.position += me.velocity * dt;
  bodies[gid] = me;
}

kernel void blur(global const uchar4* in, global uchar4* out, int w, int h, constant float* weights) {
  int x = get_global_id(0), y = get_global_id(1);
  if (x >= w || y >= h) return;
  float4 acc = 0.0f;
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) {
      int xx = clamp(x + dx, 0, w - 1), yy = clamp(y + dy, 0, h - 1);
      acc += convert_float4(in[yy * w + xx]) * weights[(dy + 2) * 5 + dx + 2];
    }
  out[y * w + x] = convert_uchar4_sat_rte(acc);
}

kernel void reduce(global const float* in, global float* out, local float* scratch, int n) {
  int gid = get_global_id(0), lid = get_local_id(0), size = get_local_size(0);
  scratch[lid] = gid < n ? in[gid] : 0.0f;
  barrier(CLK_LOCAL_MEM_FENCE);
  for (int s = size / 2; s > 0; s >>= 1) {
    if (lid < s) scratch[lid] += scratch[lid + s];
    barrier(CLK_LOCAL_MEM_FENCE);
  }
  if (lid == 0) out[get_group_id(0)] = scratch[0];
}

kernel void noise(global float* out, uint seed, float scale) {
  int i = get_global_id(0);
  uint h = hash(seed ^ (uint)i);
  float f = (h & 0xffffff) / 16777216.0f;
  out[i] = smooth(f) * scale + sin(f * M_PI_F) * cos(f) + exp(-f) + log1p(f) + pow(f, 2.5f);
}

kernel void histogram(global const uint* data, volatile global uint* bins, int n) {
  int i = get_global_id(0);
  if (i < n) atomic_inc(&bins[data[i] & 255]);
}

kernel void matmul(global const float* A, global const float* B, global float* C, int N) {
  int r = get_global_id(1), c = get_global_id(0);
  float sum = 0.0f;
  for (int k = 0; k < N; k += 4) {
    float4 a = vload4(0, A + r * N + k);
    float4 b = (float4)(B[k * N + c], B[(k + 1) * N + c], B[(k + 2) * N + c], B[(k + 3) * N + c]);
    sum += dot(a, b);
  }
  C[r * N + c] = sum;
}
)CL";

const char kOptions[] = "-cl-std=CL1.2";

struct Runtime {
  cl_platform_id platform = nullptr;
  cl_device_id device = nullptr;
  cl_context context = nullptr;
  cl_command_queue queue = nullptr;
  bool ok = false;
  Runtime() {
    if (clGetPlatformIDs(1, &platform, nullptr) != CL_SUCCESS) return;
    if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ACCELERATOR, 1, &device, nullptr) != CL_SUCCESS) return;
    cl_int err = CL_SUCCESS;
    context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
    if (err != CL_SUCCESS) return;
    queue = clCreateCommandQueue(context, device, 0, &err);
    ok = err == CL_SUCCESS;
  }
};

Runtime& runtime() {
  static Runtime r;
  return r;
}

void in_process(benchmark::State& state, const char* source) {
  setenv("ORVEL_EMU_CACHE", "0", 1);
  Runtime& rt = runtime();
  if (!rt.ok) {
    state.SkipWithError("emulation platform not found");
    return;
  }
  for (auto _ : state) {
    cl_int err = CL_SUCCESS;
    cl_program p = clCreateProgramWithSource(rt.context, 1, &source, nullptr, &err);
    if (clCompileProgram(p, 1, &rt.device, kOptions, 0, nullptr, nullptr, nullptr, nullptr) != CL_SUCCESS) {
      state.SkipWithError("compile failed");
      clReleaseProgram(p);
      return;
    }
    clReleaseProgram(p);
  }
}

// clBuildProgram from source; `cached`: every build after the first is a hit.
void build(benchmark::State& state, const char* source, bool cached) {
  setenv("ORVEL_EMU_CACHE", cached ? "1" : "0", 1);
  Runtime& rt = runtime();
  if (!rt.ok) {
    state.SkipWithError("emulation platform not found");
    return;
  }
  auto once = [&] {
    cl_int err = CL_SUCCESS;
    cl_program p = clCreateProgramWithSource(rt.context, 1, &source, nullptr, &err);
    const bool ok = clBuildProgram(p, 1, &rt.device, kOptions, nullptr, nullptr) == CL_SUCCESS;
    clReleaseProgram(p);
    return ok;
  };
  if (!once()) {
    state.SkipWithError("build failed");
    return;
  }
  for (auto _ : state) once();
}

void put64(std::string& b, size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

// The binary without its native code section, checksum renewed.
std::string bitcode_only(std::string b) {
  std::uint64_t n = 0;
  for (int i = 7; i >= 0; --i) n = n << 8 | static_cast<unsigned char>(b[24 + i]);
  b.resize(48 + n);
  put64(b, 40, 0);
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i >= 32 && i < 40) continue;
    h ^= static_cast<unsigned char>(b[i]);
    h *= 0x100000001b3ull;
  }
  put64(b, 32, h);
  return b;
}

// From an executable binary of kSmall to the first result: the program from
// the binary, its kernel, one launch of 4096 work-items, the read.
void load_to_result(benchmark::State& state, bool native) {
  setenv("ORVEL_EMU_CACHE", "0", 1);
  Runtime& rt = runtime();
  if (!rt.ok) {
    state.SkipWithError("emulation platform not found");
    return;
  }
  const char* source = kSmall;
  cl_int err = CL_SUCCESS;
  cl_program built = clCreateProgramWithSource(rt.context, 1, &source, nullptr, &err);
  size_t size = 0;
  if (clBuildProgram(built, 1, &rt.device, nullptr, nullptr, nullptr) != CL_SUCCESS ||
      clGetProgramInfo(built, CL_PROGRAM_BINARY_SIZES, sizeof size, &size, nullptr) != CL_SUCCESS) {
    state.SkipWithError("build failed");
    clReleaseProgram(built);
    return;
  }
  std::string binary(size, '\0');
  unsigned char* ptr = reinterpret_cast<unsigned char*>(&binary[0]);
  clGetProgramInfo(built, CL_PROGRAM_BINARIES, sizeof ptr, &ptr, nullptr);
  clReleaseProgram(built);
  if (!native) binary = bitcode_only(binary);
  constexpr size_t kItems = 4096;
  std::vector<float> x(kItems, 1.0f), y(kItems, 2.0f);
  for (auto _ : state) {
    const unsigned char* data = reinterpret_cast<const unsigned char*>(binary.data());
    size_t length = binary.size();
    cl_program p = clCreateProgramWithBinary(rt.context, 1, &rt.device, &length, &data, nullptr, &err);
    cl_kernel k = clCreateKernel(p, "saxpy", &err);
    cl_mem bx = clCreateBuffer(rt.context, CL_MEM_COPY_HOST_PTR, kItems * 4, x.data(), &err);
    cl_mem by = clCreateBuffer(rt.context, CL_MEM_COPY_HOST_PTR, kItems * 4, y.data(), &err);
    const float a = 3.0f;
    clSetKernelArg(k, 0, sizeof a, &a);
    clSetKernelArg(k, 1, sizeof bx, &bx);
    clSetKernelArg(k, 2, sizeof by, &by);
    float out[kItems];
    err = clEnqueueNDRangeKernel(rt.queue, k, 1, nullptr, &kItems, nullptr, 0, nullptr, nullptr);
    if (err == CL_SUCCESS)
      err = clEnqueueReadBuffer(rt.queue, by, CL_TRUE, 0, sizeof out, out, 0, nullptr, nullptr);
    clReleaseMemObject(bx);
    clReleaseMemObject(by);
    clReleaseKernel(k);
    clReleaseProgram(p);
    if (err != CL_SUCCESS || out[kItems - 1] != 5.0f) {
      state.SkipWithError("wrong result");
      return;
    }
  }
}

// clang-14 with the arguments the runtime gives its in-process compiler.
void clang_process(benchmark::State& state, const char* source) {
  const std::string file = "/tmp/emulator_bench_" + std::to_string(getpid()) + ".cl";
  {
    std::ofstream out(file);
    out << source;
  }
  std::vector<std::string> words = {EMU_BENCH_CLANG, "--target=spir64-unknown-unknown", "-x", "cl", "-c",
                                    "-emit-llvm", "-O2", "-nostdlibinc", kOptions, "-o", "/dev/null", file};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("cannot run clang");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("clang failed");
      break;
    }
  }
  unlink(file.c_str());
}

class TableReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ms;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred || r.iterations == 0) continue;
      std::string name = r.benchmark_name();
      const std::string suffix = "/real_time";
      if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.resize(name.size() - suffix.size());
      ms[name] = r.real_accumulated_time * 1e3 / static_cast<double>(r.iterations);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Only the runtime of this build tree, whatever else is installed.
  setenv("OCL_ICD_VENDORS", EMU_BENCH_ICD, 1);
  char cache_home[] = "/tmp/emulator_bench_cache_XXXXXX";
  if (!mkdtemp(cache_home)) return 1;
  setenv("XDG_CACHE_HOME", cache_home, 1);
  const std::pair<const char*, const char*> kernels[] = {{"small", kSmall}, {"medium", kMedium}};
  for (const auto& [name, source] : kernels) {
    benchmark::RegisterBenchmark((std::string("in_process/") + name).c_str(), in_process, source)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("clang_process/") + name).c_str(), clang_process, source)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    for (bool cached : {false, true})
      benchmark::RegisterBenchmark((std::string(cached ? "build_cached/" : "build_uncached/") + name).c_str(),
                                   build, source, cached)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
  }
  for (bool native : {true, false})
    benchmark::RegisterBenchmark(native ? "load_binary/native" : "load_binary/bitcode", load_to_result, native)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\ncompile time per program (ms, wall clock) and ratio in-process / clang-14 process\n");
  std::printf("%-8s %12s %12s %8s\n", "kernel", "in-process", "clang-14", "ratio");
  for (const auto& [name, source] : kernels) {
    (void)source;
    const double ours = reporter.ms[std::string("in_process/") + name];
    const double peer = reporter.ms[std::string("clang_process/") + name];
    std::printf("%-8s %12.2f %12.2f %8.2f\n", name, ours, peer, peer > 0 ? ours / peer : 0.0);
  }
  std::printf("\nclBuildProgram from source (ms, wall clock): compile cache off, every build a hit, ratio\n");
  std::printf("%-8s %12s %12s %8s\n", "kernel", "no cache", "cache hit", "ratio");
  for (const auto& [name, source] : kernels) {
    (void)source;
    const double off = reporter.ms[std::string("build_uncached/") + name];
    const double hit = reporter.ms[std::string("build_cached/") + name];
    std::printf("%-8s %12.2f %12.2f %8.3f\n", name, off, hit, off > 0 ? hit / off : 0.0);
  }
  const double with_native = reporter.ms["load_binary/native"], bitcode = reporter.ms["load_binary/bitcode"];
  std::printf("\nexecutable binary of 'small' to its first result (ms, wall clock)\n");
  std::printf("%-22s %10.2f\n%-22s %10.2f\n%-22s %10.3f\n", "native code", with_native, "bitcode only", bitcode,
              "ratio", bitcode > 0 ? with_native / bitcode : 0.0);
  std::system((std::string("rm -rf '") + cache_home + "'").c_str());
  return 0;
}
