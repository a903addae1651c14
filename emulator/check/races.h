// Checking mode: races on global memory within a launch.
//
// A buffer argument the kernel may write (not created CL_MEM_READ_ONLY, not
// const or __constant) gets a shadow of 16 bytes per 4-byte word for the
// launch, in a mapping of its own whose pages cost only when touched. A
// work-item is named by its launch-wide id, group after group (group index
// × work-items of a group + linear local id), plus one (0: none).
//
// Within a group the work-items run in order between barriers, so each
// access compares itself with the word's last writer and last reader in
// the group's pass (kept by the group, away from other groups' accesses):
// another work-item, with a write on either side, is a race with no barrier
// between, reported at once.
// Between groups nothing orders anything, and the groups' threads race for
// the shadow too: each word keeps the least and greatest ids of its writers
// and of all that touched it (atomic minimum and maximum, whose results do
// not depend on the order), and when the launch ends every word whose
// writers belong to two groups, or whose writer's group is not that of
// another work-item that touched it, is a race between those two. So the
// reports are the same whatever the thread count. Atomics take no part.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace emu::check {

struct RaceWord {
  std::atomic<std::uint32_t> writer_low;    // ~id of the least writer (0: none)
  std::atomic<std::uint32_t> writer_high;   // id of the greatest writer
  std::atomic<std::uint32_t> toucher_low;   // the same for every access
  std::atomic<std::uint32_t> toucher_high;
};
static_assert(sizeof(RaceWord) == 16, "RaceWord is shared with nothing but its buffer's shadow");

// A group's last writer and reader of a word in its pass (linear local id +
// 1, 0 none).
struct RaceItems {
  std::uint32_t writer = 0;
  std::uint32_t reader = 0;
};

// The shadow of one buffer: zero pages, one RaceWord per 4 bytes.
class RaceShadow {
 public:
  explicit RaceShadow(std::uint64_t bytes);
  ~RaceShadow();
  RaceShadow(const RaceShadow&) = delete;
  RaceShadow& operator=(const RaceShadow&) = delete;
  RaceWord* words() const { return words_; }  // null when the host has no memory for it
  std::uint64_t count() const { return count_; }

 private:
  RaceWord* words_ = nullptr;
  std::uint64_t count_ = 0;
  std::size_t mapped_ = 0;
};

}  // namespace emu::check
