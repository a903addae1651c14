// The work-item frames of the loops between barriers and the report of
// work-items that disagree on barriers; see frames.h.
#include "exec/frames.h"

#include "check/check.h"

#include <cstdio>
#include <cstdlib>

// Per-thread memory of the work-item frames and states, reused by the groups
// the thread runs.
extern "C" char* emu_step_frames(std::uint64_t bytes) {
  struct Buffer {
    char* data = nullptr;
    std::uint64_t size = 0;
    ~Buffer() { std::free(data); }
  };
  thread_local Buffer b;
  if (bytes > b.size) {
    std::free(b.data);
    b.size = (bytes + 4095) / 4096 * 4096;
    b.data = static_cast<char*>(std::aligned_alloc(64, b.size));
    if (!b.data) {
      // The group cannot run; say so rather than end the process.
      b.size = 0;
      std::fprintf(stderr, "error: the host has no memory left for the work-items' frames\n");
    }
  }
  return b.data;
}

// A pass ended with work-item `other` at another barrier than work-item 0,
// or ended while it waits (or the reverse).
extern "C" void emu_step_divergence(const emu::exec::WorkContext* ctx, const char* states, std::uint64_t other,
                                    const char* barrier_numbers) {
  if (!ctx->check || emu::check::group_stopped(ctx)) return;
  const auto* s = reinterpret_cast<const std::uint32_t*>(states);
  const std::uint64_t l0 = ctx->local_size[0], l1 = ctx->local_size[1];
  auto item = [&](std::uint64_t i) {
    emu::exec::WorkContext c = *ctx;
    c.local_id[0] = i % l0;
    c.local_id[1] = i / l0 % l1;
    c.local_id[2] = i / (l0 * l1);
    return c;
  };
  constexpr std::uint32_t done = 0xffffffffu;
  const auto* numbers = reinterpret_cast<const std::uint32_t*>(barrier_numbers);
  auto number = [&](std::uint32_t state) { return state == done ? 0 : numbers[state]; };
  const emu::exec::WorkContext zero = item(0), them = item(other);
  if (s[0] == done)
    emu::check::report_divergence(&them, number(s[other]), &zero, false);
  else
    emu::check::report_divergence(&zero, number(s[0]), &them, s[other] != done);
}
