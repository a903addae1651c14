// The hot calls against their two limits, per set, in one run: the call
// through the API; the same arithmetic inlined with the state in registers;
// and the same with the state through memory once per call (the floor of
// any call interface). Before timing, the three loops of each call run from
// one state and must end on the same result. A table of ns per value and
// of each call's speed as a fraction of each limit follows.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "bench_common.h"

extern "C" {
#define SET_FNS(set)                                      \
  void* bench_limit_new_##set(int call, uint32_t seed);   \
  uint64_t bench_limit_run_##set(void* x, int mode, int calls); \
  void bench_limit_delete_##set(void* x);
VEKRA_BENCH_FOR_EACH_SET(SET_FNS)
uint64_t bench_limit_drand48x2(int mode, long seed, int calls);
uint64_t bench_limit_drand48x4(int mode, long seed, int calls);
uint64_t bench_limit_drand48x8(int mode, long seed, int calls);
}

namespace {

constexpr int kCalls = 512;
constexpr uint32_t kSeed = 12345;
const char* const kModes[] = {"api", "registers", "memory"};

// In the order of the Call enumeration of limit_loops.cpp.
const char* const kCallNames[] = {"mcg31m1 generate32_uint", "mcg59 generate32_ulong", "mt19937 generate32_uint",
                                  "uniform generate32_float", "normal generate32_float", "normal generate32_double"};

struct Set {
  const char* name;
  bool supported;
  void* (*make)(int, uint32_t);
  uint64_t (*run)(void*, int, int);
  void (*destroy)(void*);
};

std::vector<Set> sets() {
#define SET_ROW(set) \
  Set{#set, vekra_bench::cpu_runs(#set), bench_limit_new_##set, bench_limit_run_##set, bench_limit_delete_##set},
  return {VEKRA_BENCH_FOR_EACH_SET(SET_ROW)};
#undef SET_ROW
}

// One timed loop: run(mode, calls) of one call, 32 values per call (the
// 48-bit forms: `width` values).
struct Loop {
  std::string name;  // set/call/mode
  bool supported;
  bool agrees;
  int width;
  std::function<void(int)> run;
};

// Whether the three loops of a call end on the same result from one state.
template <class Run>
bool agree(Run run_from_fresh_state) {
  const int calls = 1000;  // crosses mt19937's block ends
  const uint64_t api = run_from_fresh_state(0, calls);
  return run_from_fresh_state(1, calls) == api && run_from_fresh_state(2, calls) == api;
}

void timed(benchmark::State& state, const Loop* l) {
  if (!l->supported) {
    state.SkipWithError("this CPU lacks the set");
    return;
  }
  if (!l->agrees) {
    state.SkipWithError("the inlined loop does not match the library");
    return;
  }
  for (auto _ : state) l->run(kCalls);
  state.SetItemsProcessed(state.iterations() * kCalls * l->width);
  state.counters["values"] = kCalls * l->width;  // per iteration
}

}  // namespace

// Keeps, per benchmark, values per second at its fastest repetition: on a
// shared machine the other processes only ever slow a run down, so the
// fastest of several interleaved repetitions is the best estimate.
class FastestReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> rate;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      const auto it = r.counters.find("values");
      if (r.error_occurred || it == r.counters.end() || r.run_type != Run::RT_Aggregate ||
          r.aggregate_name != "min")
        continue;
      const double seconds = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
      if (seconds > 0) rate[r.run_name.str()] = it->second / seconds;
    }
  }
};

int main(int argc, char** argv) {
  // The calls and their limits are compared on a shared, noisy machine:
  // by default each runs five times, interleaved at random with the others,
  // and the fastest repetition counts (flags given on the command line
  // override these).
  std::vector<char*> args(argv, argv + argc);
  static char reps[] = "--benchmark_repetitions=5";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static char aggregates[] = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, {reps, interleave, aggregates});
  int nargs = static_cast<int>(args.size());
  std::vector<Loop> loops;
  std::vector<std::pair<void (*)(void*), void*>> contexts;
  const std::vector<Set> all = sets();
  for (const Set& s : all) {
    for (int call = 0; call < 6; ++call) {
      bool ok = false;
      if (s.supported) {
        ok = agree([&](int mode, int calls) {
          void* x = s.make(call, kSeed);
          const uint64_t h = s.run(x, mode, calls);
          s.destroy(x);
          return h;
        });
        if (!ok) std::fprintf(stderr, "limits_bench: %s %s: the inlined loops disagree\n", s.name, kCallNames[call]);
      }
      for (int mode = 0; mode < 3; ++mode) {
        void* x = s.supported ? s.make(call, kSeed) : nullptr;
        if (x) contexts.emplace_back(s.destroy, x);
        const Set set = s;
        loops.push_back({std::string(s.name) + "/" + kCallNames[call] + "/" + kModes[mode], s.supported, ok, 32,
                         [set, x, mode](int calls) { set.run(x, mode, calls); }});
      }
    }
    // The 48-bit forms: the 2-lane name with sse2, the 4-lane dispatched
    // name with lumoavx2, the 8-lane one with lumoavx512.
    const std::string set = s.name;
    const int width = set == "sse2" ? 2 : set == "lumoavx2" ? 4 : 8;
    const auto fn = width == 2 ? bench_limit_drand48x2 : width == 4 ? bench_limit_drand48x4 : bench_limit_drand48x8;
    const bool ok = s.supported && agree([fn](int mode, int calls) { return fn(mode, kSeed, calls); });
    if (s.supported && !ok) std::fprintf(stderr, "limits_bench: %s drand48: the inlined loops disagree\n", s.name);
    for (int mode = 0; mode < 3; ++mode)
      loops.push_back({set + "/_simd_drand48_pd64x" + std::to_string(width) + "/" + kModes[mode], s.supported, ok,
                       width, [fn, mode](int calls) { fn(mode, kSeed, calls); }});
  }
  const auto fastest = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
  for (const Loop& l : loops)
    benchmark::RegisterBenchmark(l.name.c_str(), timed, &l)->ComputeStatistics("min", fastest);
  benchmark::Initialize(&nargs, args.data());
  FastestReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nns per value: the call, its limits, and the call's speed as a fraction of each limit\n");
  std::printf("%-12s %-26s %8s %10s %8s %10s %10s\n", "set", "call", "call", "registers", "memory", "of regs",
              "of memory");
  for (const Loop& l : loops) {
    const std::string base = l.name.substr(0, l.name.rfind('/'));
    if (l.name.compare(l.name.size() - 4, 4, "/api") != 0) continue;
    const std::string set = base.substr(0, base.find('/')), call = base.substr(base.find('/') + 1);
    const auto ns = [&](const char* mode) {
      const auto it = reporter.rate.find(base + "/" + mode);
      return it == reporter.rate.end() || it->second <= 0 ? 0.0 : 1e9 / it->second;
    };
    const double a = ns("api"), r = ns("registers"), m = ns("memory");
    if (a <= 0) {
      std::printf("%-12s %-26s %8s\n", set.c_str(), call.c_str(), "skipped");
      continue;
    }
    std::printf("%-12s %-26s %8.3f %10.3f %8.3f %10.2f %10.2f\n", set.c_str(), call.c_str(), a, r, m, r / a, m / a);
  }
  for (const auto& [destroy, x] : contexts) destroy(x);
  return 0;
}
