// The list of sets and the CPU check behind VEKRA_REQUIRE_SET.
#include "set_api.h"

namespace vekra_test {

extern const SetApi kSetApi_sse2, kSetApi_lumoavx2, kSetApi_lumoavx512;

const std::vector<const SetApi*>& all_sets() {
  static const std::vector<const SetApi*> sets = {&kSetApi_sse2, &kSetApi_lumoavx2, &kSetApi_lumoavx512};
  return sets;
}

std::string missing_features(const SetApi& api) {
  __builtin_cpu_init();
  const std::string name = api.name;
  std::string missing;
  auto need = [&](bool have, const char* what) {
    if (!have) missing += missing.empty() ? std::string("this CPU lacks ") + what : std::string(", ") + what;
  };
  if (name == "sse2") {
    need(__builtin_cpu_supports("sse3"), "SSE3");
    need(__builtin_cpu_supports("ssse3"), "SSSE3");
  } else if (name == "lumoavx2") {
    need(__builtin_cpu_supports("avx2"), "AVX2");
    need(__builtin_cpu_supports("fma"), "FMA");
    need(__builtin_cpu_supports("bmi2"), "BMI2");
  } else {
    need(__builtin_cpu_supports("avx512f"), "AVX-512F");
    need(__builtin_cpu_supports("avx512dq"), "AVX-512DQ");
    need(__builtin_cpu_supports("avx512bw"), "AVX-512BW");
    need(__builtin_cpu_supports("avx512vl"), "AVX-512VL");
    need(__builtin_cpu_supports("fma"), "FMA");
    need(__builtin_cpu_supports("bmi2"), "BMI2");
  }
  return missing;
}

}  // namespace vekra_test
