// The host programs of the runtime's tests (vector add, SAXPY, matrix
// multiply, stencil, 2D convolution, matrix-vector products; with barriers
// and __local memory: reduction, tiled matrix multiply, stencil with a local
// halo, kernels in the shape of tuned BLAS libraries, a path-cost dynamic
// program) on the emulation platform, unchecked and in checking mode, and on
// POCL, side by side: build time from source to the first result, and kernel
// time per enqueue (the median of the program's timed enqueues, from the
// events' profiling times; the median of five runs). Each run is one
// process, so that each platform starts cold. The runs of the platforms
// take turns (round after round, each round in a rotated order), so that a
// shared machine's drift does not favour one of them. Each platform runs
// with its compile cache off (POCL's kernel cache, our compile cache), so
// that it really builds, and again with the cache on in a scratch directory
// (the first run fills it, the timed ones hit). Tables of the ratios
// ours / POCL's and of the instruction set each platform compiled for
// follow the runs.
#include <benchmark/benchmark.h>

#include "peer_process.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using peers::kPoclIcd;
using peers::Platform;

std::string scratch;  // cache directory of the cached runs

struct Times {
  double build_ms = 0, kernel_ms = 0;
};

// What one run of a host program reported: the times of each of its report
// lines by name, and the instruction set line.
struct Report {
  std::map<std::string, Times> rows;
  std::string isa;
};

// Runs one host program and reads its report lines.
bool run(const std::string& program, const Platform& p, Report& r, std::string& why) {
  std::vector<std::string> add = {std::string("OCL_ICD_VENDORS=") + p.icd,
                                  std::string("POCL_KERNEL_CACHE=") + (p.cached ? "1" : "0"),
                                  std::string("ORVEL_EMU_CACHE=") + (p.cached ? "1" : "0"),
                                  "XDG_CACHE_HOME=" + scratch, "POCL_CACHE_DIR=" + scratch + "/pocl"};
  if (p.env) add.push_back(p.env);
  std::string out;
  if (!peers::run_program({program, "-p", p.match, "-r", "15"}, {"OCL_ICD_VENDORS", "XDG_CACHE_HOME"}, add, out,
                          why))
    return false;
  r = Report{};
  for (const std::string& line : peers::lines_of(out)) {
    const size_t colon = line.find(": build-to-first-result");
    Times t;
    if (line.rfind("instruction set: ", 0) == 0)
      r.isa = line.substr(17);
    else if (colon != std::string::npos &&
             std::sscanf(line.c_str() + colon, ": build-to-first-result %lf ms, kernel %lf ms", &t.build_ms,
                         &t.kernel_ms) == 2)
      r.rows[line.substr(0, colon)] = t;
  }
  if (r.rows.empty()) return why = "no report line: " + out, false;
  return true;
}

std::map<std::string, Times> results;

using peers::median;

std::map<std::string, std::string> isas;  // platform -> instruction set line

std::vector<Platform> platforms;
constexpr int kRounds = 5;

// One host program on every platform: kRounds rounds, each running the
// program once on each platform, in an order rotated by one every round.
// Each platform's figures are the medians over its runs. Caches are filled
// by one untimed run first.
void measure(benchmark::State& state, std::string program) {
  std::map<std::string, std::map<std::string, std::vector<double>>> build, kernel;  // row -> platform
  std::string why;
  Report r;
  for (const Platform& p : platforms)
    if (p.cached && !run(program, p, r, why)) {
      state.SkipWithError(why.c_str());
      return;
    }
  for (auto _ : state) {
    const bool ran = peers::in_turns(platforms, kRounds, [&](const Platform& p, std::string& why) {
      if (!run(program, p, r, why)) return false;
      isas[p.name] = r.isa;
      for (const auto& [row, t] : r.rows) {
        build[row][p.name].push_back(t.build_ms);
        kernel[row][p.name].push_back(t.kernel_ms);
      }
      return true;
    }, why);
    if (!ran) {
      state.SkipWithError(why.c_str());
      return;
    }
    double ours = 0;
    for (const auto& [row, by_platform] : kernel)
      for (const auto& [name, times] : by_platform) {
        const std::string key = row + "/" + name;
        results[key] = {median(build[row][name]), median(times)};
        state.counters[key + "_ms"] = results[key].kernel_ms;
        if (name == "orvel") ours += results[key].kernel_ms;
      }
    // The ratios ours / POCL's, in the report too.
    for (const auto& [row, by_platform] : kernel) {
      const Times a = results[row + "/orvel"], b = results[row + "/pocl"];
      if (a.kernel_ms > 0 && b.kernel_ms > 0) {
        state.counters[row + "/kernel_ratio"] = a.kernel_ms / b.kernel_ms;
        state.counters[row + "/build_ratio"] = a.build_ms / b.build_ms;
      }
    }
    state.SetIterationTime(ours / 1e3);
  }
}

