// The host threads that run work-groups: one per core by default, or
// ORVEL_EMU_THREADS of them. The thread that submits a job works on it too.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace emu::exec {

// Polls `ready` for up to `spin`; whether it became true. Threads that hand
// each other short pieces of work poll a little before they sleep: waking a
// sleeping thread costs tens of microseconds on some machines.
template <typename Ready>
bool spin_until(Ready ready, std::chrono::microseconds spin) {
  const auto until = std::chrono::steady_clock::now() + spin;
  for (unsigned i = 1;; ++i) {
    if (ready()) return true;
    __builtin_ia32_pause();
    if (i % 64 == 0 && std::chrono::steady_clock::now() > until) return false;
  }
}

// Calls fn(i, worker) for every i in [0, count), spread over the pool;
// `worker` is below workers() and tells the threads apart. Returns when all
// calls are done. Jobs from several threads run one after the other.
void parallel_for(std::size_t count, const std::function<void(std::size_t, unsigned)>& fn);

// The number of threads, the submitting one included (CL_DEVICE_MAX_COMPUTE_UNITS).
unsigned workers();

}  // namespace emu::exec
