// Raw 32-bit generation: generate1_uint ... generate32_uint of every set
// against std::minstd_rand (the nearest peer a user would pick) and against
// an inlined vector loop of the same recurrence without the call interface.
// After the runs, a table gives values per second and the ratios.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_common.h"

extern "C" {
#define SET_FNS(set)                                              \
  void bench_api_batch_##set(void* e, int n, int calls);          \
  void bench_inline_batch_##set(uint32_t seed, int calls);        \
  void* bench_new_engine_##set(uint32_t seed);                    \
  void bench_delete_engine_##set(void* e);
VEKRA_BENCH_FOR_EACH_SET(SET_FNS)
}

namespace {

constexpr int kCalls = 1024;

struct Set {
  const char* name;
  bool supported;
  void (*api)(void*, int, int);
  void (*inline_loop)(uint32_t, int);
  void* (*make)(uint32_t);
  void (*destroy)(void*);
};

std::vector<Set> sets() {
#define SET_ROW(set)                                                                                 \
  Set{#set, vekra_bench::cpu_runs(#set), bench_api_batch_##set, bench_inline_batch_##set,            \
      bench_new_engine_##set, bench_delete_engine_##set},
  return {VEKRA_BENCH_FOR_EACH_SET(SET_ROW)};
#undef SET_ROW
}

void api(benchmark::State& state, Set set, int n) {
  if (!set.supported) {
    state.SkipWithError("this CPU lacks the set");
    return;
  }
  void* e = set.make(12345);
  for (auto _ : state) set.api(e, n, kCalls);
  set.destroy(e);
  state.SetItemsProcessed(state.iterations() * kCalls * n);
}

void inline_loop(benchmark::State& state, Set set) {
  if (!set.supported) {
    state.SkipWithError("this CPU lacks the set");
    return;
  }
  for (auto _ : state) set.inline_loop(12345, kCalls);
  state.SetItemsProcessed(state.iterations() * kCalls * 32);
}

void minstd(benchmark::State& state) {
  std::minstd_rand g(12345);
  for (auto _ : state) {
    for (int i = 0; i < kCalls * 32; ++i) benchmark::DoNotOptimize(g());
  }
  state.SetItemsProcessed(state.iterations() * kCalls * 32);
}

}  // namespace

int main(int argc, char** argv) {
  const int widths[] = {1, 2, 4, 8, 16, 32};
  benchmark::RegisterBenchmark("std::minstd_rand", minstd);
  for (const Set& s : sets()) {
    for (int n : widths)
      benchmark::RegisterBenchmark((std::string(s.name) + "/generate" + std::to_string(n) + "_uint").c_str(), api, s, n);
    benchmark::RegisterBenchmark((std::string(s.name) + "/inlined_loop32").c_str(), inline_loop, s);
  }
  benchmark::Initialize(&argc, argv);
  vekra_bench::TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const double peer = reporter.rate["std::minstd_rand"];
  std::printf("\nmcg31m1 raw uint values per second (M/s) and ratios\n");
  std::printf("%-12s %-6s %10s %14s %14s\n", "set", "width", "M/s", "x minstd_rand", "of inlined");
  for (const Set& s : sets()) {
    const double limit = reporter.rate[std::string(s.name) + "/inlined_loop32"];
    for (int n : widths) {
      const auto it = reporter.rate.find(std::string(s.name) + "/generate" + std::to_string(n) + "_uint");
      if (it == reporter.rate.end()) {
        std::printf("%-12s %-6d %10s\n", s.name, n, "skipped");
        continue;
      }
      std::printf("%-12s %-6d %10.1f %14.2f %13.0f%%\n", s.name, n, it->second / 1e6, peer > 0 ? it->second / peer : 0,
                  limit > 0 ? 100 * it->second / limit : 0);
    }
    if (limit > 0) std::printf("%-12s %-6s %10.1f %14.2f\n", s.name, "inline", limit / 1e6, peer > 0 ? limit / peer : 0);
  }
  std::printf("%-12s %-6s %10.1f %14.2f\n", "minstd_rand", "1", peer / 1e6, 1.0);
  return 0;
}
