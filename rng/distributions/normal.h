// The float and double kernels of the normal record (normal.cpp): W values
// mu + sigma * z from the engine's next W raw outputs, with the engine, the
// distribution and the frame of distribution.h. The normal record has no int
// kernels (records.cpp).
#pragma once

#include "distribution.h"

namespace vekra {
namespace VEKRA_NS {

template <int N>
Result<float, N> normal_float_kernel(Engine* e, const Distribution* d);
template <int N>
Result<double, N> normal_double_kernel(Engine* e, const Distribution* d);

}  // namespace VEKRA_NS
}  // namespace vekra
