// Pieces shared by the benchmark programs (the baseline halves, built with
// the flags of the build): the variant sets and whether this CPU runs them,
// and the console reporter that keeps every rate for the closing tables.
#pragma once

#include <benchmark/benchmark.h>

#include "vekra.hpp"

#include <map>
#include <string>
#include <vector>

// Applies X to the bare name of every variant set, in the library's order.
#define VEKRA_BENCH_FOR_EACH_SET(X) X(sse2) X(lumoavx2) X(lumoavx512)

namespace vekra_bench {

// Whether this CPU runs the set of that bare name.
inline bool cpu_runs(const std::string& set) {
  for (vekra::set_id s : {vekra::set_id::sse2, vekra::set_id::lumoavx2, vekra::set_id::lumoavx512})
    if (set == vekra::set_name(s)) return vekra::cpu_supports(s);
  return false;
}

// The sets this CPU runs, in the JSON context of every benchmark program
// ("vekra_sets_run"), for the report.
inline const bool kSetsInContext = [] {
  std::string run;
  for (vekra::set_id s : {vekra::set_id::sse2, vekra::set_id::lumoavx2, vekra::set_id::lumoavx512})
    if (vekra::cpu_supports(s)) run += (run.empty() ? "" : ",") + std::string(vekra::set_name(s));
  benchmark::AddCustomContext("vekra_sets_run", run);
  return true;
}();

// Collects items per second by benchmark name for the closing table; runs
// that failed or were skipped are left out.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> rate;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("items_per_second");
      if (!r.error_occurred && it != r.counters.end()) rate[r.benchmark_name()] = it->second;
    }
  }
};

// The body of a distribution benchmark: `calls` requests of width n per
// iteration from one engine and one distribution of the given type, made and
// deleted through the set record's entries.
template <class Set>
void distribution_batches(benchmark::State& state, const Set& set, int type, int n, int calls) {
  if (!set.supported) {
    state.SkipWithError("this CPU lacks the set");
    return;
  }
  void* e = set.make_engine(12345);
  void* d = set.make_dist(type);
  for (auto _ : state) set.batch(e, d, type, n, calls);
  set.destroy_dist(d);
  set.destroy_engine(e);
  state.SetItemsProcessed(state.iterations() * calls * n);
}

}  // namespace vekra_bench
