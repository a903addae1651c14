// Per-set half of the normal benchmarks: the constructor of a standard normal
// distribution (the generate batches are bench_dist_batch_<set> of
// dist_loops.cpp). Compiled once per set.
#include "frame/set.h"

extern "C" void* VEKRA_CAT(bench_new_normal_, VEKRA_NS)(int type) {
  if (type == 1) return VEKRA_FN(new_normal_distribution_float)(0.0f, 1.0f);
  return VEKRA_FN(new_normal_distribution_double)(0.0, 1.0);
}
