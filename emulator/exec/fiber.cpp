// One context per work-item, switched at barriers.
//
// Each host thread keeps a pool of stacks (reserved with mmap, pages
// committed as they are touched, a guard page below each), as large as the
// kernels' private memory asks (KernelInfo::private_size). A group runs its
// work-items in turn, each up to its next barrier(); when every work-item
// waits at a barrier, all of them go on. The switch saves only what the
// x86-64 System V ABI asks a callee to keep: rbx, rbp, r12-r15, the stack
// pointer, MXCSR and the x87 control word.
#include "exec/fiber.h"

#include "check/check.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define EMU_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define EMU_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define EMU_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define EMU_TSAN 1
#endif
#endif

#ifdef EMU_ASAN
#include <sanitizer/common_interface_defs.h>
// Frames on a work-item's stack that never return (a work-item that ended
// or was dropped) must leave no poisoned redzones behind for the next
// work-item that gets the stack.
#define EMU_KEEPS_NO_REDZONES __attribute__((no_sanitize_address))
#else
#define EMU_KEEPS_NO_REDZONES
#endif
#ifdef EMU_TSAN
#include <sanitizer/tsan_interface.h>
#endif

extern "C" {
// Saves the caller's registers and stack pointer in *save, then resumes the
// context whose stack pointer is `to`.
void emu_fiber_switch(void** save, void* to);
// First code of a new context: calls r13(r12).
void emu_fiber_entry();
}

asm(R"(
  .text
  .globl emu_fiber_switch
  .hidden emu_fiber_switch
  .type emu_fiber_switch,@function
emu_fiber_switch:
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  subq $8, %rsp
  stmxcsr (%rsp)
  fnstcw 4(%rsp)
  movq %rsp, (%rdi)
  movq %rsi, %rsp
  ldmxcsr (%rsp)
  fldcw 4(%rsp)
  addq $8, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  ret
  .size emu_fiber_switch, .-emu_fiber_switch

  .globl emu_fiber_entry
  .hidden emu_fiber_entry
  .type emu_fiber_entry,@function
emu_fiber_entry:
  movq %r12, %rdi
  callq *%r13
  ud2
  .size emu_fiber_entry, .-emu_fiber_entry
  .section .note.GNU-stack,"",@progbits
  .text
)");

namespace emu::exec {
namespace {

enum class State : unsigned char { ready, waiting, done };

struct Runner;

struct Fiber {
  void* sp = nullptr;
  char* stack = nullptr;  // lowest usable byte (above the guard page)
  State state = State::ready;
  std::uint32_t site = 0;
  Runner* runner = nullptr;
  exec::WorkContext* ctx = nullptr;  // at the top of the stack
#ifdef EMU_TSAN
  void* tsan = nullptr;
#endif
};

struct Runner {
  std::vector<Fiber> fibers;
  std::size_t stack_size = kStackReserve;  // of every fiber's stack; only touched pages cost memory
  void* home = nullptr;  // the thread's own context while a work-item runs
  std::size_t current = 0;
  std::size_t count = 0;  // work-items of the running group
  bool checking = false;
  ItemFunction item = nullptr;
  void* const* args = nullptr;
#ifdef EMU_ASAN
  const void* home_bottom = nullptr;
  std::size_t home_size = 0;
#endif
#ifdef EMU_TSAN
  void* home_tsan = nullptr;
#endif

  Runner() { fibers.reserve(kMaxItems); }
  ~Runner() { release(); }

  void release() {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    for (Fiber& f : fibers) {
      if (f.stack) munmap(f.stack - page, stack_size + page);
#ifdef EMU_TSAN
      if (f.tsan) __tsan_destroy_fiber(f.tsan);
#endif
    }
    fibers.clear();
  }

