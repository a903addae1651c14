// The twelve float and double kernels of the normal record (normal.cpp):
// W values mu + sigma * z from the engine's next W raw outputs, with the
// engine, the distribution and the frame of distribution.h. The int entries
// of the normal record are the -14 stubs (records.cpp).
#pragma once

#include "distribution.h"

namespace vekra {
namespace VEKRA_NS {

#define VEKRA_NORMAL_KERNELS_(N)                                         \
  Result<float, N> normal_float##N(Engine* e, const Distribution* d);   \
  Result<double, N> normal_double##N(Engine* e, const Distribution* d);
VEKRA_FOR_EACH_WIDTH(VEKRA_NORMAL_KERNELS_)
#undef VEKRA_NORMAL_KERNELS_

}  // namespace VEKRA_NS
}  // namespace vekra
