// Running a host program as a process of its own, for the benchmarks that
// compare the emulation platform with a peer: each run starts cold, with
// the environment it is given, and its standard output comes back whole.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

extern char** environ;

namespace peers {

// The peer's loader file, where Debian's pocl-opencl-icd puts it.
constexpr char kPoclIcd[] = "/etc/OpenCL/vendors/pocl.icd";

struct Platform {
  const char* name;
  const char* icd;
  const char* match;            // part of the platform name
  const char* env = nullptr;    // one more variable for the program, or null
  bool cached = false;          // compile caches on, in the scratch directory
};

// Runs argv[0] with the process's environment less every variable named in
// `drop`, plus the NAME=value entries of `add`. True when it ran and exited
// with status 0; `out` has its standard output, `why` the reason otherwise.
inline bool run_program(std::vector<std::string> argv, const std::vector<std::string>& drop,
                        std::vector<std::string> add, std::string& out, std::string& why) {
  int fds[2];
  if (pipe(fds) != 0) return why = "pipe", false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const bool dropped = std::any_of(drop.begin(), drop.end(),
                                     [&](const std::string& name) { return entry.rfind(name + "=", 0) == 0; });
    if (!dropped) env.push_back(entry);
  }
  env.insert(env.end(), add.begin(), add.end());
  std::vector<char*> envp, args;
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  for (std::string& a : argv) args.push_back(&a[0]);
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  out.clear();
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, n);
  close(fds[0]);
  if (rc != 0) return why = "cannot run " + argv[0], false;
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return why = "failed: " + out, false;
  return true;
}

// The lines of a program's output, without their line ends.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Calls one(platform, why) for every platform, `rounds` times, in an order
// rotated by one each round, so that a shared machine's drift favours none
// of them. Stops at the first failure, its platform's name put before `why`.
template <class Run>
bool in_turns(const std::vector<Platform>& platforms, int rounds, Run one, std::string& why) {
  for (int round = 0; round < rounds; ++round)
    for (size_t i = 0; i < platforms.size(); ++i) {
      const Platform& p = platforms[(i + round) % platforms.size()];
      if (!one(p, why)) return why = std::string(p.name) + ": " + why, false;
    }
  return true;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace peers
