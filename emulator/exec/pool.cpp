#include "exec/pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace emu::exec {
namespace {

unsigned thread_count() {
  if (const char* v = std::getenv("ORVEL_EMU_THREADS")) {
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    if (end != v && *end == '\0' && n >= 1 && n <= 1024) return static_cast<unsigned>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

// One job: indices handed out in chunks; it is done when every index has
// run, whether or not every thread has woken up for it (a thread the system
// has not scheduled yet must not hold the job back).
struct Job {
  const std::function<void(std::size_t, unsigned)>* fn = nullptr;
  std::size_t count = 0, chunk = 1;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
};

class Pool {
 public:
  explicit Pool(unsigned n) : size_(n) {
    for (unsigned i = 1; i < n; ++i) threads_.emplace_back([this, i] { loop(i); });
  }

  void run(std::size_t count, const std::function<void(std::size_t, unsigned)>& fn) {
    std::lock_guard<std::mutex> one_job(submit_);
    if (count == 0) return;
    auto job = std::make_shared<Job>();
    job->fn = &fn;
    job->count = count;
    job->chunk = std::max<std::size_t>(1, count / (std::size_t(size_) * 64));
    {
      std::lock_guard<std::mutex> g(lock_);
      job_ = job;
      ++generation_;
    }
    start_.notify_all();
    work(*job, 0);
    std::unique_lock<std::mutex> g(lock_);
    done_.wait(g, [&] { return job->done.load() == count; });
    job_.reset();
  }

 private:
  // Runs chunks until none is left. A thread that comes late finds every
  // index taken and never calls fn, which may be gone by then.
  void work(Job& job, unsigned worker) {
    for (;;) {
      const std::size_t begin = job.next.fetch_add(job.chunk);
      if (begin >= job.count) return;
      const std::size_t end = std::min(job.count, begin + job.chunk);
      for (std::size_t i = begin; i < end; ++i) (*job.fn)(i, worker);
      if (job.done.fetch_add(end - begin) + (end - begin) == job.count) {
        std::lock_guard<std::mutex> g(lock_);
        done_.notify_all();
      }
    }
  }

  void loop(unsigned worker) {
    std::uint64_t seen = 0;
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock<std::mutex> g(lock_);
        start_.wait(g, [&] { return generation_ != seen; });
        seen = generation_;
        job = job_;
      }
      if (job) work(*job, worker);
    }
  }

  const unsigned size_;
  std::vector<std::thread> threads_;
  std::mutex submit_;
  std::mutex lock_;
  std::condition_variable start_, done_;
  std::uint64_t generation_ = 0;
  std::shared_ptr<Job> job_;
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
