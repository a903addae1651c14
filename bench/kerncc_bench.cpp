// Wall time of kerncc runs, each beside its peer in the same run:
//   -version        against spawning /bin/true (the cost of any process),
//   compile road    against kerncc_bench_client, the same OpenCL calls made
//                   without the driver, on the emulation platform.
// The ratios kerncc / peer are printed at the end.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

extern char **environ;

namespace {

std::string Scratch;

void run(benchmark::State &state, std::vector<std::string> args) {
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid;
    int status = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError(("failed: " + args[0]).c_str());
      break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
}

void BM_SpawnTrue(benchmark::State &state) { run(state, {"/bin/true"}); }
void BM_KernccVersion(benchmark::State &state) { run(state, {KERNCC_PATH, "-version"}); }
void BM_ClientCompile(benchmark::State &state) {
  // The same options as kerncc's: the include directive for the kernel's folder.
  run(state, {CLIENT_PATH, KERNEL_PATH, Scratch + "/client.obj", " -I \"" KERNEL_DIR "\""});
}
void BM_KernccCompile(benchmark::State &state) {
  run(state, {KERNCC_PATH, "-cmd=compile", "-device=fpga_fast_emu", "-input=" KERNEL_PATH,
              "-ir=" + Scratch + "/kerncc.obj"});
}

BENCHMARK(BM_SpawnTrue)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KernccVersion)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientCompile)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KernccCompile)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps each benchmark's real time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred && r.iterations > 0)
        times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void ratio(const char *what, const char *ours, const char *peer) {
    auto a = times.find(ours), b = times.find(peer);
    if (a != times.end() && b != times.end())
      std::printf("%-36s %8.3f  (%.2f ms / %.2f ms, %+.1f %%)\n", what, a->second / b->second,
                  a->second, b->second, 100.0 * (a->second / b->second - 1.0));
  }
  std::map<std::string, double> times;
};

} // namespace

int main(int argc, char **argv) {
  // The emulation platform in the build tree, unless the caller chose one.
  setenv("OCL_ICD_VENDORS", EMU_ICD, 0);
  char dir[] = "/tmp/kerncc-bench-XXXXXX";
  if (!mkdtemp(dir))
    return 1;
  Scratch = dir;

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nratio (kerncc / peer)\n");
  reporter.ratio("-version / spawn of /bin/true", "BM_KernccVersion", "BM_SpawnTrue");
  reporter.ratio("compile road / direct OpenCL client", "BM_KernccCompile", "BM_ClientCompile");
  std::remove((Scratch + "/client.obj").c_str());
  std::remove((Scratch + "/kerncc.obj").c_str());
  rmdir(dir);
  benchmark::Shutdown();
  return 0;
}
