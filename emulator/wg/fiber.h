// Work-groups of kernels that call barrier(): one lightweight context (a
// stack and saved registers) per work-item, switched at each barrier.
#pragma once

#include "exec/image.h"

#include <cstdint>

namespace emu::wg {

// Runs one work-item of a kernel; ctx->local_id says which.
using ItemFunction = void (*)(const exec::WorkContext* ctx, void* const* args);

// The largest work-group the fiber runner takes.
constexpr std::size_t kMaxItems = 1024;

}  // namespace emu::wg

extern "C" {
// Called by the work-group function of a barrier kernel: runs every work-item
// of the group `ctx->group_id`, each up to its next barrier in turn.
void emu_run_items(const emu::exec::WorkContext* ctx, void* const* args, emu::wg::ItemFunction item);
// barrier(): the calling work-item waits until every work-item of its group
// has reached a barrier. `site` tells the barrier calls of a kernel apart.
void emu_barrier(std::uint32_t site, const emu::exec::WorkContext* ctx);
}
