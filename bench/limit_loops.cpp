// Per-set halves of the limit benchmarks (limits_bench.cpp). For each hot
// call, three loops of `calls` requests of 32 values on one engine:
//   api        the exported function, called as a user calls it;
//   registers  the same arithmetic inlined, the state kept in registers
//              from one request to the next (the limit of the arithmetic);
//   memory     the same, with the state stored to its engine object and
//              loaded again once per request behind a compiler barrier: the
//              floor that any call interface imposes, since the state lives
//              in memory between calls.
// The inlined loops run on a private copy of the engine object, so all
// three start from one state; each returns a checksum of its last result,
// which the benchmark program compares before timing. Compiled once per set.
#include "distributions/distribution.h"
#include "distributions/normal_map.h"
#include "engines/cong31.h"
#include "engines/mcg59.h"
#include "engines/mt19937.h"

#include "bench_set.h"

namespace vekra {
namespace VEKRA_NS {
namespace bench {
namespace {

// The calls, in the order of limits_bench.cpp's table.
enum Call { kMcg31m1Uint, kMcg59Ulong, kMt19937Uint, kUniformFloat, kNormalFloat, kNormalDouble };
enum Mode { kApi, kRegisters, kMemory };
constexpr int N = 32;

template <class R>
uint64_t checksum(const R& r) {
  uint64_t h = 0;
  for (std::size_t i = 0; i < sizeof r; i += 8) {
    uint64_t w;
    std::memcpy(&w, reinterpret_cast<const char*>(&r) + i, 8);
    h = h * 0x9E3779B97F4A7C15ull + w;
  }
  return h;
}

struct Context {
  int call;
  EngineHandle engine;       // what the api loop calls
  DistributionHandle dist;   // uniform [-5, 5) or normal (0, 1); null for raw calls
  void* copy;                // the engine object's bytes, for the inlined loops
};

// One loop over a congruential engine: fill(r, lanes) makes a request's
// result from the lanes before it, as the library's kernel does.
template <int Mode, class Ar, class R, class Fill>
uint64_t cong_loop(CongEngine* c, int calls, Fill fill) {
  R r{};
  vu64 lanes = load(c->state);
  for (int i = 0; i < calls; ++i) {
    if (Mode == kMemory) {
      escape(c);
      lanes = load(c->state);
    }
    const vu64 next = advance<Ar, N>(c, lanes);
    if (Mode == kMemory) store(c->state, next);
    fill(r, lanes);
    lanes = next;
    escape(&r);
  }
  store(c->state, lanes);
  return checksum(r);
}

uint64_t mcg31m1_uint(CongEngine* c, int mode, int calls) {
  using R = Result<uint32_t, N>;
  const auto fill = [c](R& r, vu64 lanes) {
#pragma GCC unroll 16
    for (int t = 0; t < kVectors<N>; t += 2)
      put(r, t * V / 2, narrow2(value<Mod31>(c, lanes, t), value<Mod31>(c, lanes, t + 1)));
  };
  return mode == kMemory ? cong_loop<kMemory, Mod31, R>(c, calls, fill)
                         : cong_loop<kRegisters, Mod31, R>(c, calls, fill);
}

uint64_t mcg59_ulong(CongEngine* c, int mode, int calls) {
  using R = Result<uint64_t, N>;
  const auto fill = [c](R& r, vu64 lanes) {
#pragma GCC unroll 16
    for (int t = 0; t < kVectors<N>; ++t) put(r, t * V, value<Mod59>(c, lanes, t));
  };
  return mode == kMemory ? cong_loop<kMemory, Mod59, R>(c, calls, fill)
                         : cong_loop<kRegisters, Mod59, R>(c, calls, fill);
}

// Uniform floats on [a, b): o = a, c = (b - a) * scale.
uint64_t uniform_float(CongEngine* c, int mode, int calls, const Distribution* d) {
  using R = Result<float, N>;
  const vf32 o = location_f(d), s = mulf(spread_f(d), set1f(kScale31.f));
  const auto fill = [c, o, s](R& r, vu64 lanes) {
#pragma GCC unroll 16
    for (int t = 0; t < kVectors<N>; t += 2)
      put(r, t * V / 2, madd(s, Mod31::to_float2(value<Mod31>(c, lanes, t), value<Mod31>(c, lanes, t + 1)), o));
  };
  return mode == kMemory ? cong_loop<kMemory, Mod31, R>(c, calls, fill)
                         : cong_loop<kRegisters, Mod31, R>(c, calls, fill);
}

// Each vector of u, of type VF, through map into the same place in r.
template <class VF, class R, class Map>
inline void map_vectors(R& r, const R& u, Map map) {
  for (std::size_t k = 0; k < sizeof u / V; ++k) {
    VF x;
    std::memcpy(&x, reinterpret_cast<const char*>(&u) + k * V, V);
    put(r, k * V, map(x));
  }
}

// Normal floats and doubles: as the library does it, first the uniform
// values u = -1 + 2 * scale * x of the whole request, then the set's map on
// each vector of them.
uint64_t normal_float(CongEngine* c, int mode, int calls, const Distribution* d) {
  using R = Result<float, N>;
  const vf32 o = set1f(-1.0f), s = mulf(set1f(2.0f), set1f(kScale31.f));
  const vf32 mu = location_f(d), sig = mulf(spread_f(d), set1f(kSqrt2F));
  const auto fill = [c, o, s, mu, sig](R& r, vu64 lanes) {
    R u;
#pragma GCC unroll 16
    for (int t = 0; t < kVectors<N>; t += 2)
      put(u, t * V / 2, madd(s, Mod31::to_float2(value<Mod31>(c, lanes, t), value<Mod31>(c, lanes, t + 1)), o));
    map_vectors<vf32>(r, u, [mu, sig](vf32 x) { return normal_f32(x, mu, sig); });
  };
  return mode == kMemory ? cong_loop<kMemory, Mod31, R>(c, calls, fill)
                         : cong_loop<kRegisters, Mod31, R>(c, calls, fill);
}

uint64_t normal_double(CongEngine* c, int mode, int calls, const Distribution* d) {
  using R = Result<double, N>;
  const vf64 o = set1d(-1.0), s = muld(set1d(2.0), set1d(kScale31.d));
  const vf64 mu = location_d(d), sig = muld(spread_d(d), set1d(kSqrt2D));
  const auto fill = [c, o, s, mu, sig](R& r, vu64 lanes) {
    R u;
#pragma GCC unroll 16
    for (int t = 0; t < kVectors<N>; ++t) put(u, t * V, madd(s, Mod31::to_double(value<Mod31>(c, lanes, t)), o));
    map_vectors<vf64>(r, u, [mu, sig](vf64 x) { return normal_f64(x, mu, sig); });
  };
  return mode == kMemory ? cong_loop<kMemory, Mod31, R>(c, calls, fill)
                         : cong_loop<kRegisters, Mod31, R>(c, calls, fill);
}

// mt19937: the state is the word index (the words are in memory in any
// case); registers keeps it in a register, memory stores and reloads it.
template <int Mode>
uint64_t mt_loop(MtEngine* m, int calls) {
  using R = Result<uint32_t, N>;
  constexpr int B = MtDraw<N>::B, K = MtDraw<N>::K;
  R r{};
  int p = m->index;
  for (int i = 0; i < calls; ++i) {
    if (Mode == kMemory) {
      escape(m);
      p = m->index;
    }
    uint32_t scratch[N];
    const uint32_t* words;
    if (__builtin_expect(p <= kMtWords - N, 1)) {
      words = m->mt + p;
      p += N;
    } else {
      m->index = p;
      words = mt_straddle(m, N, scratch);
      p = m->index;
    }
    if (Mode == kMemory) m->index = p;
#pragma GCC unroll 16
    for (int k = 0; k < K; ++k) {
      IV<B> w;
      loadu(w, words + k * (B / 4));
      put(r, k * B, temper(w));
    }
    escape(&r);
  }
  m->index = p;
  return checksum(r);
}

// The api loops: the exported calls, results kept as a caller keeps them.
template <class R, class G>
uint64_t api_loop(int calls, G g) {
  for (int i = 1; i < calls; ++i) {
    const R r = g();
    escape(&r);
  }
  const R last = g();
  return checksum(last);
}

}  // namespace

uint64_t run(Context* x, int mode, int calls) {
  if (mode == kApi) {
    const EngineHandle e = x->engine;
    const DistributionHandle d = x->dist;
    switch (x->call) {
      case kMcg31m1Uint:
      case kMt19937Uint:
        return api_loop<Result<uint32_t, N>>(calls, [e] { return VEKRA_FN(generate32_uint)(e); });
      case kMcg59Ulong:
        return api_loop<Result<uint64_t, N>>(calls, [e] { return VEKRA_FN(generate32_ulong)(e); });
      case kUniformFloat:
      case kNormalFloat:
        return api_loop<Result<float, N>>(calls, [e, d] { return VEKRA_FN(generate32_float)(e, d); });
      default:
        return api_loop<Result<double, N>>(calls, [e, d] { return VEKRA_FN(generate32_double)(e, d); });
    }
  }
  CongEngine* c = static_cast<CongEngine*>(x->copy);
  const Distribution* d = reinterpret_cast<const Distribution*>(x->dist);
  switch (x->call) {
    case kMcg31m1Uint: return mcg31m1_uint(c, mode, calls);
    case kMcg59Ulong: return mcg59_ulong(c, mode, calls);
    case kMt19937Uint: {
      MtEngine* m = static_cast<MtEngine*>(x->copy);
      return mode == kMemory ? mt_loop<kMemory>(m, calls) : mt_loop<kRegisters>(m, calls);
    }
    case kUniformFloat: return uniform_float(c, mode, calls, d);
    case kNormalFloat: return normal_float(c, mode, calls, d);
    default: return normal_double(c, mode, calls, d);
  }
}

Context* make(int call, uint32_t seed) {
  Context* x = new Context{call, nullptr, nullptr, nullptr};
  std::size_t size = sizeof(CongEngine);
  switch (call) {
    case kMcg59Ulong: x->engine = VEKRA_FN(new_mcg59_engine)(seed); break;
    case kMt19937Uint:
      x->engine = VEKRA_FN(new_mt19937_engine)(seed);
      size = sizeof(MtEngine);
      break;
    default: x->engine = VEKRA_FN(new_mcg31m1_engine)(seed); break;
  }
  if (call == kUniformFloat) x->dist = VEKRA_FN(new_uniform_distribution_float)(-5.0f, 5.0f);
  if (call == kNormalFloat) x->dist = VEKRA_FN(new_normal_distribution_float)(0.0f, 1.0f);
  if (call == kNormalDouble) x->dist = VEKRA_FN(new_normal_distribution_double)(0.0, 1.0);
  if (posix_memalign(&x->copy, V, size) != 0) x->copy = nullptr;
  if (x->copy) std::memcpy(x->copy, x->engine, size);
  return x;
}

void destroy(Context* x) {
  if (x->dist) VEKRA_FN(delete_distribution)(x->dist);
  VEKRA_FN(delete_engine)(x->engine);
  free(x->copy);
  delete x;
}

}  // namespace bench
}  // namespace VEKRA_NS
}  // namespace vekra

// Set-neutral entry points for limits_bench.cpp.
extern "C" void* VEKRA_CAT(bench_limit_new_, VEKRA_NS)(int call, uint32_t seed) {
  return vekra::VEKRA_NS::bench::make(call, seed);
}
extern "C" uint64_t VEKRA_CAT(bench_limit_run_, VEKRA_NS)(void* x, int mode, int calls) {
  return vekra::VEKRA_NS::bench::run(static_cast<vekra::VEKRA_NS::bench::Context*>(x), mode, calls);
}
extern "C" void VEKRA_CAT(bench_limit_delete_, VEKRA_NS)(void* x) {
  vekra::VEKRA_NS::bench::destroy(static_cast<vekra::VEKRA_NS::bench::Context*>(x));
}
