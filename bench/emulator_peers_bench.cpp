// The host programs of the runtime's tests (vector add, matrix multiply,
// stencil; with barriers and __local memory: reduction, tiled matrix
// multiply, stencil with a local halo) on the emulation platform, unchecked
// and in checking mode, and on POCL, side by side: build time
// from source to the first result, and kernel time per enqueue (the median
// of the program's timed enqueues, from the events' profiling times; the
// median of five runs). Each run is one process, so that each platform
// starts cold. Each platform runs with its compile cache off (POCL's kernel
// cache, our compile cache), so that it really builds, and again with the
// cache on in a scratch directory (the first run fills it, the timed ones
// hit). A table of the ratios ours / POCL's follows the runs.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

const char kPoclIcd[] = "/etc/OpenCL/vendors/pocl.icd";

struct Platform {
  const char* name;
  const char* icd;
  const char* match;  // part of the platform name
  const char* env;    // one more variable for the program, or null
  bool cached;        // compile caches on, in the scratch directory
};

std::string scratch;  // cache directory of the cached runs

struct Times {
  double build_ms = 0, kernel_ms = 0;
};

// Runs one host program and reads its report line.
bool run(const std::string& program, const Platform& p, Times& t, std::string& why) {
  int fds[2];
  if (pipe(fds) != 0) return why = "pipe", false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("OCL_ICD_VENDORS=", 0) != 0 && std::string(*e).rfind("XDG_CACHE_HOME=", 0) != 0)
      env.push_back(*e);
  env.push_back(std::string("OCL_ICD_VENDORS=") + p.icd);
  env.push_back(std::string("POCL_KERNEL_CACHE=") + (p.cached ? "1" : "0"));
  env.push_back(std::string("ORVEL_EMU_CACHE=") + (p.cached ? "1" : "0"));
  env.push_back("XDG_CACHE_HOME=" + scratch);
  env.push_back("POCL_CACHE_DIR=" + scratch + "/pocl");
  if (p.env) env.push_back(p.env);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  std::string match = p.match, reps = "15";
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("-p"), &match[0],
                             const_cast<char*>("-r"), &reps[0], nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, n);
  close(fds[0]);
  if (rc != 0) return why = "cannot run " + program, false;
  int status = 0;
  waitpid(pid, &status, 0);
  const size_t at = out.find("build-to-first-result");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || at == std::string::npos ||
      std::sscanf(out.c_str() + at, "build-to-first-result %lf ms, kernel %lf ms", &t.build_ms, &t.kernel_ms) != 2)
    return why = "failed: " + out, false;
  return true;
}

std::map<std::string, Times> results;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The medians over the runs: the machine may be shared.
void measure(benchmark::State& state, std::string program, std::string key, Platform p) {
  std::vector<double> build, kernel;
  if (p.cached) {
    Times warm;
    std::string why;
    if (!run(program, p, warm, why)) {
      state.SkipWithError(why.c_str());
      return;
    }
  }
  for (auto _ : state) {
    Times t;
    std::string why;
    if (!run(program, p, t, why)) {
      state.SkipWithError(why.c_str());
      return;
    }
    state.SetIterationTime(t.kernel_ms / 1e3);
    build.push_back(t.build_ms);
    kernel.push_back(t.kernel_ms);
  }
  if (!build.empty()) {
    results[key] = {median(build), median(kernel)};
    state.counters["build_ms"] = results[key].build_ms;
    state.counters["kernel_ms"] = results[key].kernel_ms;
  }
}

// The table of kernel times per enqueue of the platform key, checked
// (key-checked) against unchecked, one row a program.
void print_checked(const std::vector<std::pair<std::string, std::string>>& programs, const std::string& key) {
  std::printf("%-16s %10s %10s %7s\n", "program", "checked", "unchecked", "ratio");
  for (const auto& [name, path] : programs) {
    (void)path;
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
  std::vector<Platform> platforms = {{"orvel", EMU_BENCH_ICD, "Orvel", nullptr, false},
                                     {"orvel-checked", EMU_BENCH_ICD, "Orvel", "ORVEL_EMU_CHECK=1", false},
                                     {"pocl", kPoclIcd, "Portable", nullptr, false},
                                     {"orvel-cached", EMU_BENCH_ICD, "Orvel", nullptr, true},
                                     {"pocl-cached", kPoclIcd, "Portable", nullptr, true}};
  // EMU_BENCH_BASELINE_ICD names the vendor file of another build of the
  // runtime (an earlier one, say), measured side by side with this one.
  const char* baseline = std::getenv("EMU_BENCH_BASELINE_ICD");
  if (baseline && *baseline) {
    platforms.push_back({"baseline", baseline, "Orvel", nullptr, false});
    platforms.push_back({"baseline-checked", baseline, "Orvel", "ORVEL_EMU_CHECK=1", false});
  }
  const std::vector<std::pair<std::string, std::string>> programs = {
      {"vector_add", EMU_PROGRAM_VECTOR_ADD},
      {"matrix_multiply", EMU_PROGRAM_MATRIX_MULTIPLY},
      {"stencil", EMU_PROGRAM_STENCIL},
      {"reduction", EMU_PROGRAM_REDUCTION},
      {"tiled_matmul", EMU_PROGRAM_TILED_MATMUL},
      {"local_stencil", EMU_PROGRAM_LOCAL_STENCIL}};
  const bool have_pocl = access(kPoclIcd, R_OK) == 0;
  for (const auto& [name, path] : programs)
    for (const Platform& p : platforms) {
      if (!have_pocl && std::string(p.name).rfind("pocl", 0) == 0) continue;
      const std::string key = name + "/" + p.name;
      benchmark::RegisterBenchmark(("host_program/" + key).c_str(), measure, path, key, p)
          ->UseManualTime()
          ->Iterations(5)
          ->Unit(benchmark::kMillisecond);
    }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();

  if (!have_pocl) std::printf("\nPOCL (%s) is not installed: no peer figures\n", kPoclIcd);
  std::printf("\nhost programs: ours / POCL (ms; build from source to first result, kernel per enqueue)\n");
  std::printf("%-16s %10s %10s %7s %10s %10s %7s %10s %10s %7s\n", "program", "build", "pocl", "ratio",
              "cached", "pocl", "ratio", "kernel", "pocl", "ratio");
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  for (const auto& [name, path] : programs) {
    (void)path;
    const Times ours = results[name + "/orvel"], peer = results[name + "/pocl"];
    const Times ours_c = results[name + "/orvel-cached"], peer_c = results[name + "/pocl-cached"];
    std::printf("%-16s %10.1f %10.1f %7.2f %10.1f %10.1f %7.2f %10.3f %10.3f %7.2f\n", name.c_str(),
                ours.build_ms, peer.build_ms, ratio(ours.build_ms, peer.build_ms), ours_c.build_ms,
                peer_c.build_ms, ratio(ours_c.build_ms, peer_c.build_ms), ours.kernel_ms, peer.kernel_ms,
                ratio(ours.kernel_ms, peer.kernel_ms));
  }
  std::printf("\nchecking mode: kernel per enqueue, checked / unchecked (ms)\n");
  print_checked(programs, "orvel");
  if (baseline && *baseline) {
    std::printf("\nbaseline (%s): kernel per enqueue, checked / unchecked (ms)\n", baseline);
    print_checked(programs, "baseline");
  }
  std::system(("rm -rf '" + scratch + "'").c_str());
  return 0;
}
