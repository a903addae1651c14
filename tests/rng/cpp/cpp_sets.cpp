// The list of the per-set views (baseline code).
#include "cpp_api.h"

namespace vekra_cpp_test {

extern const CppApi kCppApi_sse2, kCppApi_lumoavx2, kCppApi_lumoavx512;

const std::vector<const CppApi*>& cpp_sets() {
  static const std::vector<const CppApi*> sets = {&kCppApi_sse2, &kCppApi_lumoavx2, &kCppApi_lumoavx512};
  return sets;
}

}  // namespace vekra_cpp_test
