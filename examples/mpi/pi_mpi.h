// Monte Carlo estimate of pi across MPI ranks: what the baseline main and the
// per-set units share. Only set-neutral types cross between them.
#pragma once

#include <cstdint>

#include <vekra.hpp>

// How a run deals the points of one stream out to the ranks.
enum class split : int {
  whole,     // one rank takes every point
  blocks,    // rank r takes points r * P/R ... (r + 1) * P/R - 1 (skip-ahead)
  leapfrog,  // rank r takes points r, r + R, r + 2R, ... (leapfrog streams)
};

// One rank's share of a run. Point p is (v[2p], v[2p+1]), two consecutive
// values of the stream of `kind` from `seed`; `points` is the total over all
// `ranks` and a multiple of it (of 1 for split::whole).
struct share {
  vekra::kind kind;
  uint64_t seed;
  uint64_t points;
  int rank;
  int ranks;
  split way;
};

// The number of this rank's points inside the quarter circle. Defined in
// pi_mpi_set.cpp for each set; throws vekra::error.
template <vekra::set_id S>
uint64_t count_hits(const share& s);
