// Monte Carlo estimate of pi, shared by the baseline main and the per-set
// units. Only set-neutral types cross between them.
#pragma once

#include <cstdint>

#include <vekra.hpp>

// Point p of the estimate is (v[2p], v[2p+1]), two values of one mcg31m1
// stream from seed. count_inside<S> counts the points p = thread,
// thread + threads, thread + 2 threads, ... below points that fall inside the
// quarter circle. Defined in pi_set.cpp for each set.
template <vekra::set_id S>
uint64_t count_inside(uint32_t seed, uint64_t points, int thread, int threads);
