// Uniform int, float and double generation: generate1 ... generate32 of
// every set on an mcg31m1 engine, range [-5, 5), against the standard
// library's uniform distributions on std::mt19937 and std::minstd_rand, and
// generate32_float against an inlined vector loop of the same arithmetic.
// After the runs, a table gives values per second and the ratios.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_common.h"

extern "C" {
#define SET_FNS(set)                                                          \
  void bench_dist_batch_##set(void* e, void* d, int type, int n, int calls);  \
  void bench_inline_float32_##set(uint32_t seed, float a, float b, int calls); \
  void* bench_new_uniform_##set(int type);                                    \
  void bench_delete_distribution_##set(void* d);                              \
  void* bench_new_engine_##set(uint32_t seed);                                \
  void bench_delete_engine_##set(void* e);
VEKRA_BENCH_FOR_EACH_SET(SET_FNS)
}

namespace {

constexpr int kCalls = 1024;
const char* const kTypes[] = {"int", "float", "double"};

struct Set {
  const char* name;
  bool supported;
  void (*batch)(void*, void*, int, int, int);
  void (*inline_loop)(uint32_t, float, float, int);
  void* (*make_dist)(int);
  void (*destroy_dist)(void*);
  void* (*make_engine)(uint32_t);
  void (*destroy_engine)(void*);
};

std::vector<Set> sets() {
#define SET_ROW(set)                                                                                 \
  Set{#set, vekra_bench::cpu_runs(#set), bench_dist_batch_##set, bench_inline_float32_##set,         \
      bench_new_uniform_##set, bench_delete_distribution_##set, bench_new_engine_##set,               \
      bench_delete_engine_##set},
  return {VEKRA_BENCH_FOR_EACH_SET(SET_ROW)};
#undef SET_ROW
}

void api(benchmark::State& state, Set set, int type, int n) {
  vekra_bench::distribution_batches(state, set, type, n, kCalls);
}

void inline_loop(benchmark::State& state, Set set) {
  if (!set.supported) {
    state.SkipWithError("this CPU lacks the set");
    return;
  }
  for (auto _ : state) set.inline_loop(12345, -5.0f, 5.0f, kCalls);
  state.SetItemsProcessed(state.iterations() * kCalls * 32);
}

template <class Engine, class Dist>
void peer(benchmark::State& state, Dist dist) {
  Engine g(12345);
  for (auto _ : state) {
    for (int i = 0; i < kCalls * 32; ++i) benchmark::DoNotOptimize(dist(g));
  }
  state.SetItemsProcessed(state.iterations() * kCalls * 32);
}

}  // namespace

int main(int argc, char** argv) {
  const int widths[] = {1, 2, 4, 8, 16, 32};
  benchmark::RegisterBenchmark("peer/mt19937/int", peer<std::mt19937, std::uniform_int_distribution<int>>,
                               std::uniform_int_distribution<int>(-5, 4));
  benchmark::RegisterBenchmark("peer/minstd_rand/int", peer<std::minstd_rand, std::uniform_int_distribution<int>>,
                               std::uniform_int_distribution<int>(-5, 4));
  benchmark::RegisterBenchmark("peer/mt19937/float", peer<std::mt19937, std::uniform_real_distribution<float>>,
                               std::uniform_real_distribution<float>(-5.0f, 5.0f));
  benchmark::RegisterBenchmark("peer/minstd_rand/float",
                               peer<std::minstd_rand, std::uniform_real_distribution<float>>,
                               std::uniform_real_distribution<float>(-5.0f, 5.0f));
  benchmark::RegisterBenchmark("peer/mt19937/double", peer<std::mt19937, std::uniform_real_distribution<double>>,
                               std::uniform_real_distribution<double>(-5.0, 5.0));
  benchmark::RegisterBenchmark("peer/minstd_rand/double",
                               peer<std::minstd_rand, std::uniform_real_distribution<double>>,
                               std::uniform_real_distribution<double>(-5.0, 5.0));
  for (const Set& s : sets()) {
    for (int type = 0; type < 3; ++type)
      for (int n : widths)
        benchmark::RegisterBenchmark(
            (std::string(s.name) + "/generate" + std::to_string(n) + "_" + kTypes[type]).c_str(), api, s, type, n);
    benchmark::RegisterBenchmark((std::string(s.name) + "/inlined_float32").c_str(), inline_loop, s);
  }
  benchmark::Initialize(&argc, argv);
  vekra_bench::TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nuniform values on [-5, 5) from mcg31m1, per second (M/s), and ratios to the peers\n");
  std::printf("%-12s %-16s %9s %13s %13s %11s\n", "set", "function", "M/s", "x mt19937", "x minstd", "of inlined");
  for (const Set& s : sets()) {
    const double limit = reporter.rate[std::string(s.name) + "/inlined_float32"];
    for (int type = 0; type < 3; ++type) {
      const double mt = reporter.rate[std::string("peer/mt19937/") + kTypes[type]];
      const double ms = reporter.rate[std::string("peer/minstd_rand/") + kTypes[type]];
      for (int n : widths) {
        const std::string fn = "generate" + std::to_string(n) + "_" + kTypes[type];
        const auto it = reporter.rate.find(std::string(s.name) + "/" + fn);
        if (it == reporter.rate.end()) {
          std::printf("%-12s %-16s %9s\n", s.name, fn.c_str(), "skipped");
          continue;
        }
        std::printf("%-12s %-16s %9.1f %13.2f %13.2f", s.name, fn.c_str(), it->second / 1e6,
                    mt > 0 ? it->second / mt : 0, ms > 0 ? it->second / ms : 0);
        if (type == 1 && n == 32 && limit > 0) std::printf(" %10.0f%%", 100 * it->second / limit);
        std::printf("\n");
      }
    }
    if (limit > 0) std::printf("%-12s %-16s %9.1f\n", s.name, "inlined_float32", limit / 1e6);
  }
  for (const char* t : kTypes) {
    std::printf("%-12s %-16s %9.1f\n", "peer", (std::string("mt19937/") + t).c_str(),
                reporter.rate[std::string("peer/mt19937/") + t] / 1e6);
    std::printf("%-12s %-16s %9.1f\n", "peer", (std::string("minstd/") + t).c_str(),
                reporter.rate[std::string("peer/minstd_rand/") + t] / 1e6);
  }
  return 0;
}
