// mt19937: generate1_uint ... generate32_uint of every set against
// std::mt19937 (libstdc++) and boost::random::mt19937, the same sequence,
// drawn one value per call; and the cost of one block regeneration. After the
// runs, a table gives values per second and the ratios to the peers.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_common.h"

#if VEKRA_BENCH_BOOST
#include <boost/random/mersenne_twister.hpp>
#endif

extern "C" {
#define SET_FNS(set)                                         \
  void* bench_mt_new_##set(uint32_t seed);                   \
  void bench_mt_delete_##set(void* e);                       \
  void bench_api_batch_##set(void* e, int n, int calls);     \
  void bench_mt_regenerate_##set(int calls);
VEKRA_BENCH_FOR_EACH_SET(SET_FNS)
}

namespace {

constexpr int kValues = 32 * 1024;  // per benchmark iteration
constexpr int kWidths[] = {1, 2, 4, 8, 16, 32};

struct Set {
  const char* name;
  bool supported;
  void* (*make)(uint32_t);
  void (*destroy)(void*);
  void (*generate)(void*, int, int);
  void (*regenerate)(int);
};

std::vector<Set> sets() {
#define SET_ROW(set)                                                                                 \
  Set{#set, vekra_bench::cpu_runs(#set), bench_mt_new_##set, bench_mt_delete_##set,                  \
      bench_api_batch_##set, bench_mt_regenerate_##set},
  return {VEKRA_BENCH_FOR_EACH_SET(SET_ROW)};
#undef SET_ROW
}

std::string name_of(const Set& s, int n) { return std::string(s.name) + "/generate" + std::to_string(n) + "_uint"; }

void ours(benchmark::State& state, Set set, int n) {
  if (!set.supported) {
    state.SkipWithError("this CPU lacks the set");
    return;
  }
  void* e = set.make(5489);
  for (auto _ : state) set.generate(e, n, kValues / n);
  set.destroy(e);
  state.SetItemsProcessed(state.iterations() * kValues);
}

// Items: regenerations.
void regenerate(benchmark::State& state, Set set) {
  if (!set.supported) {
    state.SkipWithError("this CPU lacks the set");
    return;
  }
  for (auto _ : state) set.regenerate(1024);
  state.SetItemsProcessed(state.iterations() * 1024);
}

template <class G>
void peer(benchmark::State& state) {
  G g(5489u);
  for (auto _ : state) {
    for (int i = 0; i < kValues; ++i) benchmark::DoNotOptimize(g());
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}

const char kStd[] = "std::mt19937";
const char kBoost[] = "boost::random::mt19937";

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark(kStd, peer<std::mt19937>);
#if VEKRA_BENCH_BOOST
  benchmark::RegisterBenchmark(kBoost, peer<boost::random::mt19937>);
#endif
  for (const Set& s : sets()) {
    for (int n : kWidths) benchmark::RegisterBenchmark(name_of(s, n).c_str(), ours, s, n);
    benchmark::RegisterBenchmark((std::string(s.name) + "/regenerate").c_str(), regenerate, s);
  }
  benchmark::Initialize(&argc, argv);
  vekra_bench::TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const double ps = reporter.rate[kStd];
  const double pb = reporter.rate.count(kBoost) ? reporter.rate[kBoost] : 0;
  std::printf("\nmt19937 values per second (M/s) and the ratios to the peers (per value)\n");
  std::printf("%-12s %-16s %10s %12s %12s\n", "set", "call", "M/s", "vs std", "vs boost");
  std::printf("%-12s %-16s %10.1f\n", "", kStd, ps / 1e6);
  if (pb > 0) std::printf("%-12s %-16s %10.1f\n", "", kBoost, pb / 1e6);
  for (const Set& s : sets()) {
    for (int n : kWidths) {
      const auto it = reporter.rate.find(name_of(s, n));
      if (it == reporter.rate.end()) {
        std::printf("%-12s generate%-2d_uint  %10s\n", s.name, n, "not run");
        continue;
      }
      std::printf("%-12s generate%-2d_uint  %10.1f %12.2f", s.name, n, it->second / 1e6, ps > 0 ? it->second / ps : 0);
      if (pb > 0) std::printf(" %12.2f", it->second / pb);
      std::printf("\n");
    }
    const auto it = reporter.rate.find(std::string(s.name) + "/regenerate");
    if (it != reporter.rate.end())
      std::printf("%-12s one block regeneration: %.1f ns\n", s.name, 1e9 / it->second);
  }
  return 0;
}