// The table of kernel times per enqueue of the platform key, checked
// (key-checked) against unchecked, one row a program.
void print_checked(const std::vector<std::string>& rows, const std::string& key) {
  std::printf("%-16s %10s %10s %7s\n", "program", "checked", "unchecked", "ratio");
  for (const std::string& name : rows) {
    const Times plain = results[name + "/" + key], checked = results[name + "/" + key + "-checked"];
    std::printf("%-16s %10.3f %10.3f %7.2f\n", name.c_str(), checked.kernel_ms, plain.kernel_ms,
                plain.kernel_ms > 0 ? checked.kernel_ms / plain.kernel_ms : 0.0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  char dir[] = "/tmp/emulator_peers_cache_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  scratch = dir;
  // orvel-checked: the checking mode, against the unchecked runs; -cached:
  // the compile caches on.
  platforms = {{"orvel", EMU_BENCH_ICD, "Orvel", nullptr, false},
               {"pocl", kPoclIcd, "Portable", nullptr, false},
               {"orvel-checked", EMU_BENCH_ICD, "Orvel", "ORVEL_EMU_CHECK=1", false},
               {"orvel-cached", EMU_BENCH_ICD, "Orvel", nullptr, true},
               {"pocl-cached", kPoclIcd, "Portable", nullptr, true}};
  const bool have_pocl = access(kPoclIcd, R_OK) == 0;
  if (!have_pocl)
    platforms.erase(std::remove_if(platforms.begin(), platforms.end(),
                                   [](const Platform& p) { return std::string(p.name).rfind("pocl", 0) == 0; }),
                    platforms.end());
  // EMU_BENCH_BASELINE_ICD names the vendor file of another build of the
  // runtime (an earlier one, say), measured side by side with this one.
  const char* baseline = std::getenv("EMU_BENCH_BASELINE_ICD");
  if (baseline && *baseline) {
    platforms.push_back({"baseline", baseline, "Orvel", nullptr, false});
    platforms.push_back({"baseline-checked", baseline, "Orvel", "ORVEL_EMU_CHECK=1", false});
  }
  // Each program and the report lines it prints, in the order of the tables.
  const std::vector<std::pair<std::string, std::vector<std::string>>> programs = {
      {EMU_PROGRAM_VECTOR_ADD, {"vector_add"}},
      {EMU_PROGRAM_SAXPY, {"saxpy"}},
      {EMU_PROGRAM_MATRIX_MULTIPLY, {"matrix_multiply"}},
      {EMU_PROGRAM_STENCIL, {"stencil"}},
      {EMU_PROGRAM_CONVOLUTION, {"convolution"}},
      {EMU_PROGRAM_MATRIX_VECTOR, {"matrix_vector", "matrix_vector_t"}},
      {EMU_PROGRAM_REDUCTION, {"reduction"}},
      {EMU_PROGRAM_TILED_MATMUL, {"tiled_matmul"}},
      {EMU_PROGRAM_LOCAL_STENCIL, {"local_stencil"}},
      {EMU_PROGRAM_IMAGE_FILTER, {"image_blur", "image_resample"}},
      {EMU_PROGRAM_BLOCKED_BLAS, {"blocked_gemm", "blocked_gemv"}},
      {EMU_PROGRAM_PATH_COST, {"path_cost"}}};
  std::vector<std::string> rows;
  for (const auto& [path, names] : programs) {
    rows.insert(rows.end(), names.begin(), names.end());
    benchmark::RegisterBenchmark(("host_program/" + names[0]).c_str(), measure, path)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();

  if (!have_pocl) std::printf("\nPOCL (%s) is not installed: no peer figures\n", kPoclIcd);
  std::printf("\nhost programs: ours / POCL (ms; build from source to first result, kernel per enqueue)\n");
  std::printf("%-16s %10s %10s %7s %10s %10s %7s %10s %10s %7s\n", "program", "build", "pocl", "ratio",
              "cached", "pocl", "ratio", "kernel", "pocl", "ratio");
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  for (const std::string& name : rows) {
    const Times ours = results[name + "/orvel"], peer = results[name + "/pocl"];
    const Times ours_c = results[name + "/orvel-cached"], peer_c = results[name + "/pocl-cached"];
    std::printf("%-16s %10.1f %10.1f %7.2f %10.1f %10.1f %7.2f %10.3f %10.3f %7.2f\n", name.c_str(),
                ours.build_ms, peer.build_ms, ratio(ours.build_ms, peer.build_ms), ours_c.build_ms,
                peer_c.build_ms, ratio(ours_c.build_ms, peer_c.build_ms), ours.kernel_ms, peer.kernel_ms,
                ratio(ours.kernel_ms, peer.kernel_ms));
  }
  std::printf("\nchecking mode: kernel per enqueue, checked / unchecked (ms)\n");
  print_checked(rows, "orvel");
  if (baseline && *baseline) {
    std::printf("\nbaseline (%s): kernel per enqueue, checked / unchecked (ms)\n", baseline);
    print_checked(rows, "baseline");
  }
  std::printf("\ninstruction sets the kernels were compiled for\n");
  for (const Platform& p : platforms) std::printf("%-16s %s\n", p.name, isas[p.name].c_str());
  std::system(("rm -rf '" + scratch + "'").c_str());
  return 0;
}
