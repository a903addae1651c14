// The form tables of all levels and the processor check behind the skips.
#include "forms.h"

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
  std::string out;
  auto want = [&](bool have, const char* what) {
    if (!have) out += (out.empty() ? "this CPU lacks " : ", ") + std::string(what);
  };
  if (need >= kNeedAvx) {
    want(__builtin_cpu_supports("sse4.2"), "SSE4.2");
    want(__builtin_cpu_supports("popcnt"), "POPCNT");
    want(__builtin_cpu_supports("avx"), "AVX");
  }
  if (need >= kNeedAvx2) {
    want(__builtin_cpu_supports("avx2"), "AVX2");
    want(__builtin_cpu_supports("fma"), "FMA");
    want(__builtin_cpu_supports("bmi"), "BMI");
    want(__builtin_cpu_supports("bmi2"), "BMI2");
    want(__builtin_cpu_supports("lzcnt"), "LZCNT");
    want(__builtin_cpu_supports("movbe"), "MOVBE");
    want(__builtin_cpu_supports("f16c"), "F16C");
  }
  if (need >= kNeedAvx512) {
    want(__builtin_cpu_supports("avx512f"), "AVX-512F");
    want(__builtin_cpu_supports("avx512dq"), "AVX-512DQ");
    want(__builtin_cpu_supports("avx512bw"), "AVX-512BW");
    want(__builtin_cpu_supports("avx512vl"), "AVX-512VL");
  }
  return out;
}

}  // namespace r48test
