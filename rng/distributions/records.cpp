// The distribution method table of one set: the uniform and the normal
// record, indexed by kind.
#include "normal.h"
#include "uniform.h"

namespace vekra {
namespace VEKRA_NS {
namespace {

struct UniformSlots {
  template <int N>
  static constexpr DistributionSlots<N> at() {
    return {uniform_int_kernel<N>, uniform_float_kernel<N>, uniform_double_kernel<N>};
  }
};

// No int kernels: int requests fail with -14.
struct NormalSlots {
  template <int N>
  static constexpr DistributionSlots<N> at() {
    return {unsupported_int<N>, normal_float_kernel<N>, normal_double_kernel<N>};
  }
};

}  // namespace

const DistributionRecord kDistributionTable[2] = {
    {kUniform, free_distribution, by_width<DistributionSlots, UniformSlots>()},
    {kNormal, free_distribution, by_width<DistributionSlots, NormalSlots>()},
};

}  // namespace VEKRA_NS
}  // namespace vekra
