// The form tables of all levels and the processor check behind the skips.
#include "forms.h"

#include "cpu_lacks.h"

namespace r48test {
#define LEVEL_TABLE(ns)            \
  namespace ns {                   \
  extern const Form kForms[];      \
  extern const int kFormCount;     \
  }
LEVEL_TABLE(base)
LEVEL_TABLE(avx1)
LEVEL_TABLE(avx2)
LEVEL_TABLE(qrx)

const std::vector<Form>& all_forms() {
  static const std::vector<Form> forms = [] {
    std::vector<Form> v;
    v.insert(v.end(), base::kForms, base::kForms + base::kFormCount);
    v.insert(v.end(), avx1::kForms, avx1::kForms + avx1::kFormCount);
    v.insert(v.end(), avx2::kForms, avx2::kForms + avx2::kFormCount);
    v.insert(v.end(), qrx::kForms, qrx::kForms + qrx::kFormCount);
    return v;
  }();
  return forms;
}

std::string missing(Need need) {
  __builtin_cpu_init();
  vekra_test::CpuLacks lacks;
  if (need >= kNeedAvx) {
    lacks.need(__builtin_cpu_supports("sse4.2"), "SSE4.2");
    lacks.need(__builtin_cpu_supports("popcnt"), "POPCNT");
    lacks.need(__builtin_cpu_supports("avx"), "AVX");
  }
  if (need >= kNeedAvx2) {
    lacks.need(__builtin_cpu_supports("avx2"), "AVX2");
    lacks.need(__builtin_cpu_supports("fma"), "FMA");
    lacks.need(__builtin_cpu_supports("bmi"), "BMI");
    lacks.need(__builtin_cpu_supports("bmi2"), "BMI2");
    lacks.need(__builtin_cpu_supports("lzcnt"), "LZCNT");
    lacks.need(__builtin_cpu_supports("movbe"), "MOVBE");
    lacks.need(__builtin_cpu_supports("f16c"), "F16C");
  }
  if (need >= kNeedAvx512) {
    lacks.need(__builtin_cpu_supports("avx512f"), "AVX-512F");
    lacks.need(__builtin_cpu_supports("avx512dq"), "AVX-512DQ");
    lacks.need(__builtin_cpu_supports("avx512bw"), "AVX-512BW");
    lacks.need(__builtin_cpu_supports("avx512vl"), "AVX-512VL");
  }
  return lacks.text();
}

}  // namespace r48test
