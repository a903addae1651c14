// The list of sets and the CPU check behind VEKRA_REQUIRE_SET.
#include "set_api.h"

#include "cpu_lacks.h"

namespace vekra_test {

extern const SetApi kSetApi_sse2, kSetApi_lumoavx2, kSetApi_lumoavx512;

const std::vector<const SetApi*>& all_sets() {
  static const std::vector<const SetApi*> sets = {&kSetApi_sse2, &kSetApi_lumoavx2, &kSetApi_lumoavx512};
  return sets;
}

std::string missing_features(const SetApi& api) {
  __builtin_cpu_init();
  const std::string name = api.name;
  CpuLacks lacks;
  if (name == "sse2") {
    lacks.need(__builtin_cpu_supports("sse3"), "SSE3");
    lacks.need(__builtin_cpu_supports("ssse3"), "SSSE3");
  } else if (name == "lumoavx2") {
    lacks.need(__builtin_cpu_supports("avx2"), "AVX2");
    lacks.need(__builtin_cpu_supports("fma"), "FMA");
    lacks.need(__builtin_cpu_supports("bmi2"), "BMI2");
  } else {
    lacks.need(__builtin_cpu_supports("avx512f"), "AVX-512F");
    lacks.need(__builtin_cpu_supports("avx512dq"), "AVX-512DQ");
    lacks.need(__builtin_cpu_supports("avx512bw"), "AVX-512BW");
    lacks.need(__builtin_cpu_supports("avx512vl"), "AVX-512VL");
    lacks.need(__builtin_cpu_supports("fma"), "FMA");
    lacks.need(__builtin_cpu_supports("bmi2"), "BMI2");
  }
  return lacks.text();
}

}  // namespace vekra_test
