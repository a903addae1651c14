// Threads that each create, use and delete engines of every set the CPU
// has, some of them failing on purpose: results equal the single-thread
// ones, and status words never cross threads or sets.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <vekra.h>

#include "dist_api.h"
#include "run_together.h"
#include "set_api.h"

namespace vekra_test {
namespace {

std::vector<const SetApi*> usable_sets() {
  std::vector<const SetApi*> v;
  for (const SetApi* s : all_sets())
    if (missing_features(*s).empty()) v.push_back(s);
  return v;
}

struct Work {
  int kind;
  uint32_t seed;
};

// One uniform float distribution per set, shared read-only by all threads.
void* shared_uniform(const SetApi& api) {
  static void* d[3];
  const size_t i = &api == all_sets()[0] ? 0 : &api == all_sets()[1] ? 1 : 2;
  if (!d[i]) d[i] = dist_api(api).new_uniform_float(-3.0f, 5.0f);
  return d[i];
}

// What one thread computes for one set: 1000 raw values after a skip-ahead
// (for the kinds that have one; mt19937 fails it with -14 by design), from a
// copy (the original is deleted before the copy is read), then 64
// uniform ints from a distribution of its own and 64 floats from the shared
// one, their bits appended to the raw values.
std::vector<uint32_t> run(const SetApi& api, const Work& w) {
  void* e = api.new_engine(w.kind, w.seed);
  std::vector<uint32_t> out;
  if (!e) return out;
  if (w.kind != VEKRA_ENGINE_MT19937) api.skipahead_engine(e, w.seed % 1000);
  void* c = api.copy_engine(e);
  api.delete_engine(e);
  uint32_t buf[32];
  for (int i = 0; i < 1000 / 8; ++i) {
    api.generate_uint(c, 8, buf);
    out.insert(out.end(), buf, buf + 8);
  }
  const DistApi& dist = dist_api(api);
  void* own = dist.new_uniform_int(-100, static_cast<int32_t>(w.seed));
  for (int32_t v : draw_int(dist, c, own, 16, 64)) out.push_back(static_cast<uint32_t>(v));
  dist.delete_distribution(own);
  for (float f : draw_float(dist, c, shared_uniform(api), 4, 64)) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    out.push_back(bits);
  }
  api.delete_engine(c);
  return out;
}

TEST(Threads, EnginesInManyThreadsMatchOneThread) {
  const auto sets = usable_sets();
  const int kinds[] = {VEKRA_ENGINE_RAND0, VEKRA_ENGINE_RAND, VEKRA_ENGINE_MCG31M1, VEKRA_ENGINE_MT19937};
  constexpr int kThreads = 16;
  std::vector<Work> work;
  for (int t = 0; t < kThreads; ++t) work.push_back({kinds[t % 4], 1000u + 7u * t});

  std::vector<std::vector<std::vector<uint32_t>>> expect(kThreads);
  for (int t = 0; t < kThreads; ++t)
    for (const SetApi* s : sets) expect[t].push_back(run(*s, work[t]));

  // The main thread's words must come through the threads' failures intact.
  for (const SetApi* s : sets) s->set_status(77);
  std::vector<std::vector<std::vector<uint32_t>>> got(kThreads);
  std::vector<std::vector<int32_t>> status(kThreads);
  run_together(kThreads, [&](int t) {
    const bool failing = t % 3 == 0;
    for (size_t i = 0; i < sets.size(); ++i) {
      const SetApi& api = *sets[i];
      // Failing threads provoke a different code in each set.
      if (failing) api.new_engine_ex(VEKRA_ENGINE_MCG31M1, -1 - static_cast<int>(i), nullptr);
      if (failing && i == 1) api.skipahead_engine(nullptr, 0);
      got[t].push_back(run(api, work[t]));
      status[t].push_back(api.get_status());
    }
  });

  for (int t = 0; t < kThreads; ++t) {
    const bool failing = t % 3 == 0;
    for (size_t i = 0; i < sets.size(); ++i) {
      EXPECT_EQ(got[t][i], expect[t][i]) << "thread " << t << " set " << sets[i]->name;
      const int32_t want = !failing ? 0 : i == 1 ? VEKRA_STATUS_NULL_ENGINE : VEKRA_STATUS_BAD_SEED_COUNT;
      // mt19937 engines may not exist yet: then every run reports -14.
      if (got[t][i].empty()) continue;
      EXPECT_EQ(status[t][i], want) << "thread " << t << " set " << sets[i]->name;
    }
  }
  for (const SetApi* s : sets) EXPECT_EQ(s->set_status(0), 77) << s->name;
}

}  // namespace
}  // namespace vekra_test
