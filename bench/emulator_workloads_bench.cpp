// The per-command costs of the emulation platform against POCL, side by
// side: many short launches (an empty kernel's latency; 1500 launches of an
// FDTD-like 2D update, queued and with clFinish after each), int16 mad24
// against a * b + c, and 64 MiB transfers (write, read, memcpy through a
// map). bench/workloads/workloads.c runs every case on one platform in one
// process; bench/workloads/builds.c times program builds (30 small kernels,
// 3 large ones: the build, the way to the first result, the build with its
// binary read), with both platforms' compile caches off. The platforms take
// turns, round after round in a rotated order,
// so that a shared machine's drift does not favour one of them. Each case's
// figure is the median of its rounds; the ratio is ours / POCL's time
// (below 1 is faster).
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
};

// A case's time and, where it has one, its rate and the rate's unit.
struct Figure {
  double ms = 0, rate = 0;
  std::string unit;
};

// Runs the workloads program for `group` on one platform and reads its lines.
bool run(const Platform& p, const std::string& group, std::map<std::string, Figure>& out, std::string& why) {
  int fds[2];
  if (pipe(fds) != 0) return why = "pipe", false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<std::string> env;
  const bool builds = group == "build";
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind("OCL_ICD_VENDORS=", 0) == 0) continue;
    if (builds && (v.rfind("ORVEL_EMU_CACHE=", 0) == 0 || v.rfind("POCL_KERNEL_CACHE=", 0) == 0)) continue;
    env.push_back(v);
  }
  env.push_back(std::string("OCL_ICD_VENDORS=") + p.icd);
  if (builds) {
    env.push_back("ORVEL_EMU_CACHE=0");
    env.push_back("POCL_KERNEL_CACHE=0");
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  std::string program = builds ? EMU_BUILDS : EMU_WORKLOADS, match = p.match, g = group;
  std::vector<char*> argv = {&program[0], const_cast<char*>("-p"), &match[0], const_cast<char*>("-c"), &g[0], nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, n);
  close(fds[0]);
  if (rc != 0) return why = "cannot run " + program, false;
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return why = "failed: " + text, false;
  out.clear();
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    Figure f;
    char unit[32] = "";
    const int got = std::sscanf(line.c_str() + colon, ": %lf ms, %lf %31s", &f.ms, &f.rate, unit);
    if (got < 1) continue;
    if (got == 3) f.unit = unit;
    out[line.substr(0, colon)] = f;
  }
  if (out.empty()) return why = "no report line: " + text, false;
  return true;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::vector<Platform> platforms;
std::map<std::string, std::map<std::string, Figure>> results;  // case -> platform -> medians
std::vector<std::string> order;                                 // cases as they came
constexpr int kRounds = 3;

void measure(benchmark::State& state, std::string group) {
  std::map<std::string, std::map<std::string, std::vector<double>>> ms, rate;  // case -> platform
  std::map<std::string, std::string> units;
  std::string why;
  std::map<std::string, Figure> got;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round)
      for (size_t i = 0; i < platforms.size(); ++i) {
        const Platform& p = platforms[(i + round) % platforms.size()];
        if (!run(p, group, got, why)) {
          state.SkipWithError((std::string(p.name) + ": " + why).c_str());
          return;
        }
        for (const auto& [name, f] : got) {
          if (std::find(order.begin(), order.end(), name) == order.end()) order.push_back(name);
          ms[name][p.name].push_back(f.ms);
          rate[name][p.name].push_back(f.rate);
          units[name] = f.unit;
        }
      }
    double ours = 0;
    for (const auto& [name, by_platform] : ms) {
      for (const auto& [platform, times] : by_platform) {
        Figure& f = results[name][platform];
        f.ms = median(times);
        f.rate = median(rate[name][platform]);
        f.unit = units[name];
        state.counters[name + "/" + platform + "_ms"] = f.ms;
      }
      const Figure a = results[name]["orvel"], b = results[name]["pocl"];
      if (a.ms > 0 && b.ms > 0) state.counters[name + "/ratio"] = a.ms / b.ms;
      ours += a.ms;
    }
    state.SetIterationTime(ours / 1e3);
  }
}

}  // namespace

int main(int argc, char** argv) {
  platforms = {{"orvel", EMU_BENCH_ICD, "Orvel"}, {"pocl", kPoclIcd, "Portable"}};
  const bool have_pocl = access(kPoclIcd, R_OK) == 0;
  if (!have_pocl) platforms.pop_back();
  for (const char* group : {"launch", "int24", "transfer", "build"})
    benchmark::RegisterBenchmark((std::string("workloads/") + group).c_str(), measure, std::string(group))
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();

  if (!have_pocl) std::printf("\nPOCL (%s) is not installed: no peer figures\n", kPoclIcd);
  std::printf("\nper-command costs: ours / POCL (median of %d rounds; ratio of times, below 1 is faster)\n",
              kRounds);
  std::printf("%-22s %12s %12s %7s %14s %14s\n", "case", "ms", "pocl ms", "ratio", "rate", "pocl rate");
  for (const std::string& name : order) {
    const Figure a = results[name]["orvel"], b = results[name]["pocl"];
    std::printf("%-22s %12.4f %12.4f %7.2f", name.c_str(), a.ms, b.ms, b.ms > 0 ? a.ms / b.ms : 0.0);
    if (!a.unit.empty())
      std::printf(" %9.2f %-4s %9.2f %-4s", a.rate, a.unit.c_str(), b.rate, b.unit.c_str());
    std::printf("\n");
  }
  return 0;
}
