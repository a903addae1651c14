// Checking mode (ORVEL_EMU_CHECK=1): the runtime side of the checks that
// codegen/instrument_checks.cpp compiles into kernels. Every global,
// constant and local access is checked against the buffer, __constant data
// or local allocation it derives from; a bad access is reported and redirected to scratch memory,
// so nothing outside the buffers is touched. Reads of __local bytes that no
// work-item of the group wrote, reads and writes of __local bytes another
// work-item wrote with no barrier between (races), barriers that not every
// work-item reaches and integer divisions by zero are reported too. A launch reports its first
// error (that of the lowest group, so the report is the same whatever the
// thread count) and then fails.
#pragma once

#include "exec/image.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace emu::check {

// ORVEL_EMU_CHECK on in the environment (settings.h).
bool enabled();

// What checked kernel code reads of a region for its inline checks (the
// layout codegen/instrument_checks.cpp emits loads of). None of it changes
// while a group runs.
struct Bounds {
  const char* start = nullptr;
  std::uint64_t size = 0;
  void* shadow = nullptr;              // local memory: the Group::Write of its first byte
  const std::uint32_t* pass = nullptr; // local memory: the group's pass
};

// Memory an access may belong to.
struct Region {
  std::string what;  // "buffer argument 'in'", "local variable 'tile'", ...
  const char* start = nullptr;
  std::uint64_t size = 0;
  bool local = false;
  std::uint64_t local_offset = 0;  // in the group's local memory
  Bounds bounds;                   // set when a group starts
};

class Launch;

// The checks of one running work-group.
struct Group {
  Launch* launch = nullptr;
  std::size_t index = 0;
  std::vector<Region> regions;  // sorted by start
  const char* local = nullptr;
  // Per byte of local memory: the pass (1 the first, 0 never written) and
  // the work-item (linear local id, kAtomic for an atomic) of its last write.
  struct Write {
    std::uint32_t pass;
    std::uint32_t item;
  };
  static constexpr std::uint32_t kAtomic = 0xffffffffu;
  std::vector<Write> written;
  std::uint32_t pass = 1;  // the code between two barriers the group runs
  const Region* recent[4] = {};  // of the latest accesses
  unsigned next_recent = 0;
  bool failed = false;
  std::string error;
  const Region* find(const char* p) const;
  void fail(const exec::WorkContext* ctx, const std::string& what);
};

class Launch {
 public:
  // `shared`: buffers and constants; `local`: the local variables and
  // arguments, placed per group at their local_offset.
  Launch(std::string kernel, std::vector<Region> shared, std::vector<Region> local, std::uint64_t local_size,
         unsigned workers);
  // Starts group `index` on `worker` with local memory `local`.
  Group* begin(unsigned worker, std::size_t index, const char* local);
  void end(Group* g);
  // A group before `index` has failed already: the rest need not run.
  bool skip(std::size_t index) const { return index > failed_index_.load(std::memory_order_relaxed); }
  // The report of the first failing group, empty if none failed.
  std::string error() const;
  const std::string& kernel() const { return kernel_; }
  // "image argument 'src'" for each image argument, by index.
  std::vector<std::string> image_names;

 private:
  std::string kernel_;
  std::vector<Region> shared_;
  std::vector<Region> local_;
  std::uint64_t local_size_;
  std::vector<Group> groups_;
  mutable std::mutex lock_;
  std::atomic<std::size_t> failed_index_{SIZE_MAX};
  std::string error_;
};

// The memory of a kernel argument at a launch: a buffer's data and size, or
// a __local argument's size and offset in the group's local memory.
struct ArgMemory {
  const char* data = nullptr;
  std::uint64_t size = 0;
  std::uint64_t local_offset = 0;
};

// The checks of a launch of `info` with these arguments.
std::unique_ptr<Launch> make_launch(const exec::Image& image, const exec::KernelInfo& info,
                                    const std::vector<ArgMemory>& args, std::uint64_t local_size, unsigned workers);

// "work-item (x,y,z) of group (a,b,c)", local ids.
std::string who(const exec::WorkContext* ctx);

// For the fiber runner.
void note_failure(const exec::WorkContext* ctx, const std::string& text);
// The group passes a barrier.
void next_pass(const exec::WorkContext* ctx);
bool group_failed(const exec::WorkContext* ctx);
// `waiting` waits at a barrier that `other` does not reach: it has ended, or
// (other_barrier) it waits at another barrier.
void report_divergence(const exec::WorkContext* waiting, const exec::WorkContext* other, bool other_barrier);

}  // namespace emu::check

// Called by checked kernel code; the context is the kernel's hidden last
// parameter. flags: 1 read, 2 write. The kernel code checks an access
// against the Bounds of emu_check_region itself and calls emu_check_access
// only when that fails (or always for an access of more than 16 bytes of
// local memory).
extern "C" {
// The bounds of the region `base` belongs to for the running group `group`
// (a check::Group, or null when there is none: everything passes); bounds
// of size 0 when it belongs to none. A pure function while a group runs.
const emu::check::Bounds* emu_check_region(const char* base, const void* group);
// [offset, offset+size) lies in [0, length): the bounds check of the kernel
// code, which the optimiser makes inline compares (the function is there
// for code it never saw).
bool emu_check_inside(std::uint64_t offset, std::uint64_t length, std::uint64_t size);
// Returns p when [p, p+size) lies in the region of `base`, else scratch memory.
char* emu_check_access(const char* base, char* p, std::uint64_t size, std::uint32_t flags,
                       const emu::exec::WorkContext* ctx);
// The same for memcpy/memset: returns size, or 0 when the access is bad.
std::uint64_t emu_check_range(const char* base, char* p, std::uint64_t size, std::uint32_t flags,
                              const emu::exec::WorkContext* ctx);
void emu_check_div(std::uint32_t bad, const emu::exec::WorkContext* ctx);
// A new pass of the work-item loops between barriers.
void emu_check_pass(const emu::exec::WorkContext* ctx);
// A write (write = 1) or an unsampled read of the image with descriptor
// `image` (builtins/image_desc.h) at coordinates outside it.
void emu_check_image(const void* image, std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t write,
                     const emu::exec::WorkContext* ctx);
}