  // At least n fibers with stacks of at least `size` bytes; false when
  // memory runs out. Smaller stacks are given up for larger ones.
  bool ensure(std::size_t n, std::size_t size) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    size = std::max(kStackReserve, (size + page - 1) / page * page);
    if (size > stack_size) {
      release();
      stack_size = size;
    }
    while (fibers.size() < n) {
      void* p = mmap(nullptr, stack_size + page, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (p == MAP_FAILED) return false;
      mprotect(p, page, PROT_NONE);
      Fiber f;
      f.stack = static_cast<char*>(p) + page;
      f.runner = this;
#ifdef EMU_TSAN
      f.tsan = __tsan_create_fiber(0);
#endif
      fibers.push_back(f);
    }
    return true;
  }
};

thread_local Runner* tl_runner = nullptr;

Runner& runner() {
  thread_local Runner r;
  return r;
}

// The next work-item after `i` that may run, or r.count.
std::size_t next_ready(const Runner& r, std::size_t i) {
  if (r.checking && emu::check::group_stopped(r.fibers[i].ctx)) return r.count;
  for (std::size_t j = i + 1; j < r.count; ++j)
    if (r.fibers[j].state == State::ready) return j;
  return r.count;
}

// Saves the running context in *save and resumes fiber `to`, or the thread's
// own context when `to` is null. `ending`: the context left never resumes.
EMU_KEEPS_NO_REDZONES void switch_to(Runner& r, void** save, Fiber* to, bool ending) {
#ifdef EMU_ASAN
  void* fake = nullptr;
  if (to)
    __sanitizer_start_switch_fiber(ending ? nullptr : &fake, to->stack, r.stack_size);
  else
    __sanitizer_start_switch_fiber(ending ? nullptr : &fake, r.home_bottom, r.home_size);
#endif
#ifdef EMU_TSAN
  __tsan_switch_to_fiber(to ? to->tsan : r.home_tsan, 0);
#endif
  emu_fiber_switch(save, to ? to->sp : r.home);
#ifdef EMU_ASAN
  // Back in the context that saved itself; the home context records the
  // thread's stack once, when the first work-item starts.
  __sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
#endif
  (void)ending;
}

// Leaves work-item `i` (waiting or ended) for the next one, or for home.
EMU_KEEPS_NO_REDZONES void pass_on(Runner& r, std::size_t i, bool ending) {
  const std::size_t j = next_ready(r, i);
  Fiber& f = r.fibers[i];
  if (j < r.count) {
    r.current = j;
    switch_to(r, &f.sp, &r.fibers[j], ending);
  } else {
    switch_to(r, &f.sp, nullptr, ending);
  }
}

[[noreturn]] EMU_KEEPS_NO_REDZONES void fiber_main(Fiber* f) {
  Runner& r = *f->runner;
#ifdef EMU_ASAN
  const void* bottom = nullptr;
  std::size_t size = 0;
  __sanitizer_finish_switch_fiber(nullptr, &bottom, &size);
  if (!r.home_bottom && bottom) {
    r.home_bottom = bottom;
    r.home_size = size;
  }
#endif
  r.item(f->ctx, r.args);
  f->state = State::done;
  pass_on(r, r.current, true);
  std::abort();  // a finished work-item is never resumed
}

// Below `top` (64-byte aligned), the registers the first switch to a new
// context pops, so that it lands in fn(arg); returns its stack pointer.
EMU_KEEPS_NO_REDZONES void* lay_out(char* top, void* fn, void* arg) {
  auto* sp = reinterpret_cast<std::uint64_t*>(top) - 8;  // 16-byte aligned, as the entry's call needs
  std::uint32_t mxcsr = 0;
  std::uint16_t fcw = 0;
  asm volatile("stmxcsr %0" : "=m"(mxcsr));
  asm volatile("fnstcw %0" : "=m"(fcw));
  sp[0] = mxcsr | (std::uint64_t(fcw) << 32);
  sp[1] = 0;                                        // r15
  sp[2] = 0;                                        // r14
  sp[3] = reinterpret_cast<std::uint64_t>(fn);      // r13
  sp[4] = reinterpret_cast<std::uint64_t>(arg);     // r12
  sp[5] = 0;                                        // rbx
  sp[6] = 0;                                        // rbp
  sp[7] = reinterpret_cast<std::uint64_t>(&emu_fiber_entry);
  return sp;
}

// Lays out a fresh stack whose first switch lands in fiber_main(f): the
// work-item's context at the top, below it the registers the switch pops.
// The tops of the stacks are staggered so that the work-items' frames do
// not all fall into the same cache sets.
EMU_KEEPS_NO_REDZONES void start(Fiber& f, std::size_t i, const exec::WorkContext& ctx) {
  char* top = f.stack + f.runner->stack_size - (i % 128) * 448;
  top -= (sizeof(exec::WorkContext) + 63) / 64 * 64;
  f.ctx = new (top) exec::WorkContext(ctx);
  f.sp = lay_out(top, reinterpret_cast<void*>(&fiber_main), &f);
  f.state = State::ready;
  f.site = 0;
}

thread_local std::string tl_failure;

// A group that cannot run: in checking mode its report, else the launch's
// failure, which run_group hands on.
void group_cannot_run(const exec::WorkContext* ctx, const char* why) {
  if (ctx->check)
    emu::check::note_failure(ctx, why);
  else if (tl_failure.empty())
    tl_failure = why;
}

// A stack of the thread's own for run_on_stack.
struct BigStack {
  char* stack = nullptr;  // lowest usable byte
  std::size_t size = 0;
  void* home = nullptr;
  void (*fn)(void*) = nullptr;
  void* data = nullptr;
#ifdef EMU_ASAN
  const void* home_bottom = nullptr;
  std::size_t home_size = 0;
#endif
#ifdef EMU_TSAN
  void* tsan = nullptr;
  void* home_tsan = nullptr;
#endif
  ~BigStack() {
    if (stack) munmap(stack - static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), size + sysconf(_SC_PAGESIZE));
#ifdef EMU_TSAN
    if (tsan) __tsan_destroy_fiber(tsan);
#endif
  }
};

[[noreturn]] EMU_KEEPS_NO_REDZONES void big_main(BigStack* b) {
#ifdef EMU_ASAN
  __sanitizer_finish_switch_fiber(nullptr, &b->home_bottom, &b->home_size);
#endif
  b->fn(b->data);
#ifdef EMU_ASAN
  __sanitizer_start_switch_fiber(nullptr, b->home_bottom, b->home_size);
#endif
#ifdef EMU_TSAN
  __tsan_switch_to_fiber(b->home_tsan, 0);
#endif
  void* ignored = nullptr;
  emu_fiber_switch(&ignored, b->home);
  std::abort();  // the finished run is never resumed
}

// Runs fn(data) on the thread's own stack of at least `bytes`; false,
// without running it, when the host has no memory for it.
EMU_KEEPS_NO_REDZONES bool run_on_stack(std::size_t bytes, void (*fn)(void*), void* data) {
  thread_local BigStack b;
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  if (bytes > SIZE_MAX - 2 * page) return false;
  bytes = (bytes + page - 1) / page * page;
  if (bytes > b.size) {
    void* p = mmap(nullptr, bytes + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return false;
    mprotect(p, page, PROT_NONE);
    if (b.stack) munmap(b.stack - page, b.size + page);
    b.stack = static_cast<char*>(p) + page;
    b.size = bytes;
#ifdef EMU_TSAN
    if (!b.tsan) b.tsan = __tsan_create_fiber(0);
#endif
  }
  b.fn = fn;
  b.data = data;
  void* sp = lay_out(b.stack + b.size, reinterpret_cast<void*>(&big_main), &b);
#ifdef EMU_ASAN
  void* fake = nullptr;
  __sanitizer_start_switch_fiber(&fake, b.stack, b.size);
#endif
#ifdef EMU_TSAN
  b.home_tsan = __tsan_get_current_fiber();
  __tsan_switch_to_fiber(b.tsan, 0);
#endif
  emu_fiber_switch(&b.home, sp);
#ifdef EMU_ASAN
  __sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
#endif
  return true;
}

}  // namespace

bool run_group(const exec::KernelInfo& kernel, exec::WorkContext* ctx, void* const* args, std::string& why) {
  const std::uint64_t stack = item_stack(kernel.private_size);
  ctx->stack_kib = static_cast<std::uint32_t>((stack + 1023) / 1024);
  if (kernel.private_size <= kThreadStackShare) {
    kernel.run(ctx, args);
  } else {
    struct Call {
      exec::GroupFunction run;
      exec::WorkContext* ctx;
      void* const* args;
    } call{kernel.run, ctx, args};
    if (!run_on_stack(stack, [](void* p) { auto* c = static_cast<Call*>(p); c->run(c->ctx, c->args); }, &call)) {
      why = "error: the host has no memory left for the stack of kernel '" + kernel.name + "'";
      return false;
    }
  }
  if (tl_failure.empty()) return true;
  why = std::move(tl_failure);
  tl_failure.clear();
  return false;
}

}  // namespace emu::exec

