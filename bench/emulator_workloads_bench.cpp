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

// A case's time and, where it has one, its rate and the rate's unit.
struct Figure {
  double ms = 0, rate = 0;
  std::string unit;
};

// Runs the workloads program for `group` on one platform and reads its lines.
bool run(const Platform& p, const std::string& group, std::map<std::string, Figure>& out, std::string& why) {
  std::string text;
  const bool builds = group == "build";
  std::vector<std::string> drop = {"OCL_ICD_VENDORS"}, add = {std::string("OCL_ICD_VENDORS=") + p.icd};
  if (builds) {
    drop.insert(drop.end(), {"ORVEL_EMU_CACHE", "POCL_KERNEL_CACHE"});
    add.insert(add.end(), {"ORVEL_EMU_CACHE=0", "POCL_KERNEL_CACHE=0"});
  }
  if (!peers::run_program({builds ? EMU_BUILDS : EMU_WORKLOADS, "-p", p.match, "-c", group}, drop, add, text, why))
    return false;
  out.clear();
  for (const std::string& line : peers::lines_of(text)) {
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

using peers::median;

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
    const bool ran = peers::in_turns(platforms, kRounds, [&](const Platform& p, std::string& why) {
      if (!run(p, group, got, why)) return false;
      for (const auto& [name, f] : got) {
        if (std::find(order.begin(), order.end(), name) == order.end()) order.push_back(name);
        ms[name][p.name].push_back(f.ms);
        rate[name][p.name].push_back(f.rate);
        units[name] = f.unit;
      }
      return true;
    }, why);
    if (!ran) {
      state.SkipWithError(why.c_str());
      return;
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
