// The list of the per-set views of the <random> face (baseline code).
#include "random_api.h"

namespace vekra_random_test {

extern const RandomApi kRandomApi_sse2, kRandomApi_lumoavx2, kRandomApi_lumoavx512;

const std::vector<const RandomApi*>& random_sets() {
  static const std::vector<const RandomApi*> sets = {&kRandomApi_sse2, &kRandomApi_lumoavx2, &kRandomApi_lumoavx512};
  return sets;
}

}  // namespace vekra_random_test
