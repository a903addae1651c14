// Wall time of kerncc runs, each beside its peer in the same run:
//   -version        against spawning /bin/true (the cost of any process),
//   compile road    against kerncc_bench_client, the same OpenCL calls made
//                   without the driver, on the emulation platform.
// Counters: kerncc_ms and peer_ms (mean wall time of one run), ratio.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char **environ;

namespace {

std::string Scratch;

using Command = std::vector<std::string>;

// Spawns the command with its output sent to /dev/null and waits for it;
// returns the wall time in milliseconds, or a negative value on failure.
double spawnAndWait(const Command &command) {
  std::vector<char *> argv;
  for (const std::string &a : command)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  int status = 0;
  bool ok = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
            waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  return ok ? std::chrono::duration<double, std::milli>(end - start).count() : -1.0;
}

// Runs ours and the peer alternately, so that both see the same machine
// load, and reports both mean times and their ratio.
void sideBySide(benchmark::State &state, const Command &ours, const Command &peer) {
  double oursTotal = 0, peerTotal = 0;
  for (auto _ : state) {
    double p = spawnAndWait(peer);
    double o = spawnAndWait(ours);
    if (p < 0 || o < 0) {
      state.SkipWithError(("failed: " + (p < 0 ? peer : ours)[0]).c_str());
      return;
    }
    peerTotal += p;
    oursTotal += o;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["kerncc_ms"] = oursTotal / n;
  state.counters["peer_ms"] = peerTotal / n;
  state.counters["ratio"] = oursTotal / peerTotal;
}

// -version against the bare cost of a process: spawning /bin/true.
void BM_Version(benchmark::State &state) {
  sideBySide(state, {KERNCC_PATH, "-version"}, {"/bin/true"});
}

// The compile road of a small kernel against the same OpenCL calls made by
// kerncc_bench_client, with the same build options.
void BM_CompileSmallKernel(benchmark::State &state) {
  sideBySide(state,
             {KERNCC_PATH, "-cmd=compile", "-device=fpga_fast_emu", "-input=" KERNEL_PATH,
              "-ir=" + Scratch + "/kerncc.obj"},
             {CLIENT_PATH, KERNEL_PATH, Scratch + "/client.obj", " -I \"" KERNEL_DIR "\""});
}

BENCHMARK(BM_Version)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CompileSmallKernel)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

int main(int argc, char **argv) {
  // The emulation platform in the build tree, unless the caller chose one.
  setenv("OCL_ICD_VENDORS", EMU_ICD, 0);
  char dir[] = "/tmp/kerncc-bench-XXXXXX";
  if (!mkdtemp(dir))
    return 1;
  Scratch = dir;

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::remove((Scratch + "/client.obj").c_str());
  std::remove((Scratch + "/kerncc.obj").c_str());
  rmdir(dir);
  benchmark::Shutdown();
  return 0;
}
