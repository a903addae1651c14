// Work-groups of kernels that call barrier(): one lightweight context (a
// stack and saved registers) per work-item, switched at each barrier.
#pragma once

#include "exec/image.h"

#include <cstdint>
#include <string>

namespace emu::wg {

// Runs one work-item of a kernel; ctx->local_id says which.
using ItemFunction = void (*)(const exec::WorkContext* ctx, void* const* args);

// The largest work-group the fiber runner takes.
constexpr std::size_t kMaxItems = 1024;

// The stack below a kernel's own frames that the runtime, the C library's
// functions and the stagger of the contexts' stacks take.
constexpr std::size_t kStackReserve = 256u << 10;
// A kernel whose work-items need more stack than this runs its groups on a
// stack of its own (run_on_stack), not on the pool's and queues' threads.
constexpr std::size_t kThreadStackShare = 256u << 10;

// The stack one work-item's code of `private_size` bytes needs, in KiB.
inline std::uint64_t stack_kib(std::uint64_t private_size) { return (kStackReserve + private_size + 1023) / 1024; }

// Runs fn(data) on a stack of the calling thread's own of at least `bytes`
// (reserved once and grown as needed, a guard page below). False, without
// running it, when the host has no memory for it.
bool run_on_stack(std::size_t bytes, void (*fn)(void*), void* data);

// Whether a group this thread ran since the last call could not run (no
// memory for its work-items' stacks); the reason, if so, in `why`.
bool take_group_failure(std::string& why);

}  // namespace emu::wg

extern "C" {
// Called by the work-group function of a barrier kernel: runs every work-item
// of the group `ctx->group_id`, each up to its next barrier in turn.
void emu_run_items(const emu::exec::WorkContext* ctx, void* const* args, emu::wg::ItemFunction item);
// barrier(): the calling work-item waits until every work-item of its group
// has reached a barrier. `site` tells the barrier calls of a kernel apart.
void emu_barrier(std::uint32_t site, const emu::exec::WorkContext* ctx);
}
