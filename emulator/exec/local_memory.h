// The __local memory of running work-groups, apart from the C heap: a
// kernel that writes past its __local memory (nothing checks it outside the
// checking mode) must not corrupt the process's own memory.
#pragma once

#include <cstddef>
#include <vector>

namespace emu::exec {

// Bytes a block holds: the device's local memory size.
std::size_t local_block_size();

// Blocks of __local memory, one per worker of a launch. Each block lies in
// a mapping of its own, with guard space before and after it (64 KiB each,
// and what the launch leaves unused of the block) and an inaccessible page
// at either end: a modest overrun stays within the group's own local memory,
// a larger one traps at the page, and neither reaches the heap. Blocks go
// back to a free list when the launch ends; their contents are whatever the
// last group left, as OpenCL allows.
class LocalBlocks {
 public:
  LocalBlocks() = default;
  LocalBlocks(const LocalBlocks&) = delete;
  LocalBlocks& operator=(const LocalBlocks&) = delete;
  ~LocalBlocks();
  // `count` blocks; false when the host has no memory left for them.
  bool take(unsigned count);
  char* operator[](std::size_t i) const { return blocks_[i]; }
  bool empty() const { return blocks_.empty(); }

 private:
  std::vector<char*> blocks_;
};

}  // namespace emu::exec
