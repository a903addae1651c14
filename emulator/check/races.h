// Checking mode: races on global memory within a launch.
//
// A buffer argument the kernel may write (not created CL_MEM_READ_ONLY, not
// const or __constant) gets a shadow of 32 bytes per word for the launch, in
// a mapping of its own whose pages cost only when touched. A word is the
// size of the scalar component of the argument's element type, at most 4
// bytes (race_shift_of), so that work-items writing neighbouring chars or
// shorts own words of their own. A
// work-item is named by its launch-wide id, group after group (group index
// × work-items of a group + linear local id), plus one (0: none).
//
// Within a group the work-items run in order between barriers, so each
// access compares itself with the word's last writer and last reader: one
// of the same group and pass, another work-item, with a write on either
// side, is a race with no barrier between, reported at once; the bytes of
// the word each touched must meet, so that accesses narrower than a word
// (through a cast pointer) are told apart within a group. Another group
// touching the word may have replaced them, but then the word is a race
// between groups too: its reports within a group are dropped when the
// launch ends, so that what remains does not depend on timing.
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
#include <string>

namespace emu::check {

struct RaceWord {
  std::atomic<std::uint32_t> writer_low;    // ~id of the least writer (0: none)
  std::atomic<std::uint32_t> writer_high;   // id of the greatest writer
  std::atomic<std::uint32_t> toucher_low;   // the same for every access
  std::atomic<std::uint32_t> toucher_high;
  // The last write and read: (group index + 1) << 32 | (pass & 0xfff) << 20
  // | bytes of the word touched (a bit each) << 16 | linear local id + 1.
  std::atomic<std::uint64_t> last_write;
  std::atomic<std::uint64_t> last_read;
};
static_assert(sizeof(RaceWord) == 32, "two words a cache line");

// log2 of the bytes of a race word for a buffer argument of OpenCL type
// `type_name` ("uchar4*", "const short*", "float*"): 0 for char, uchar and
// bool, 1 for short, ushort and half, 2 for any other (wider scalars, and
// structs and typedefs, whose words stay as small as a shadow can afford).
unsigned race_shift_of(const std::string& type_name);

// The shadow of one buffer: zero pages, one RaceWord per 1 << shift bytes.
class RaceShadow {
 public:
  RaceShadow(std::uint64_t bytes, unsigned shift);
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
