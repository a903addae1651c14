// Checking mode (ORVEL_EMU_CHECK=1): the runtime side of the checks that
// codegen/instrument_checks.cpp compiles into kernels. Every global,
// constant and local access is checked against the buffer, __constant data
// or local allocation it derives from; a bad access is reported and redirected to scratch memory,
// so nothing outside the buffers is touched. Reads of __local bytes that no
// work-item of the group wrote, reads and writes of __local bytes another
// work-item wrote with no barrier between (races), barriers that not every
// work-item reaches and integer divisions by zero are reported too.
//
// Each check of the kernel code has a site (Site): where it is in the source
// and what the source does there. A launch collects one report per (site,
// kind): that of the lowest group that hit it, so the reports are the same
// whatever the thread count; they come ordered by group, then source order, up to
// kMaxReports, and then the launch fails.
#pragma once

#include "check/races.h"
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
  std::uint32_t deny = 0;              // the accesses (1 read, 2 write) the region refuses
};

// A check's place in the kernel's source and what the source does there.
// codegen/sites.h emits one per instrumented access, division and barrier as
// a constant of the checked module; checked code passes its address with
// every call to the runtime (barriers through Launch::barrier_sites).
struct Site {
  const char* file = nullptr;       // "program.cl", ...; null without debug locations
  const char* function = nullptr;   // the source function the check is in
  const char* line_text = nullptr;  // the source line, null when unknown
  std::uint32_t line = 0;           // from 1; 0 without debug locations
  std::uint32_t column = 0;         // from 1; 0 unknown
  std::uint32_t index = 0;          // place in its module: the order of a group's reports
  std::uint32_t size = 0;           // bytes the source access covers; 0 when not an access
  std::uint32_t flags = 0;          // kRead | kWrite of the source access
  std::uint32_t what = 0;           // SiteKind
};
// The codegen emits Site with this layout.
static_assert(sizeof(Site) == 48, "Site layout is shared with codegen/sites.cpp");

constexpr std::uint32_t kRead = 1, kWrite = 2;  // Site::flags and the flags of emu_check_access

// What a site checks.
enum SiteKind : std::uint32_t { site_access = 0, site_range, site_division, site_barrier, site_image };

// What a report says; a launch reports each (site, kind) once.
enum class Kind : std::uint32_t {
  outside,      // an access outside the memory it derives from
  unwritten,    // a read of __local bytes no work-item wrote
  local_race,   // __local bytes another work-item wrote with no barrier between
  divergence,   // a barrier not every work-item reaches
  division,     // an integer division by zero
  image,        // image coordinates outside the image
  cannot_run,   // the group could not run (no memory for its work-items)
  denied,       // a write of read-only or __constant memory, a read of write-only memory
  private_unwritten,  // a read of private bytes the work-item has not written
  misaligned,   // a vector access not aligned to its size
  global_race,  // global bytes two work-items touch unordered, one writing
};

// At most this many reports per launch; the rest are counted in a closing
// line "... and N more errors".
constexpr std::size_t kMaxReports = 16;

// One report: `text` is the whole message, location and caret lines included.
struct Report {
  const Site* site = nullptr;  // null: no site (a group that cannot run)
  Kind kind = Kind::outside;
  std::size_t group = 0;  // linear index of the group that made it
  std::string text;
  const void* race_word = nullptr;  // a race within the group: the word's RaceWord
};

// Memory an access may belong to.
struct Region {
  std::string what;  // "buffer argument 'in'", "local variable 'tile'", ...
  const char* start = nullptr;
  std::uint64_t size = 0;
  bool local = false;
  std::uint64_t local_offset = 0;  // in the group's local memory
  std::uint32_t deny = 0;          // 1 reads, 2 writes refused
  std::string denied;              // why: "which was created CL_MEM_READ_ONLY"
  RaceWord* race = nullptr;        // a buffer the kernel may write: its race shadow
  unsigned race_shift = 2;         // log2 of the bytes one of its RaceWords stands for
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
  // The group's reports, one per (site, kind). After a divergent barrier
  // (or when it cannot run) the group is stopped: it reports nothing more
  // and, run as contexts, ends.
  std::vector<Report> reports;
  bool stopped = false;
  // The bytes of the latest source vector access that failed its check, and
  // its work-item: the accesses it is made of are not reported again.
  const char* failed_vector = nullptr;
  std::uint64_t failed_vector_size = 0;
  std::uint64_t failed_vector_item[3] = {};
  const Region* find(const char* p) const;
  // Whether a report of (site, kind) would be new for the group: checks ask
  // before they format one.
  bool wants(const Site* site, Kind kind) const;
  // Adds "error: kernel 'k' <who(ctx)> <what>", with the site's location
  // and source line, unless the group has it already or is stopped.
  void fail(const exec::WorkContext* ctx, const Site* site, Kind kind, const std::string& what);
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
  // The launch's reports, ordered by group, then line and column, then site.
  std::vector<Report> reports() const;
  // Their text, one after another, at most kMaxReports and a line
  // "... and N more errors"; empty if none.
  std::string error() const;
  const std::string& kernel() const { return kernel_; }
  // After the last group of a launch with geometry `base`: the races
  // between work-groups.
  void finish(const exec::WorkContext& base);
  // The race shadows of the buffers, owned by the launch.
  std::vector<std::unique_ptr<RaceShadow>> race_shadows;
  // "image argument 'src'" for each image argument, by index.
  std::vector<std::string> image_names;
  // The sites of the module's barriers, by the number emu_barrier gets (from
  // 1); null when the code has none.
  const Site* const* barrier_sites = nullptr;
  std::uint32_t barrier_count = 0;
  const Site* barrier_site(std::uint32_t number) const {
    return barrier_sites && number >= 1 && number <= barrier_count ? barrier_sites[number] : nullptr;
  }

