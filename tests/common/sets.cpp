// The list of sets and the CPU check behind VEKRA_REQUIRE_SET.
#include "set_api.h"

#include "vekra.hpp"

namespace vekra_test {

extern const SetApi kSetApi_sse2, kSetApi_lumoavx2, kSetApi_lumoavx512;

const std::vector<const SetApi*>& all_sets() {
  static const std::vector<const SetApi*> sets = {&kSetApi_sse2, &kSetApi_lumoavx2, &kSetApi_lumoavx512};
  return sets;
}

std::string missing_features(const SetApi& api) {
  for (vekra::set_id s : {vekra::set_id::sse2, vekra::set_id::lumoavx2, vekra::set_id::lumoavx512}) {
    if (api.name == std::string(vekra::set_name(s)))
      return vekra::cpu_supports(s) ? "" : "this CPU lacks " + std::string(vekra::set_needs(s));
  }
  return "unknown set";
}

}  // namespace vekra_test
