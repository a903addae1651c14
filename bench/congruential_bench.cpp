// rand0, rand and mcg59: generate32_uint / generate32_ulong of every set
// against the standard library's engine with the same constants
// (std::minstd_rand0, std::minstd_rand, and a 64-bit
// std::linear_congruential_engine with a = 13^13, m = 2^59). After the runs,
// a table gives values per second and the ratios to the peer.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <vekra.h>

#include "bench_common.h"

extern "C" {
#define SET_FNS(set)                                         \
  void* bench_cong_new_##set(int kind, uint64_t seed);       \
  void bench_cong_delete_##set(void* e);                     \
  void bench_cong_generate32_##set(void* e, bool ulong, int calls); \
  void bench_cong_inline59_##set(uint64_t seed, int calls);
VEKRA_BENCH_FOR_EACH_SET(SET_FNS)
}

namespace {

constexpr int kCalls = 1024;
using Lcg59 = std::linear_congruential_engine<uint64_t, 302875106592253ull, 0, uint64_t(1) << 59>;

struct Set {
  const char* name;
  bool supported;
  void* (*make)(int, uint64_t);
  void (*destroy)(void*);
  void (*generate32)(void*, bool, int);
  void (*inline59)(uint64_t, int);
};

std::vector<Set> sets() {
#define SET_ROW(set)                                                                                 \
  Set{#set, vekra_bench::cpu_runs(#set), bench_cong_new_##set, bench_cong_delete_##set,              \
      bench_cong_generate32_##set, bench_cong_inline59_##set},
  return {VEKRA_BENCH_FOR_EACH_SET(SET_ROW)};
#undef SET_ROW
}

struct KindInfo {
  const char* name;
  int kind;
  const char* peer;
};
const KindInfo kKinds[] = {{"rand0", VEKRA_ENGINE_RAND0, "std::minstd_rand0"},
                           {"rand", VEKRA_ENGINE_RAND, "std::minstd_rand"},
                           {"mcg59", VEKRA_ENGINE_MCG59, "std::linear_congruential_engine<uint64_t,13^13,0,2^59>"}};

void ours(benchmark::State& state, Set set, KindInfo k) {
  if (!set.supported) {
    state.SkipWithError("this CPU lacks the set");
    return;
  }
  void* e = set.make(k.kind, 12345);
  const bool ulong = k.kind == VEKRA_ENGINE_MCG59;
  for (auto _ : state) set.generate32(e, ulong, kCalls);
  set.destroy(e);
  state.SetItemsProcessed(state.iterations() * kCalls * 32);
}

void inline59(benchmark::State& state, Set set) {
  if (!set.supported) {
    state.SkipWithError("this CPU lacks the set");
    return;
  }
  for (auto _ : state) set.inline59(12345, kCalls);
  state.SetItemsProcessed(state.iterations() * kCalls * 32);
}

template <class G>
void peer(benchmark::State& state) {
  G g(12345);
  for (auto _ : state) {
    for (int i = 0; i < kCalls * 32; ++i) benchmark::DoNotOptimize(g());
  }
  state.SetItemsProcessed(state.iterations() * kCalls * 32);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark(kKinds[0].peer, peer<std::minstd_rand0>);
  benchmark::RegisterBenchmark(kKinds[1].peer, peer<std::minstd_rand>);
  benchmark::RegisterBenchmark(kKinds[2].peer, peer<Lcg59>);
  for (const Set& s : sets()) {
    for (const KindInfo& k : kKinds)
      benchmark::RegisterBenchmark((std::string(s.name) + "/" + k.name + "/generate32").c_str(), ours, s, k);
    benchmark::RegisterBenchmark((std::string(s.name) + "/mcg59/inlined_loop32").c_str(), inline59, s);
  }
  benchmark::Initialize(&argc, argv);
  vekra_bench::TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nraw values per second (M/s) from generate32 and the ratio to the peer\n");
  std::printf("%-8s %-12s %10s %10s %8s\n", "kind", "set", "M/s", "peer M/s", "ratio");
  for (const KindInfo& k : kKinds) {
    const double p = reporter.rate[k.peer];
    for (const Set& s : sets()) {
      const auto it = reporter.rate.find(std::string(s.name) + "/" + k.name + "/generate32");
      if (it == reporter.rate.end()) {
        std::printf("%-8s %-12s %10s\n", k.name, s.name, "skipped");
        continue;
      }
      std::printf("%-8s %-12s %10.1f %10.1f %8.2f\n", k.name, s.name, it->second / 1e6, p / 1e6,
                  p > 0 ? it->second / p : 0);
    }
  }
  const double p59 = reporter.rate[kKinds[2].peer];
  for (const Set& s : sets()) {
    const auto it = reporter.rate.find(std::string(s.name) + "/mcg59/inlined_loop32");
    if (it != reporter.rate.end())
      std::printf("%-8s %-12s %10.1f %10.1f %8.2f  (inlined loop, no call interface)\n", "mcg59", s.name,
                  it->second / 1e6, p59 / 1e6, p59 > 0 ? it->second / p59 : 0);
  }
  return 0;
}
