// Run-time helpers of the work-item loops between barriers
// (codegen/regions.cpp), called by the generated work-group functions.
#pragma once

#include "exec/launch.h"

#include <cstdint>

extern "C" {
// Per-thread memory of the work-item frames and states, at least `bytes`,
// reused by the groups the thread runs; null when the host has none.
char* emu_step_frames(std::uint64_t bytes);
// A pass ended with work-item `other` at another barrier than work-item 0,
// or ended while it waits (or the reverse): the checking mode's report.
// `states` holds each work-item's state word.
// barrier_numbers: the emu_barrier number of each state (0 for the end).
void emu_step_divergence(const emu::exec::WorkContext* ctx, const char* states, std::uint64_t other,
                         const char* barrier_numbers);
}