using namespace emu::exec;

extern "C" void emu_run_items(const emu::exec::WorkContext* ctx, void* const* args, ItemFunction item) {
  const std::size_t l0 = ctx->local_size[0], l1 = ctx->local_size[1];
  const std::size_t n = l0 * l1 * ctx->local_size[2];
  Runner& r = runner();
  if (n == 0 || n > kMaxItems || !r.ensure(n, std::size_t(ctx->stack_kib) * 1024)) {
    emu::exec::group_cannot_run(ctx, "error: the host has no memory left for the work-items' stacks");
    return;
  }
#ifdef EMU_ASAN
  r.home_bottom = nullptr;  // this call's own stack: the thread's, or one of run_on_stack
#endif
  Runner* outer = tl_runner;
  tl_runner = &r;
  r.item = item;
  r.args = args;
  r.count = n;
  r.checking = ctx->check != nullptr;
  emu::exec::WorkContext c = *ctx;
  for (std::size_t i = 0; i < n; ++i) {
    c.local_id[0] = i % l0;
    c.local_id[1] = i / l0 % l1;
    c.local_id[2] = i / (l0 * l1);
    start(r.fibers[i], i, c);
  }
#ifdef EMU_TSAN
  r.home_tsan = __tsan_get_current_fiber();
#endif
  for (;;) {
    // One pass: every ready work-item runs to its next barrier or its end,
    // each handing over to the next.
    for (std::size_t i = 0; i < n; ++i)
      if (r.fibers[i].state == State::ready) {
        r.current = i;
        switch_to(r, &r.home, &r.fibers[i], false);
        break;
      }
    if (r.checking && emu::check::group_stopped(ctx)) break;  // the rest of the group is dropped
    std::size_t waiting = n, done = n, other = n;
    for (std::size_t i = 0; i < n; ++i) {
      const Fiber& f = r.fibers[i];
      if (f.state == State::waiting) {
        if (waiting == n) waiting = i;
        else if (f.site != r.fibers[waiting].site && other == n) other = i;
      } else if (done == n) {
        done = i;
      }
    }
    if (waiting == n) break;
    if (r.checking && (done != n || other != n)) {
      emu::check::report_divergence(r.fibers[waiting].ctx, r.fibers[waiting].site,
                                    r.fibers[done != n ? done : other].ctx, done == n);
      break;
    }
    // Unchecked, a group whose work-items disagree on the barrier goes on
    // as if all had reached it: wrong, but it ends.
    for (std::size_t i = 0; i < n; ++i)
      if (r.fibers[i].state == State::waiting) r.fibers[i].state = State::ready;
    if (r.checking) emu::check::next_pass(ctx);
  }
  tl_runner = outer;
}

extern "C" EMU_KEEPS_NO_REDZONES void emu_barrier(std::uint32_t site, const emu::exec::WorkContext*) {
  Runner* r = tl_runner;
  if (!r) return;  // not inside a work-group run
  Fiber& f = r->fibers[r->current];
  f.state = State::waiting;
  f.site = site;
  pass_on(*r, r->current, false);
}
