// vekra/detail/capi.hpp - detail::capi<S>, the C functions of set S under
// set-neutral names, for the owners of vekra.hpp (part of vekra.hpp; include
// that instead). Declared for the sets the unit enables, like the C API.
#ifndef VEKRA_DETAIL_CAPI_HPP
#define VEKRA_DETAIL_CAPI_HPP

#ifndef VEKRA_HPP
#error "include <vekra.hpp>, not vekra/detail/capi.hpp"
#endif

namespace vekra {
inline namespace VEKRA_HPP_ISA {
namespace detail {

template <class S>
struct capi;

// The one of f1 .. f32 for requests of N values.
template <int N, class F1, class F2, class F4, class F8, class F16, class F32>
constexpr auto by_width(F1 f1, F2 f2, F4 f4, F8 f8, F16 f16, F32 f32) noexcept {
  static_assert(N == 1 || N == 2 || N == 4 || N == 8 || N == 16 || N == 32,
                "requests are of 1, 2, 4, 8, 16 or 32 values");
  if constexpr (N == 1) return f1;
  else if constexpr (N == 2) return f2;
  else if constexpr (N == 4) return f4;
  else if constexpr (N == 8) return f8;
  else if constexpr (N == 16) return f16;
  else return f32;
}

#define VEKRA_HPP_GEN_(set, T, ...)                                                            \
  template <int N>                                                                              \
  static auto gen_##T(__VA_ARGS__) noexcept {                                                   \
    return by_width<N>(vekra_##set##_generate1_##T, vekra_##set##_generate2_##T, vekra_##set##_generate4_##T, \
                       vekra_##set##_generate8_##T, vekra_##set##_generate16_##T,               \
                       vekra_##set##_generate32_##T)(VEKRA_HPP_ARGS_);                          \
  }

#define VEKRA_HPP_CAPI_(set)                                                                          \
  template <>                                                                                         \
  struct capi<set> {                                                                                  \
    using engine_t = vekra_##set##_engine;                                                            \
    using dist_t = vekra_##set##_distribution;                                                        \
    static int32_t get_status() noexcept { return vekra_##set##_get_status(); }                       \
    static engine_t new_engine(kind k, uint32_t seed) noexcept {                                      \
      switch (k) {                                                                                    \
        case kind::rand0: return vekra_##set##_new_rand0_engine(seed);                                \
        case kind::rand: return vekra_##set##_new_rand_engine(seed);                                  \
        case kind::mcg31m1: return vekra_##set##_new_mcg31m1_engine(seed);                            \
        case kind::mt19937: return vekra_##set##_new_mt19937_engine(seed);                            \
        default: return nullptr;                                                                      \
      }                                                                                               \
    }                                                                                                 \
    static engine_t new_engine(kind, uint64_t seed) noexcept { return vekra_##set##_new_mcg59_engine(seed); } \
    static engine_t new_engine_ex(kind k, int32_t n, const uint32_t* seeds) noexcept {                \
      switch (k) {                                                                                    \
        case kind::rand0: return vekra_##set##_new_rand0_engine_ex(n, seeds);                         \
        case kind::rand: return vekra_##set##_new_rand_engine_ex(n, seeds);                           \
        case kind::mcg31m1: return vekra_##set##_new_mcg31m1_engine_ex(n, seeds);                     \
        case kind::mt19937: return vekra_##set##_new_mt19937_engine_ex(n, seeds);                     \
        default: return nullptr;                                                                      \
      }                                                                                               \
    }                                                                                                 \
    static engine_t new_engine_ex(kind, int32_t n, const uint64_t* seeds) noexcept {                  \
      return vekra_##set##_new_mcg59_engine_ex(n, seeds);                                             \
    }                                                                                                 \
    static const char* new_name(kind k, bool ex) noexcept {                                           \
      switch (k) {                                                                                    \
        case kind::rand0: return ex ? "vekra_" #set "_new_rand0_engine_ex" : "vekra_" #set "_new_rand0_engine"; \
        case kind::rand: return ex ? "vekra_" #set "_new_rand_engine_ex" : "vekra_" #set "_new_rand_engine"; \
        case kind::mcg31m1:                                                                           \
          return ex ? "vekra_" #set "_new_mcg31m1_engine_ex" : "vekra_" #set "_new_mcg31m1_engine";   \
        case kind::mcg59: return ex ? "vekra_" #set "_new_mcg59_engine_ex" : "vekra_" #set "_new_mcg59_engine"; \
        default:                                                                                      \
          return ex ? "vekra_" #set "_new_mt19937_engine_ex" : "vekra_" #set "_new_mt19937_engine";   \
      }                                                                                               \
    }                                                                                                 \
    static engine_t copy(engine_t e) noexcept { return vekra_##set##_copy_engine(e); }                \
    static void destroy(engine_t e) noexcept { vekra_##set##_delete_engine(e); }                      \
    static engine_t skipahead(engine_t e, int64_t n) noexcept { return vekra_##set##_skipahead_engine(e, n); } \
    static engine_t leapfrog(engine_t e, int32_t k, int32_t s) noexcept {                             \
      return vekra_##set##_leapfrog_engine(e, k, s);                                                  \
    }                                                                                                 \
    static uint32_t gen_uint(engine_t e) noexcept { return vekra_##set##_generate_uint(e); }          \
    static uint64_t gen_ulong(engine_t e) noexcept { return vekra_##set##_generate_ulong(e); }        \
    static int32_t gen_int(engine_t e, dist_t d) noexcept { return vekra_##set##_generate_int(e, d); } \
    static float gen_float(engine_t e, dist_t d) noexcept { return vekra_##set##_generate_float(e, d); } \
    static double gen_double(engine_t e, dist_t d) noexcept { return vekra_##set##_generate_double(e, d); } \
    VEKRA_HPP_CAPI_GENS_(set)                                                                         \
    static dist_t new_uniform(int32_t a, int32_t b) noexcept { return vekra_##set##_new_uniform_distribution_int(a, b); } \
    static dist_t new_uniform(float a, float b) noexcept { return vekra_##set##_new_uniform_distribution_float(a, b); } \
    static dist_t new_uniform(double a, double b) noexcept {                                          \
      return vekra_##set##_new_uniform_distribution_double(a, b);                                     \
    }                                                                                                 \
    static dist_t new_normal(float m, float s) noexcept { return vekra_##set##_new_normal_distribution_float(m, s); } \
    static dist_t new_normal(double m, double s) noexcept {                                           \
      return vekra_##set##_new_normal_distribution_double(m, s);                                      \
    }                                                                                                 \
    static dist_t update_uniform(dist_t d, int32_t a, int32_t b) noexcept {                           \
      return vekra_##set##_update_uniform_distribution_int(d, a, b);                                  \
    }                                                                                                 \
    static dist_t update_uniform(dist_t d, float a, float b) noexcept {                               \
      return vekra_##set##_update_uniform_distribution_float(d, a, b);                                \
    }                                                                                                 \
    static dist_t update_uniform(dist_t d, double a, double b) noexcept {                             \
      return vekra_##set##_update_uniform_distribution_double(d, a, b);                               \
    }                                                                                                 \
    static dist_t update_normal(dist_t d, float m, float s) noexcept {                                \
      return vekra_##set##_update_normal_distribution_float(d, m, s);                                 \
    }                                                                                                 \
    static dist_t update_normal(dist_t d, double m, double s) noexcept {                              \
      return vekra_##set##_update_normal_distribution_double(d, m, s);                                \
    }                                                                                                 \
    static void destroy(dist_t d) noexcept { vekra_##set##_delete_distribution(d); }                  \
    static constexpr const char* copy_name = "vekra_" #set "_copy_engine";                            \
    static constexpr const char* skipahead_name = "vekra_" #set "_skipahead_engine";                  \
    static constexpr const char* leapfrog_name = "vekra_" #set "_leapfrog_engine";                    \
    static constexpr const char* gen_uint_name = "vekra_" #set "_generate_uint";                      \
    static constexpr const char* gen_ulong_name = "vekra_" #set "_generate_ulong";                    \
    static const char* new_dist_name(distribution_kind k, int type) noexcept {                        \
      static const char* const names[2][3] = {                                                        \
          {"vekra_" #set "_new_uniform_distribution_int", "vekra_" #set "_new_uniform_distribution_float", \
           "vekra_" #set "_new_uniform_distribution_double"},                                         \
          {"vekra_" #set "_new_normal_distribution_float", "vekra_" #set "_new_normal_distribution_float", \
           "vekra_" #set "_new_normal_distribution_double"}};                                         \
      return names[static_cast<int>(k)][type];                                                        \
    }                                                                                                 \
    static const char* update_dist_name(distribution_kind k, int type) noexcept {                     \
      static const char* const names[2][3] = {                                                        \
          {"vekra_" #set "_update_uniform_distribution_int", "vekra_" #set "_update_uniform_distribution_float", \
           "vekra_" #set "_update_uniform_distribution_double"},                                      \
          {"vekra_" #set "_update_normal_distribution_float", "vekra_" #set "_update_normal_distribution_float", \
           "vekra_" #set "_update_normal_distribution_double"}};                                      \
      return names[static_cast<int>(k)][type];                                                        \
    }                                                                                                 \
  };

#define VEKRA_HPP_ARGS_ e
#define VEKRA_HPP_CAPI_GENS_(set) \
  VEKRA_HPP_GEN_(set, uint, engine_t e) VEKRA_HPP_GEN_(set, ulong, engine_t e) VEKRA_HPP_CAPI_DGENS_(set)
#define VEKRA_HPP_CAPI_DGENS_(set) \
  VEKRA_HPP_DGEN_(set, int) VEKRA_HPP_DGEN_(set, float) VEKRA_HPP_DGEN_(set, double)
#define VEKRA_HPP_DGEN_(set, T)                                                                 \
  template <int N>                                                                              \
  static auto gen_##T(engine_t e, dist_t d) noexcept {                                          \
    return by_width<N>(vekra_##set##_generate1_##T, vekra_##set##_generate2_##T, vekra_##set##_generate4_##T, \
                       vekra_##set##_generate8_##T, vekra_##set##_generate16_##T,               \
                       vekra_##set##_generate32_##T)(e, d);                                     \
  }

#if defined(VEKRA_HAVE_SSE2)
VEKRA_HPP_CAPI_(sse2)
#endif
#if defined(VEKRA_HAVE_LUMOAVX2)
VEKRA_HPP_CAPI_(lumoavx2)
#endif
#if defined(VEKRA_HAVE_LUMOAVX512)
VEKRA_HPP_CAPI_(lumoavx512)
#endif
#undef VEKRA_HPP_CAPI_
#undef VEKRA_HPP_CAPI_GENS_
#undef VEKRA_HPP_CAPI_DGENS_
#undef VEKRA_HPP_DGEN_
#undef VEKRA_HPP_GEN_
#undef VEKRA_HPP_ARGS_

}  // namespace detail
}  // namespace VEKRA_HPP_ISA
}  // namespace vekra

#endif  // VEKRA_DETAIL_CAPI_HPP
