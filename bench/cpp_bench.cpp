// The C++ interface against the C calls it wraps and against the standard
// library: 4096 mcg31m1 values per iteration by vekra::engine::fill, by a loop
// of generate32_uint calls, by operator() one at a time, by vekra::buffered
// one at a time, and by
// std::linear_congruential_engine with the same constants (a = 1132489760,
// m = 2^31 - 1); uniform doubles on [0, 1) by distribution::fill, by
// generate32_double calls and by std::uniform_real_distribution; vekra.h's
// fill_uint and fill_double of 4096 and of 4095 values against those loops;
// uniform doubles through vekra::urbg_adapter over splitmix64 against
// std::uniform_real_distribution over the same generator. Counters are
// values per second.
#include <random>
#include <vector>

#include <vekra.hpp>

#include "bench_common.h"
#include "splitmix64.h"

extern "C" {
#define SET_FNS(set)                                                   \
  void* bench_cpp_new_##set();                                         \
  void bench_cpp_delete_##set(void*);                                  \
  void bench_cpp_fill_##set(void*, uint32_t*, std::size_t);            \
  void bench_cpp_c_loop_##set(void*, uint32_t*, std::size_t);          \
  void bench_cpp_scalar_##set(void*, uint32_t*, std::size_t);          \
  void bench_cpp_buffered_##set(void*, uint32_t*, std::size_t);        \
  void bench_cpp_ufill_##set(void*, double*, std::size_t);             \
  void bench_cpp_c_uloop_##set(void*, double*, std::size_t);          \
  void bench_cpp_c_fill_##set(void*, uint32_t*, std::size_t);          \
  void bench_cpp_c_ufill_##set(void*, double*, std::size_t);           \
  void bench_cpp_adapter_ufill_##set(void*, double*, std::size_t);
VEKRA_BENCH_FOR_EACH_SET(SET_FNS)
}

namespace {

constexpr std::size_t kValues = 4096;

struct Set {
  vekra::set_id id;
  void* (*make)();
  void (*destroy)(void*);
  void (*fill)(void*, uint32_t*, std::size_t);
  void (*c_loop)(void*, uint32_t*, std::size_t);
  void (*scalar)(void*, uint32_t*, std::size_t);
  void (*buffered)(void*, uint32_t*, std::size_t);
  void (*ufill)(void*, double*, std::size_t);
  void (*c_uloop)(void*, double*, std::size_t);
  void (*c_fill)(void*, uint32_t*, std::size_t);
  void (*c_ufill)(void*, double*, std::size_t);
  void (*adapter_ufill)(void*, double*, std::size_t);
};
#define SET_ROW(set)                                                                                 \
  Set{vekra::set_id::set, bench_cpp_new_##set, bench_cpp_delete_##set, bench_cpp_fill_##set,         \
      bench_cpp_c_loop_##set, bench_cpp_scalar_##set, bench_cpp_buffered_##set, bench_cpp_ufill_##set, \
      bench_cpp_c_uloop_##set, bench_cpp_c_fill_##set, bench_cpp_c_ufill_##set, bench_cpp_adapter_ufill_##set},
const Set kSets[] = {VEKRA_BENCH_FOR_EACH_SET(SET_ROW)};

template <class T>
void run(benchmark::State& state, const Set& s, void (*Set::*which)(void*, T*, std::size_t),
         std::size_t n = kValues) {
  if (!vekra::cpu_supports(s.id)) {
    state.SkipWithError("this CPU cannot run the set");
    return;
  }
  void* ctx = s.make();
  std::vector<T> out(kValues);
  for (auto _ : state) {
    (s.*which)(ctx, out.data(), n);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  s.destroy(ctx);
  state.counters["values/s"] = benchmark::Counter(static_cast<double>(state.iterations() * n),
                                                  benchmark::Counter::kIsRate);
}

using Mcg31m1 = std::linear_congruential_engine<uint32_t, 1132489760u, 0u, 2147483647u>;

void BM_std_lcg_uint(benchmark::State& state) {
  Mcg31m1 g(12345);
  std::vector<uint32_t> out(kValues);
  for (auto _ : state) {
    for (auto& v : out) v = g();
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["values/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kValues),
                                                  benchmark::Counter::kIsRate);
}

template <class G>
void BM_std_uniform_double(benchmark::State& state) {
  G g(12345);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> out(kValues);
  for (auto _ : state) {
    for (auto& v : out) v = u(g);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["values/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kValues),
                                                  benchmark::Counter::kIsRate);
}

int register_all() {
  for (const Set& s : kSets) {
    const std::string n = vekra::set_name(s.id);
    benchmark::RegisterBenchmark(("cpp_fill_uint/" + n).c_str(), [&s](benchmark::State& st) {
      run<uint32_t>(st, s, &Set::fill);
    });
    benchmark::RegisterBenchmark(("c_generate32_uint/" + n).c_str(), [&s](benchmark::State& st) {
      run<uint32_t>(st, s, &Set::c_loop);
    });
    benchmark::RegisterBenchmark(("cpp_operator_call/" + n).c_str(), [&s](benchmark::State& st) {
      run<uint32_t>(st, s, &Set::scalar);
    });
    benchmark::RegisterBenchmark(("cpp_buffered_call/" + n).c_str(), [&s](benchmark::State& st) {
      run<uint32_t>(st, s, &Set::buffered);
    });
    benchmark::RegisterBenchmark(("cpp_fill_uniform_double/" + n).c_str(), [&s](benchmark::State& st) {
      run<double>(st, s, &Set::ufill);
    });
    benchmark::RegisterBenchmark(("c_generate32_double/" + n).c_str(), [&s](benchmark::State& st) {
      run<double>(st, s, &Set::c_uloop);
    });
    benchmark::RegisterBenchmark(("c_fill_uint/" + n).c_str(), [&s](benchmark::State& st) {
      run<uint32_t>(st, s, &Set::c_fill);
    });
    benchmark::RegisterBenchmark(("c_fill_uint_4095/" + n).c_str(), [&s](benchmark::State& st) {
      run<uint32_t>(st, s, &Set::c_fill, kValues - 1);
    });
    benchmark::RegisterBenchmark(("c_fill_double/" + n).c_str(), [&s](benchmark::State& st) {
      run<double>(st, s, &Set::c_ufill);
    });
    benchmark::RegisterBenchmark(("cpp_adapter_uniform_double/" + n).c_str(), [&s](benchmark::State& st) {
      run<double>(st, s, &Set::adapter_ufill);
    });
  }
  benchmark::RegisterBenchmark("std_lcg_mcg31m1_uint", BM_std_lcg_uint);
  benchmark::RegisterBenchmark("std_uniform_real_double", BM_std_uniform_double<Mcg31m1>);
  benchmark::RegisterBenchmark("std_uniform_real_double_splitmix64", BM_std_uniform_double<SplitMix64>);
  return 0;
}
const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
