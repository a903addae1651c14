// The 48-bit SIMD forms of every level against glibc's scalar drand48,
// lrand48 and erand48, per value, in one run; a table of the ratios follows.
// glibc's functions are taken from libc.so.6 itself (libvekra exports the
// same names, and wins the program's own references).
#include <dlfcn.h>

#include <cstdio>
#include <map>
#include <string>

#include "bench_common.h"
#include "vekra_cpu_features.h"

extern "C" {
#define DECL(fn) double r48_loop##fn(int calls);
#define DECL_KINDS(W, S) DECL(_simd_drand48_pd64x##W##S) DECL(_simd_erand48_pd64x##W##S) DECL(_simd_lrand48_si64x##W##S)
DECL_KINDS(2, )
DECL(_simd_drand48_pd64x4_avx1) DECL(_simd_erand48_pd64x4_avx1) DECL(_simd_drand48_pd64x4) DECL(_simd_erand48_pd64x4)
DECL(_simd_drand48_pd64x4_avx2) DECL(_simd_erand48_pd64x4_avx2) DECL(_simd_lrand48_si64x4)
DECL_KINDS(2, _qrx) DECL_KINDS(4, _qrx) DECL_KINDS(8, _qrx) DECL_KINDS(8, )
double drand48(void) noexcept;
long lrand48(void) noexcept;
double erand48(unsigned short*) noexcept;
}

namespace {

constexpr int kCalls = 1024;

// The processor level a form needs, as the load-time dispatch tests it.
enum Need : uint64_t {
  kNone = 0,
  kAvx = VEKRA_CPU_LEVEL_AVX,
  kAvx2 = VEKRA_CPU_LEVEL_AVX2,
  kAvx512 = VEKRA_CPU_LEVEL_AVX512
};
bool have(Need n) {
  __orvel_cpu_features_init_x();
  return (__orvel_cpu_feature_indicator_x & n) == n;
}

struct Form {
  const char* name;
  const char* kind;  // drand48, erand48 or lrand48: the glibc peer
  int width;
  Need need;
  double (*loop)(int);
};

#define F(fn, kind, W, need) {#fn, kind, W, need, r48_loop##fn},
#define KINDS(W, S, need) \
  F(_simd_drand48_pd64x##W##S, "drand48", W, need) F(_simd_erand48_pd64x##W##S, "erand48", W, need) \
  F(_simd_lrand48_si64x##W##S, "lrand48", W, need)
const Form kForms[] = {
    KINDS(2, , kNone)
    F(_simd_drand48_pd64x4_avx1, "drand48", 4, kAvx) F(_simd_erand48_pd64x4_avx1, "erand48", 4, kAvx)
    F(_simd_drand48_pd64x4_avx2, "drand48", 4, kAvx2) F(_simd_erand48_pd64x4_avx2, "erand48", 4, kAvx2)
    F(_simd_drand48_pd64x4, "drand48", 4, kAvx) F(_simd_erand48_pd64x4, "erand48", 4, kAvx)
    F(_simd_lrand48_si64x4, "lrand48", 4, kAvx2)
    KINDS(2, _qrx, kAvx512) KINDS(4, _qrx, kAvx512) KINDS(8, _qrx, kAvx512) KINDS(8, , kAvx512)
};

void run_form(benchmark::State& state, const Form* f) {
  if (!have(f->need)) {
    state.SkipWithError("this CPU lacks the form's level");
    return;
  }
  double sink = 0;
  for (auto _ : state) {
    sink += f->loop(kCalls);
    benchmark::DoNotOptimize(sink);
  }
  state.SetItemsProcessed(state.iterations() * kCalls * f->width);
}

struct Scalar {
  double (*drand)(void);
  long (*lrand)(void);
  double (*erand)(unsigned short*);
};
Scalar glibc() {
  void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
  return {reinterpret_cast<double (*)(void)>(dlsym(libc, "drand48")),
          reinterpret_cast<long (*)(void)>(dlsym(libc, "lrand48")),
          reinterpret_cast<double (*)(unsigned short*)>(dlsym(libc, "erand48"))};
}
Scalar ours() { return {drand48, lrand48, erand48}; }

void run_scalar(benchmark::State& state, Scalar s, const char* kind) {
  const std::string k = kind;
  unsigned short x[3] = {0x330E, 1, 2};
  double sink = 0;
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      if (k == "drand48") sink += s.drand();
      else if (k == "lrand48") sink += static_cast<double>(s.lrand());
      else sink += s.erand(x);
    }
    benchmark::DoNotOptimize(sink);
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}

}  // namespace

int main(int argc, char** argv) {
  const Scalar g = glibc(), o = ours();
  if (!g.drand || !g.lrand || !g.erand) {
    std::fprintf(stderr, "rand48_bench: glibc's drand48 family not found in libc.so.6\n");
    return 1;
  }
  for (const char* kind : {"drand48", "lrand48", "erand48"}) {
    benchmark::RegisterBenchmark((std::string("glibc_") + kind).c_str(), run_scalar, g, kind);
    benchmark::RegisterBenchmark((std::string("vekra_") + kind).c_str(), run_scalar, o, kind);
  }
  for (const Form& f : kForms) benchmark::RegisterBenchmark(f.name, run_form, &f);
  benchmark::Initialize(&argc, argv);
  vekra_bench::TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // ns per value of every benchmark that ran.
  std::map<std::string, double> ns_per_value;
  for (const auto& [name, rate] : reporter.rate) ns_per_value[name] = 1e9 / rate;

  std::printf("\n%-30s %12s %14s\n", "per value", "ns/value", "x glibc");
  for (const char* kind : {"drand48", "lrand48", "erand48"}) {
    const auto peer = ns_per_value.find(std::string("glibc_") + kind);
    if (peer == ns_per_value.end()) continue;
    std::printf("%-30s %12.3f %14s\n", (std::string("glibc ") + kind).c_str(), peer->second, "1.00");
    const auto own = ns_per_value.find(std::string("vekra_") + kind);
    if (own != ns_per_value.end())
      std::printf("%-30s %12.3f %14.2f\n", (std::string("vekra ") + kind).c_str(), own->second, peer->second / own->second);
    for (const Form& f : kForms) {
      const auto it = ns_per_value.find(f.name);
      if (std::string(f.kind) != kind || it == ns_per_value.end()) continue;
      std::printf("%-30s %12.3f %14.2f\n", f.name, it->second, peer->second / it->second);
    }
  }
  return 0;
}