 private:
  std::string kernel_;
  std::vector<Region> shared_;
  std::vector<Region> local_;
  std::uint64_t local_size_;
  std::vector<Group> groups_;
  mutable std::mutex lock_;
  std::vector<Report> reports_;  // of the lowest group per (site, kind)
};

// The memory of a kernel argument at a launch: a buffer's data and size, or
// a __local argument's size and offset in the group's local memory.
struct ArgMemory {
  const char* data = nullptr;
  std::uint64_t size = 0;
  std::uint64_t local_offset = 0;
  std::uint64_t flags = 0;  // the buffer's cl_mem_flags
};

// The checks of a launch of `info` with these arguments.
std::unique_ptr<Launch> make_launch(const exec::Image& image, const exec::KernelInfo& info,
                                    const std::vector<ArgMemory>& args, std::uint64_t local_size, unsigned workers,
                                    const std::vector<bool>& race_free = {});

// races.cpp: the race shadow's part of the check of an access of a buffer
// with one (not an atomic).
void race_access(Group* g, const exec::WorkContext* ctx, const Region* r, std::int64_t offset, std::uint64_t size,
                 std::uint32_t flags, const Site* site);

// "work-item (x,y,z) of group (a,b,c) [global (i,j,k)]": local ids, then
// the global id.
std::string who(const exec::WorkContext* ctx);
// "work-item (x,y,z)", the local id alone.
std::string item(const exec::WorkContext* ctx);

// For the fiber runner: the group cannot run (`text` says why).
void note_failure(const exec::WorkContext* ctx, const std::string& text);
// The group passes a barrier.
void next_pass(const exec::WorkContext* ctx);
// The group reports nothing more and should end (a divergent barrier).
bool group_stopped(const exec::WorkContext* ctx);
// `waiting` waits at barrier number `barrier` (emu_barrier's) that `other`
// does not reach: it has ended, or (other_barrier) it waits at another
// barrier. Stops the group.
void report_divergence(const exec::WorkContext* waiting, std::uint32_t barrier, const exec::WorkContext* other,
                       bool other_barrier);

}  // namespace emu::check

// Called by checked kernel code; the context is the kernel's hidden last
// parameter. flags: kRead, kWrite (both for an atomic); `site` is the
// check's check::Site. The kernel code checks an access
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
                       const emu::check::Site* site, const emu::exec::WorkContext* ctx);
// The same for memcpy/memset: returns size, or 0 when the access is bad.
std::uint64_t emu_check_range(const char* base, char* p, std::uint64_t size, std::uint32_t flags,
                              const emu::check::Site* site, const emu::exec::WorkContext* ctx);
// Called only for a zero divisor.
// The check of a source vector access of `size` bytes aligned to `align`
// that failed inline: reports it (outside, refused or misaligned).
void emu_check_vector(const char* base, const char* p, std::uint64_t size, std::uint64_t align, std::uint32_t flags,
                      const emu::check::Site* site, const emu::exec::WorkContext* ctx);
void emu_check_div(const emu::check::Site* site, const emu::exec::WorkContext* ctx);
// A private access outside its alloca of `alloca_size` bytes (gives
// scratch memory), or a read of private bytes none of which the work-item
// wrote (gives p). `what` describes the alloca ("private array 'acc'").
char* emu_check_private(const char* base, char* p, std::uint64_t size, std::uint32_t flags,
                        std::uint64_t alloca_size, const char* what, const emu::check::Site* site,
                        const emu::exec::WorkContext* ctx);
// A new pass of the work-item loops between barriers.
void emu_check_pass(const emu::exec::WorkContext* ctx);
// A write (write = 1) or an unsampled read of the image with descriptor
// `image` (builtins/image_desc.h) at coordinates outside it.
void emu_check_image(const void* image, std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t write,
                     const emu::exec::WorkContext* ctx);
}
