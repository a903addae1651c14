// Exported distribution operations of one set: constructors, updates,
// delete and the typed generate functions. Parameters are checked before
// the handle (a bad range with a null handle reports the range); generate
// checks the engine, then the distribution, and calls the typed kernel of
// the record chosen by the distribution's kind.
#include <stdlib.h>

#include <type_traits>

#include "distribution.h"
#include "frame/jump.h"

namespace vekra {
namespace VEKRA_NS {

Distribution* free_distribution(Distribution* d) {
  free(d);
  return nullptr;
}

namespace {

inline void fill(ParamVector& p, float v) {
  for (float& x : p.f) x = v;
}
inline void fill(ParamVector& p, double v) {
  for (double& x : p.d) x = v;
}

// What the constructors and updates store: a and b - a for the uniform
// kinds (int bounds widened to double first, so b - a is exact), mean and
// sigma for the normal ones.
struct UniformInt {
  static bool bad(int32_t a, int32_t b) { return b <= a; }
  static void store(Distribution* d, int32_t a, int32_t b) {
    const double da = a, db = b;
    fill(d->location, da);
    fill(d->spread, db - da);
  }
  static constexpr int32_t kind = kUniform;
  static constexpr int32_t code = VEKRA_STATUS_BAD_RANGE;
};
template <typename T>
struct UniformReal {
  // a >= b and nothing else: a NaN bound passes.
  static bool bad(T a, T b) { return a >= b; }
  static void store(Distribution* d, T a, T b) {
    fill(d->location, a);
    fill(d->spread, static_cast<T>(b - a));
  }
  static constexpr int32_t kind = kUniform;
  static constexpr int32_t code = VEKRA_STATUS_BAD_RANGE;
};
template <typename T>
struct Normal {
  // 0 >= sigma and nothing else: a NaN sigma passes.
  static bool bad(T, T sigma) { return T(0) >= sigma; }
  static void store(Distribution* d, T mean, T sigma) {
    fill(d->location, mean);
    fill(d->spread, sigma);
  }
  static constexpr int32_t kind = kNormal;
  static constexpr int32_t code = VEKRA_STATUS_BAD_ARGUMENT;
};

template <class P, typename T>
DistributionHandle make(T p1, T p2) {
  if (P::bad(p1, p2)) {
    fail(P::code);
    return nullptr;
  }
  Distribution* d = static_cast<Distribution*>(allocate(sizeof(Distribution)));
  if (!d) return nullptr;
  std::memset(static_cast<void*>(d), 0, sizeof(Distribution));
  P::store(d, p1, p2);
  d->kind = P::kind;
  return handle_of(d);
}

template <class P, typename T>
DistributionHandle update(DistributionHandle h, T p1, T p2) {
  if (P::bad(p1, p2)) {
    fail(P::code);
    return nullptr;
  }
  Distribution* d = distribution_of(h);
  if (!d) {
    fail(VEKRA_STATUS_NULL_DISTRIBUTION);
    return nullptr;
  }
  P::store(d, p1, p2);
  return h;
}

// Null engine, then null distribution: both checks run, so with both null
// the status ends at -12.
inline bool null_handles(Engine* e, Distribution* d) {
  if (!e) fail(VEKRA_STATUS_NULL_ENGINE);
  if (!d) fail(VEKRA_STATUS_NULL_DISTRIBUTION);
  return !e || !d;
}

inline Engine* engine_of(EngineHandle h) { return reinterpret_cast<Engine*>(h); }

// The typed kernel of element type E (int32_t, float or double), width N.
template <typename E, int N>
inline Result<E, N> generate(EngineHandle eh, DistributionHandle dh) {
  Engine* e = engine_of(eh);
  Distribution* d = distribution_of(dh);
  if (null_handles(e, d)) return Result<E, N>{};
  const DistributionSlots<N>& s = at<N>(record_of(d).widths);
  if constexpr (std::is_same_v<E, int32_t>) return s.ints(e, d);
  else if constexpr (std::is_same_v<E, float>) return s.floats(e, d);
  else return s.doubles(e, d);
}

// The null-handle path of the exported generateN functions below (jump.h):
// the same signature, so that they jump to it with the arguments as they
// came.
template <typename E, int N>
__attribute__((noinline, cold)) Result<E, N> null_handle(EngineHandle e, DistributionHandle d) {
  null_handles(engine_of(e), distribution_of(d));
  return Result<E, N>{};
}

}  // namespace

static_assert(std::is_standard_layout_v<DistributionRecord>, "offsetof reaches the entries");

}  // namespace VEKRA_NS
}  // namespace vekra

