#include "exec/pool.h"
#include "settings.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace emu::exec {
namespace {

unsigned thread_count() { return settings::threads(); }

// How long the submitting thread polls for the end of its job before it
// sleeps: the other threads' last chunks usually end within that, and
// being woken costs tens of microseconds.
constexpr std::chrono::microseconds kSpin{200};

// How long a thread polls for the next job before it sleeps: programs that
// launch short kernels one after another find the threads awake, where
// waking them one level of the tree after the other takes tens of
// microseconds a launch. Short enough that an idle pool leaves the
// processors to other work at once.
constexpr std::chrono::microseconds kIdleSpin{100};

// Each thread sleeps on a futex word of its own, and the threads wake each
// other in a binary tree: thread i wakes 2i+1 and 2i+2. Waking a sleeping
// thread takes several microseconds (an interrupt to another processor), so
// one thread waking all the others would keep it from work for as long as
// the pool is large, and the last one woken from starting until then.
void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t seen) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

void futex_wake(std::atomic<std::uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "a futex word must be a plain 32-bit word");

// One job: indices handed out in chunks; it is done when every index has
// run, whether or not every thread has woken up for it (a thread the system
// has not scheduled yet must not hold the job back). Each thread has a
// range of its own, the same part of the indices in every job, and takes
// from the others' once its own is done: a kernel run again and again over
// the same buffers finds its part still in the thread's cache.
struct Job {
  struct alignas(64) Range {
    std::atomic<std::size_t> next{0};
    std::size_t end = 0;
  };
  const std::function<void(std::size_t, unsigned)>* fn = nullptr;
  std::size_t count = 0, chunk = 1;
  std::unique_ptr<Range[]> ranges;
  std::atomic<std::size_t> done{0};
};

class Pool {
 public:
  explicit Pool(unsigned n) : size_(n), slots_(n) {
    for (unsigned i = 1; i < n; ++i) threads_.emplace_back([this, i] { loop(i); });
  }

  void run(std::size_t count, const std::function<void(std::size_t, unsigned)>& fn) {
    std::lock_guard<std::mutex> one_job(submit_);
    if (count == 0) return;
    auto job = std::make_shared<Job>();
    job->fn = &fn;
    job->count = count;
    job->chunk = std::max<std::size_t>(1, count / (std::size_t(size_) * 64));
    job->ranges.reset(new Job::Range[size_]);
    for (unsigned i = 0; i < size_; ++i) {
      job->ranges[i].next.store(count * i / size_);
      job->ranges[i].end = count * (i + 1) / size_;
    }
    std::atomic_store(&job_, job);
    const std::uint32_t generation = generation_.fetch_add(1) + 1;
    wake_children(0, generation);
    work(*job, 0);
    if (!spin_until([&] { return job->done.load() == count; }, kSpin)) {
      std::unique_lock<std::mutex> g(lock_);
      done_.wait(g, [&] { return job->done.load() == count; });
    }
    std::atomic_store(&job_, std::shared_ptr<Job>());
  }

 private:
  // Runs chunks, of its own range first, until none is left. A thread that
  // comes late finds every index taken and never calls fn, which may be
  // gone by then.
  void work(Job& job, unsigned worker) {
    for (unsigned k = 0; k < size_; ++k) {
      Job::Range& r = job.ranges[(worker + k) % size_];
      // A range seen used up is left without a write: threads that come
      // late would otherwise all write to every range's line.
      while (r.next.load(std::memory_order_relaxed) < r.end) {
        const std::size_t begin = r.next.fetch_add(job.chunk);
        if (begin >= r.end) break;
        const std::size_t end = std::min(r.end, begin + job.chunk);
        for (std::size_t i = begin; i < end; ++i) (*job.fn)(i, worker);
        if (job.done.fetch_add(end - begin) + (end - begin) == job.count) {
          std::lock_guard<std::mutex> g(lock_);
          done_.notify_all();
        }
      }
    }
  }

  void wake_children(unsigned i, std::uint32_t generation) {
    for (unsigned c = 2 * i + 1; c <= 2 * i + 2 && c < size_; ++c) {
      slots_[c].generation.store(generation);
      // A thread still polling sees the word move; only a sleeper needs
      // the system call. (Both sides store, then load the other's word,
      // in one total order: a sleeper either is seen here or sees the
      // new generation before it sleeps.)
      if (slots_[c].sleeping.load()) futex_wake(slots_[c].generation);
    }
  }

  // Polls, then sleeps until its word moves, wakes its children, then works
  // on the job posted (or a later one: any job it finds, it may help with).
  void loop(unsigned worker) {
    Slot& slot = slots_[worker];
    std::atomic<std::uint32_t>& word = slot.generation;
    std::uint32_t seen = 0;
    for (;;) {
      if (!spin_until([&] { return word.load(std::memory_order_relaxed) != seen; }, kIdleSpin)) {
        slot.sleeping.store(true);
        while (word.load() == seen) futex_wait(word, seen);
        slot.sleeping.store(false);
      }
      const std::uint32_t now = word.load();
      seen = now;
      wake_children(worker, now);
      if (std::shared_ptr<Job> job = std::atomic_load(&job_)) work(*job, worker);
    }
  }

  // A thread's futex word, the generation of the last job it was woken for,
  // and whether it sleeps on it (or is about to); one cache line each.
  struct alignas(64) Slot {
    std::atomic<std::uint32_t> generation{0};
    std::atomic<bool> sleeping{false};
  };

  const unsigned size_;
  std::mutex submit_;
  std::mutex lock_;
  std::condition_variable done_;
  std::vector<Slot> slots_;
  std::vector<std::thread> threads_;
  std::atomic<std::uint32_t> generation_{0};
  std::shared_ptr<Job> job_;  // read and written with std::atomic_load/store
};

// The pool lives as long as the process: its threads wait for work and end
// with it, so nothing has to stop them in the middle of a library unload.
Pool& pool() {
  static Pool* p = new Pool(workers());
  return *p;
}

}  // namespace

void parallel_for(std::size_t count, const std::function<void(std::size_t, unsigned)>& fn) {
  if (count == 1) {
    fn(0, 0);
    return;
  }
  pool().run(count, fn);
}

unsigned workers() {
  static const unsigned n = thread_count();
  return n;
}

}  // namespace emu::exec
