// Monte Carlo estimate of pi across threads with leapfrog streams.
//
// Each thread owns one pair of engines and runs the code of the widest set
// this CPU supports (vekra::dispatch into pi_set.cpp). The count of points
// inside the circle is the same for every thread count and every set; the
// program checks that and fails if not.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pi.h"

namespace {

// Points inside, over threads threads, with the set s.
uint64_t run(vekra::set_id s, uint32_t seed, uint64_t points, int threads) {
  std::vector<uint64_t> inside(threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      inside[t] = vekra::dispatch(s, [&](auto set) { return count_inside<set()>(seed, points, t, threads); });
    });
  }
  for (auto& th : pool) th.join();
  uint64_t total = 0;
  for (uint64_t n : inside) total += n;
  return total;
}

void usage(FILE* f) {
  std::fprintf(f,
               "usage: vekra_pi [-points N] [-threads T] [-seed S]\n"
               "Estimates pi from N random points (default 10000000) with 1, 2, ... up to T threads\n"
               "(default: the number of cores) and every variant set this CPU runs; the count of\n"
               "points inside the circle must be the same in every run.\n");
}

bool number(const char* s, uint64_t max, uint64_t& out) {
  char* end = nullptr;
  const unsigned long long v = std::strtoull(s, &end, 10);
  if (!*s || *end || v == 0 || v > max) return false;
  out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t points = 10000000, threads = std::max(1u, std::thread::hardware_concurrency()), seed = 20261224;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-help" || a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    }
    uint64_t* target = a == "-points" ? &points : a == "-threads" ? &threads : a == "-seed" ? &seed : nullptr;
    const uint64_t max = a == "-points" ? (uint64_t{1} << 40) : a == "-threads" ? 256 : 0xFFFFFFFFu;
    if (!target || i + 1 == argc || !number(argv[++i], max, *target)) {
      std::fprintf(stderr, "vekra_pi: bad option '%s'\n", a.c_str());
      usage(stderr);
      return 2;
    }
  }
  try {
    const vekra::set_id best = vekra::best_set();
    if (!vekra::cpu_supports(best)) {
      std::fprintf(stderr, "vekra_pi: this CPU runs none of the variant sets\n");
      return 1;
    }
    const uint64_t reference = run(best, static_cast<uint32_t>(seed), points, 1);
    bool same = true;
    std::printf("%llu points, seed %llu\n", static_cast<unsigned long long>(points),
                static_cast<unsigned long long>(seed));
    for (int s = 0; s < 3; ++s) {
      const auto set = static_cast<vekra::set_id>(s);
      if (!vekra::cpu_supports(set)) {
        std::printf("  %-10s  skipped: this CPU cannot run it\n", vekra::set_name(set));
        continue;
      }
      for (uint64_t t = 1; t <= threads; t = t < threads && t * 2 > threads ? threads : t * 2) {
        const uint64_t inside = run(set, static_cast<uint32_t>(seed), points, static_cast<int>(t));
        same = same && inside == reference;
        std::printf("  %-10s  %3llu thread%s  inside %llu  pi ~ %.6f%s\n", vekra::set_name(set),
                    static_cast<unsigned long long>(t), t == 1 ? " " : "s", static_cast<unsigned long long>(inside),
                    4.0 * static_cast<double>(inside) / static_cast<double>(points),
                    inside == reference ? "" : "  MISMATCH");
      }
    }
    std::printf(same ? "same count for every thread count and set\n" : "counts differ\n");
    return same ? 0 : 1;
  } catch (const vekra::error& e) {
    std::fprintf(stderr, "vekra_pi: %s\n", e.what());
    return 1;
  }
}
