// Runs body(t) for t = 0 .. n-1, each on a thread of its own, and returns when
// all are done. The threads wait for one another before they start, so that
// the bodies overlap as much as they can.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

namespace vekra_test {

template <class Body>
void run_together(int n, Body body) {
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < n; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < n) std::this_thread::yield();
      body(t);
    });
  }
  for (std::thread& th : threads) th.join();
}

}  // namespace vekra_test
