// The DistApi of one variant set (compiled once per set, VEKRA_SET_ID).
#include "dist_api.h"

#include <string.h>

#include <vekra.h>

#include "set_name.h"

namespace vekra_test {
namespace SET {
namespace {

using Engine = FN(engine);
using Dist = FN(distribution);
inline Engine E(void* p) { return static_cast<Engine>(p); }
inline Dist D(void* p) { return static_cast<Dist>(p); }

void* new_uniform_int(int32_t a, int32_t b) { return FN(new_uniform_distribution_int)(a, b); }
void* new_uniform_float(float a, float b) { return FN(new_uniform_distribution_float)(a, b); }
void* new_uniform_double(double a, double b) { return FN(new_uniform_distribution_double)(a, b); }
void* new_normal_float(float m, float s) { return FN(new_normal_distribution_float)(m, s); }
void* new_normal_double(double m, double s) { return FN(new_normal_distribution_double)(m, s); }
void* update_uniform_int(void* d, int32_t a, int32_t b) { return FN(update_uniform_distribution_int)(D(d), a, b); }
void* update_uniform_float(void* d, float a, float b) { return FN(update_uniform_distribution_float)(D(d), a, b); }
void* update_uniform_double(void* d, double a, double b) {
  return FN(update_uniform_distribution_double)(D(d), a, b);
}
void* update_normal_float(void* d, float m, float s) { return FN(update_normal_distribution_float)(D(d), m, s); }
void* update_normal_double(void* d, double m, double s) {
  return FN(update_normal_distribution_double)(D(d), m, s);
}
void* delete_distribution(void* d) { return FN(delete_distribution)(D(d)); }

#define STORE_(N, T)                              \
  case N: {                                       \
    const auto r = FN(generate##N##_##T)(E(e), D(d)); \
    memcpy(out, &r, sizeof r);                    \
    return;                                       \
  }
#define GENERATE_(T, S)                                                               \
  void generate_##T(void* e, void* d, int n, S* out) {                                \
    switch (n) {                                                                      \
      case 0: {                                                                       \
        const S v = FN(generate_##T)(E(e), D(d));                                     \
        memcpy(out, &v, sizeof v);                                                    \
        return;                                                                       \
      }                                                                               \
        STORE_(1, T) STORE_(2, T) STORE_(4, T) STORE_(8, T) STORE_(16, T) STORE_(32, T) \
    }                                                                                 \
  }
GENERATE_(int, int32_t)
GENERATE_(float, float)
GENERATE_(double, double)

}  // namespace
}  // namespace SET

extern const DistApi CAT(kDistApi_, SET);
const DistApi CAT(kDistApi_, SET) = {
    STR(SET),
    SET::new_uniform_int,
    SET::new_uniform_float,
    SET::new_uniform_double,
    SET::new_normal_float,
    SET::new_normal_double,
    SET::update_uniform_int,
    SET::update_uniform_float,
    SET::update_uniform_double,
    SET::update_normal_float,
    SET::update_normal_double,
    SET::delete_distribution,
    SET::generate_int,
    SET::generate_float,
    SET::generate_double,
};

}  // namespace vekra_test
