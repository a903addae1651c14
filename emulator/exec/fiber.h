// Work-groups of kernels that call barrier(): one lightweight context (a
// stack and saved registers) per work-item, switched at each barrier.
#pragma once

#include "exec/launch.h"

#include <cstdint>
#include <string>

namespace emu::exec {

// Runs one work-item of a kernel; ctx->local_id says which.
using ItemFunction = void (*)(const WorkContext* ctx, void* const* args);

// The largest work-group the fiber runner takes.
constexpr std::size_t kMaxItems = 1024;

// The stack below a kernel's own frames that the runtime, the C library's
// functions and the stagger of the contexts' stacks take.
constexpr std::size_t kStackReserve = 256u << 10;
// A kernel whose work-items need more stack than this runs its groups on a
// stack of its own (run_group), not on the pool's and queues' threads.
constexpr std::size_t kThreadStackShare = 256u << 10;

// The stack a work-item with `private_size` bytes of private memory needs.
inline std::uint64_t item_stack(std::uint64_t private_size) { return kStackReserve + private_size; }

// Runs one work-group of `kernel`: on the calling thread's stack, or, when
// its work-items need more than a thread can spare, on a stack of the
// thread's own (reserved once and grown as needed, a guard page below);
// sets ctx->stack_kib for the work-item contexts. False, with the reason in
// `why`, when the host had no memory for the stacks.
bool run_group(const KernelInfo& kernel, WorkContext* ctx, void* const* args, std::string& why);

}  // namespace emu::exec

extern "C" {
// Called by the work-group function of a barrier kernel: runs every work-item
// of the group `ctx->group_id`, each up to its next barrier in turn.
void emu_run_items(const emu::exec::WorkContext* ctx, void* const* args, emu::exec::ItemFunction item);
// barrier(): the calling work-item waits until every work-item of its group
// has reached a barrier. `site` tells the barrier calls of a kernel apart.
void emu_barrier(std::uint32_t site, const emu::exec::WorkContext* ctx);
}
