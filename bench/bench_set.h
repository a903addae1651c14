// Pieces shared by the per-set halves of the benchmarks (compiled once per
// set). Names come from frame/set.h: VEKRA_NS is the set, VEKRA_FN(op) the
// exported vekra_<set>_<op>, and VEKRA_CAT(bench_<what>_, VEKRA_NS) names a
// set-neutral entry point that the baseline half declares for every set.
// Everything here lives in the set's namespace, like the library's own code.
#pragma once

#include "frame/set.h"

namespace vekra {
namespace VEKRA_NS {
namespace bench {

// Makes the compiler believe p's memory is read, so results are kept.
inline void escape(const void* p) { asm volatile("" : : "r"(p) : "memory"); }

}  // namespace bench
}  // namespace VEKRA_NS
}  // namespace vekra
