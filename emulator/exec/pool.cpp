#include "exec/pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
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

class Pool {
 public:
  explicit Pool(unsigned n) : size_(n) {
    for (unsigned i = 1; i < n; ++i) threads_.emplace_back([this, i] { loop(i); });
  }

  unsigned size() const { return size_; }

  void run(std::size_t count, const std::function<void(std::size_t, unsigned)>& fn) {
    std::lock_guard<std::mutex> one_job(submit_);
    if (count == 0) return;
    const std::size_t chunk = std::max<std::size_t>(1, count / (std::size_t(size_) * 8));
    {
      std::lock_guard<std::mutex> g(lock_);
      fn_ = &fn;
      count_ = count;
      chunk_ = chunk;
      next_.store(0);
      busy_ = size_ - 1;
      ++generation_;
    }
    start_.notify_all();
    work(0);
    std::unique_lock<std::mutex> g(lock_);
    done_.wait(g, [&] { return busy_ == 0; });
    fn_ = nullptr;
  }

 private:
  void work(unsigned worker) {
    for (;;) {
      const std::size_t begin = next_.fetch_add(chunk_);
      if (begin >= count_) return;
      const std::size_t end = std::min(count_, begin + chunk_);
      for (std::size_t i = begin; i < end; ++i) (*fn_)(i, worker);
    }
  }

  void loop(unsigned worker) {
    std::uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> g(lock_);
        start_.wait(g, [&] { return generation_ != seen; });
        seen = generation_;
      }
      work(worker);
      std::lock_guard<std::mutex> g(lock_);
      if (--busy_ == 0) done_.notify_one();
    }
  }

  const unsigned size_;
  std::vector<std::thread> threads_;
  std::mutex submit_;
  std::mutex lock_;
  std::condition_variable start_, done_;
  std::uint64_t generation_ = 0;
  unsigned busy_ = 0;
  const std::function<void(std::size_t, unsigned)>* fn_ = nullptr;
  std::size_t count_ = 0, chunk_ = 1;
  std::atomic<std::size_t> next_{0};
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