using namespace vekra::VEKRA_NS;

extern "C" {

VEKRA_API DistributionHandle VEKRA_FN(new_uniform_distribution_int)(int32_t a, int32_t b) {
  return make<UniformInt>(a, b);
}
VEKRA_API DistributionHandle VEKRA_FN(new_uniform_distribution_float)(float a, float b) {
  return make<UniformReal<float>>(a, b);
}
VEKRA_API DistributionHandle VEKRA_FN(new_uniform_distribution_double)(double a, double b) {
  return make<UniformReal<double>>(a, b);
}
VEKRA_API DistributionHandle VEKRA_FN(new_normal_distribution_float)(float mean, float sigma) {
  return make<Normal<float>>(mean, sigma);
}
VEKRA_API DistributionHandle VEKRA_FN(new_normal_distribution_double)(double mean, double sigma) {
  return make<Normal<double>>(mean, sigma);
}

VEKRA_API DistributionHandle VEKRA_FN(update_uniform_distribution_int)(DistributionHandle d, int32_t a, int32_t b) {
  return update<UniformInt>(d, a, b);
}
VEKRA_API DistributionHandle VEKRA_FN(update_uniform_distribution_float)(DistributionHandle d, float a, float b) {
  return update<UniformReal<float>>(d, a, b);
}
VEKRA_API DistributionHandle VEKRA_FN(update_uniform_distribution_double)(DistributionHandle d, double a, double b) {
  return update<UniformReal<double>>(d, a, b);
}
VEKRA_API DistributionHandle VEKRA_FN(update_normal_distribution_float)(DistributionHandle d, float mean,
                                                                         float sigma) {
  return update<Normal<float>>(d, mean, sigma);
}
VEKRA_API DistributionHandle VEKRA_FN(update_normal_distribution_double)(DistributionHandle d, double mean,
                                                                          double sigma) {
  return update<Normal<double>>(d, mean, sigma);
}

VEKRA_API DistributionHandle VEKRA_FN(delete_distribution)(DistributionHandle h) {
  Distribution* d = distribution_of(h);
  if (!d) {
    fail(VEKRA_STATUS_NULL_DISTRIBUTION);
    return nullptr;
  }
  return handle_of(record_of(d).del(d));
}

// generateN_int, _float and _double: a jump to the entry (jump.h).
#define VEKRA_GENERATE_ONE_(E, N, fn, entry)                                                        \
  VEKRA_API __attribute__((naked)) Result<E, N> fn(EngineHandle, DistributionHandle) {              \
    VEKRA_JUMP_TO_ENTRY(sizeof(Result<E, N>), true, (null_handle<E, N>), kDistributionTable,         \
                        DistributionRecord, entry);                                                  \
  }
#define VEKRA_GENERATE_(N)                                                                  \
  VEKRA_GENERATE_ONE_(int32_t, N, VEKRA_FN(generate##N##_int), widths.w##N.ints)            \
  VEKRA_GENERATE_ONE_(float, N, VEKRA_FN(generate##N##_float), widths.w##N.floats)          \
  VEKRA_GENERATE_ONE_(double, N, VEKRA_FN(generate##N##_double), widths.w##N.doubles)
VEKRA_FOR_EACH_WIDTH(VEKRA_GENERATE_)
#undef VEKRA_GENERATE_
#undef VEKRA_GENERATE_ONE_

VEKRA_API int32_t VEKRA_FN(generate_int)(EngineHandle e, DistributionHandle d) {
  return first<int32_t>(generate<int32_t, 1>(e, d));
}
VEKRA_API float VEKRA_FN(generate_float)(EngineHandle e, DistributionHandle d) {
  return first<float>(generate<float, 1>(e, d));
}
VEKRA_API double VEKRA_FN(generate_double)(EngineHandle e, DistributionHandle d) {
  return first<double>(generate<double, 1>(e, d));
}

}  // extern "C"
