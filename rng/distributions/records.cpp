// The distribution method table of one set: the uniform and the normal
// record, indexed by kind.
#include "normal.h"
#include "uniform.h"

namespace vekra {
namespace VEKRA_NS {

const DistributionRecord kDistributionTable[2] = {
    {kUniform, free_distribution, VEKRA_DIST_WIDTHS(uniform_int_kernel), VEKRA_DIST_WIDTHS(uniform_float_kernel),
     VEKRA_DIST_WIDTHS(uniform_double_kernel)},
    {kNormal, free_distribution, VEKRA_DIST_WIDTHS(unsupported_int),  //
     normal_float1, normal_float2, normal_float4, normal_float8, normal_float16, normal_float32,  //
     normal_double1, normal_double2, normal_double4, normal_double8, normal_double16, normal_double32},
};

}  // namespace VEKRA_NS
}  // namespace vekra
