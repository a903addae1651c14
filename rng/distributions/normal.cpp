// Normal float and double kernels. Until the quantile kernels are in place
// they answer -14 with zero results, and the engine does not advance.
#include "normal.h"

namespace vekra {
namespace VEKRA_NS {

#define VEKRA_NORMAL_STUB_(N)                                                                          \
  Result<float, N> normal_float##N(Engine* e, const Distribution* d) { return unsupported_float<N>(e, d); } \
  Result<double, N> normal_double##N(Engine* e, const Distribution* d) { return unsupported_double<N>(e, d); }
VEKRA_FOR_EACH_WIDTH(VEKRA_NORMAL_STUB_)
#undef VEKRA_NORMAL_STUB_

}  // namespace VEKRA_NS
}  // namespace vekra
