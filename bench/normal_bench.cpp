// Normal float and double generation: generate1 ... generate32 of every set
// on an mcg31m1 engine, mean 0 and sigma 1, against
// std::normal_distribution on std::mt19937 and Boost's ziggurat
// boost::random::normal_distribution on boost::random::mt19937. After the
// runs, a table gives values per second and the ratios to both peers (the
// Boost column is 0 when Boost's headers are missing).
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#if VEKRA_BENCH_BOOST
#include <boost/random/mersenne_twister.hpp>
#include <boost/random/normal_distribution.hpp>
#endif

#include "bench_common.h"

extern "C" {
#define SET_FNS(set)                                                         \
  void bench_dist_batch_##set(void* e, void* d, int type, int n, int calls); \
  void* bench_new_normal_##set(int type);                                    \
  void bench_delete_distribution_##set(void* d);                             \
  void* bench_new_engine_##set(uint32_t seed);                               \
  void bench_delete_engine_##set(void* e);
VEKRA_BENCH_FOR_EACH_SET(SET_FNS)
}

namespace {

constexpr int kCalls = 1024;
const char* const kTypes[] = {"", "float", "double"};  // indexed as in bench_dist_batch

struct Set {
  const char* name;
  bool supported;
  void (*batch)(void*, void*, int, int, int);
  void* (*make_dist)(int);
  void (*destroy_dist)(void*);
  void* (*make_engine)(uint32_t);
  void (*destroy_engine)(void*);
};

std::vector<Set> sets() {
#define SET_ROW(set)                                                                                 \
  Set{#set, vekra_bench::cpu_runs(#set), bench_dist_batch_##set, bench_new_normal_##set,             \
      bench_delete_distribution_##set, bench_new_engine_##set, bench_delete_engine_##set},
  return {VEKRA_BENCH_FOR_EACH_SET(SET_ROW)};
#undef SET_ROW
}

void api(benchmark::State& state, Set set, int type, int n) {
  vekra_bench::distribution_batches(state, set, type, n, kCalls);
}

template <class Engine, class Dist>
void peer(benchmark::State& state) {
  Engine g(12345);
  Dist dist(0, 1);
  for (auto _ : state) {
    for (int i = 0; i < kCalls * 32; ++i) benchmark::DoNotOptimize(dist(g));
  }
  state.SetItemsProcessed(state.iterations() * kCalls * 32);
}

}  // namespace

int main(int argc, char** argv) {
  const int widths[] = {1, 2, 4, 8, 16, 32};
  benchmark::RegisterBenchmark("peer/std/float", peer<std::mt19937, std::normal_distribution<float>>);
  benchmark::RegisterBenchmark("peer/std/double", peer<std::mt19937, std::normal_distribution<double>>);
#if VEKRA_BENCH_BOOST
  benchmark::RegisterBenchmark("peer/boost/float",
                               peer<boost::random::mt19937, boost::random::normal_distribution<float>>);
  benchmark::RegisterBenchmark("peer/boost/double",
                               peer<boost::random::mt19937, boost::random::normal_distribution<double>>);
#endif
  for (const Set& s : sets())
    for (int type = 1; type < 3; ++type)
      for (int n : widths)
        benchmark::RegisterBenchmark(
            (std::string(s.name) + "/normal" + std::to_string(n) + "_" + kTypes[type]).c_str(), api, s, type, n);
  benchmark::Initialize(&argc, argv);
  vekra_bench::TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nnormal values (mean 0, sigma 1) from mcg31m1, per second (M/s), and ratios to the peers\n");
  std::printf("%-12s %-16s %9s %10s %10s\n", "set", "function", "M/s", "x std", "x boost");
  for (const Set& s : sets()) {
    for (int type = 1; type < 3; ++type) {
      const double sd = reporter.rate[std::string("peer/std/") + kTypes[type]];
      const double bo = reporter.rate[std::string("peer/boost/") + kTypes[type]];
      for (int n : widths) {
        const std::string fn = "normal" + std::to_string(n) + "_" + kTypes[type];
        const auto it = reporter.rate.find(std::string(s.name) + "/" + fn);
        if (it == reporter.rate.end()) {
          std::printf("%-12s %-16s %9s\n", s.name, fn.c_str(), "skipped");
          continue;
        }
        std::printf("%-12s %-16s %9.1f %10.2f %10.2f\n", s.name, fn.c_str(), it->second / 1e6,
                    sd > 0 ? it->second / sd : 0, bo > 0 ? it->second / bo : 0);
      }
    }
  }
  for (int type = 1; type < 3; ++type) {
    std::printf("%-12s %-16s %9.1f\n", "peer", (std::string("std/") + kTypes[type]).c_str(),
                reporter.rate[std::string("peer/std/") + kTypes[type]] / 1e6);
    std::printf("%-12s %-16s %9.1f\n", "peer", (std::string("boost/") + kTypes[type]).c_str(),
                reporter.rate[std::string("peer/boost/") + kTypes[type]] / 1e6);
  }
  return 0;
}
