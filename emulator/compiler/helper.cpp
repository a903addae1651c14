// The helper process orvel-emu-spirv, which sits next to this library.
//
// Its path is fixed when the library is loaded, from the library's own
// canonical path: an application loaded through a relative path (an .icd
// file naming lib/libOrvelEmuOpenCL.so) that later changes directory must
// not run another directory's program. Nothing searches PATH or the current
// directory.
#include "compiler/helper.h"

#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace emu {
namespace {

struct Location {
  std::string helper;       // empty when unknown
  uid_t library_owner = 0;  // owner of the file holding this code
};

struct Search {
  std::uintptr_t address;
  std::string name;
  bool found = false;
};

// Finds the loaded object whose segments hold `address`.
int find_object(dl_phdr_info* info, size_t, void* data) {
  auto* s = static_cast<Search*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    const std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    if (ph.p_type == PT_LOAD && s->address >= start && s->address < start + ph.p_memsz) {
      s->name = info->dlpi_name ? info->dlpi_name : "";
      s->found = true;
      return 1;
    }
  }
  return 0;
}

std::string canonical(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return {};
  std::string out = real;
  std::free(real);
  return out;
}

Location locate() {
  Location loc;
  Search s{reinterpret_cast<std::uintptr_t>(&locate), {}};
  dl_iterate_phdr(find_object, &s);
  if (!s.found) return loc;
  // The main program (the code linked into an executable) has no name here.
  const std::string object = canonical(s.name.empty() ? "/proc/self/exe" : s.name);
  struct stat st;
  if (object.empty() || stat(object.c_str(), &st) != 0) return loc;
  loc.library_owner = st.st_uid;
  const std::string next_to = object.substr(0, object.rfind('/') + 1) + "orvel-emu-spirv";
  const std::string real = canonical(next_to);
  loc.helper = real.empty() ? next_to : real;
  return loc;
}

// Resolved while the library is being loaded, before the application can
// change its working directory.
const Location location = locate();

}  // namespace

const std::string& helper_path() { return location.helper; }

int open_helper(const char* what, std::string& log) {
  const std::string& path = location.helper;
  if (path.empty()) {
    log += std::string("error: cannot find ") + what + ": the runtime's own path is unknown\n";
    return -1;
  }
  // The canonical path holds no symbolic link; one appearing now is refused.
  const int fd = open(path.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    log += std::string("error: ") + what + " '" + path + "' is missing (" + std::strerror(errno) + ")\n";
    return -1;
  }
  struct stat st;
  std::string refused;
  if (fstat(fd, &st) != 0)
    refused = std::strerror(errno);
  else if (!S_ISREG(st.st_mode))
    refused = "it is not a regular file";
  else if (!(st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)))
    refused = "it is not executable";
  else if (st.st_uid != 0 && st.st_uid != location.library_owner)
    refused = "it is owned by user " + std::to_string(st.st_uid) + ", neither root nor the runtime's owner";
  else if (st.st_mode & S_IWOTH)
    refused = "it is writable by others";
  if (refused.empty()) return fd;
  close(fd);
  log += std::string("error: ") + what + " '" + path + "' is not run: " + refused + "\n";
  return -1;
}

}  // namespace emu

// ---- Running the helper -------------------------------------------------------
//
// The helper is started from the descriptor that was checked, so the file
// checked is the file run. Success needs a complete, well-framed answer and
// an exit status that waitpid returned: when the application ignores SIGCHLD
// or reaps children it did not start, the status is lost and the call fails.

namespace emu {
namespace {

constexpr int kTimeoutMs = 60000;

long long now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000ll + ts.tv_nsec / 1000000;
}

struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

// Moves a descriptor above the standard ones, so that setting up the
// child's 0, 1 and 2 cannot clobber it.
bool above_standard(Fd& f) {
  if (f.fd > 2) return true;
  const int moved = fcntl(f.fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return false;
  f.reset();
  f.fd = moved;
  return true;
}

// The descriptor the helper is executed from, in the new process. Through
// /proc/self/fd the kernel runs exactly the checked file; the descriptor
// stays open there so that a helper script's interpreter can read it.
constexpr int kExeFd = 3;
const char kExePath[] = "/proc/self/fd/3";

// Starts the helper with in, out and err as its standard streams. 0 or an
// errno value.
int start(pid_t& pid, int exe, int in, int out, int err, char* const* argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  posix_spawn_file_actions_adddup2(&actions, exe, kExeFd);
  // Without /proc (some chroots) the checked path is run instead.
  const bool by_fd = access("/proc/self/fd", X_OK) == 0;
  const int rc = posix_spawn(&pid, by_fd ? kExePath : argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

enum class End { exited, timed_out, lost };

// Waits for the helper until `deadline`, then kills it; reaps it either way.
End reap(pid_t pid, long long deadline, int& status) {
  for (long pause_us = 200;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return End::exited;
    if (r < 0 && errno != EINTR) return End::lost;
    const long long left = deadline - now_ms();
    if (left <= 0) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return End::timed_out;
    }
    const long us = std::min<long long>(pause_us, left * 1000);
    timespec ts{us / 1000000, (us % 1000000) * 1000};
    nanosleep(&ts, nullptr);
    pause_us = std::min(pause_us * 2, 50000L);
  }
}

// Sends `input` and collects the reply at once, so that neither side can
// block the other, until the reply ends or the deadline passes.
bool exchange(Fd& in, Fd& out, const std::string& input, std::string& reply, long long deadline) {
  std::size_t sent = 0;
  if (input.empty()) in.reset();
  char buf[65536];
  for (;;) {
    const long long left = deadline - now_ms();
    if (left <= 0) return false;
    pollfd p[2] = {{out.fd, POLLIN, 0}, {in.fd, POLLOUT, 0}};
    const int r = poll(p, 2, static_cast<int>(std::min<long long>(left, 1000)));
    if (r < 0 && errno != EINTR) return false;
    if (r <= 0) continue;
    if (in.fd >= 0 && p[1].revents) {
      const ssize_t n = send(in.fd, input.data() + sent, input.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) sent += static_cast<std::size_t>(n);
      // Done, or the helper stopped reading: its answer and status tell why.
      if (sent == input.size() || (n < 0 && errno != EAGAIN && errno != EINTR)) in.reset();
    }
    if (p[0].revents) {
      const ssize_t n = read(out.fd, buf, sizeof buf);
      if (n > 0)
        reply.append(buf, static_cast<std::size_t>(n));
      else if (n == 0 || (errno != EAGAIN && errno != EINTR))
        return true;
    }
  }
}

}  // namespace

bool run_helper(const char* mode, const char* what, const std::string& input, bool& ok,
                std::string& payload, std::string& log) {
  const long long deadline = now_ms() + kTimeoutMs;
  Fd exe{open_helper(what, log)};
  if (exe.fd < 0) return false;
  int in[2], out[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) {
    log += std::string("error: cannot start ") + what + ": " + std::strerror(errno) + "\n";
    return false;
  }
  Fd in_parent{in[0]}, in_child{in[1]};
  if (pipe2(out, O_CLOEXEC) != 0) {
    log += std::string("error: cannot start ") + what + ": " + std::strerror(errno) + "\n";
    return false;
  }
  Fd out_parent{out[0]}, out_child{out[1]};
  Fd null{open("/dev/null", O_WRONLY | O_CLOEXEC)};
  if (null.fd < 0 || !above_standard(exe) || !above_standard(in_child) || !above_standard(out_child) ||
      !above_standard(null)) {
    log += std::string("error: cannot start ") + what + ": " + std::strerror(errno) + "\n";
    return false;
  }

  const std::string& helper = helper_path();
  char* argv[] = {const_cast<char*>(helper.c_str()), const_cast<char*>(mode), nullptr};
  pid_t pid = -1;
  const int spawned = start(pid, exe.fd, in_child.fd, out_child.fd, null.fd, argv);
  in_child.reset();
  out_child.reset();
  if (spawned != 0) {
    log += std::string("error: cannot start ") + what + ": " + std::strerror(spawned) + "\n";
    return false;
  }

  std::string reply;
  const bool answered = exchange(in_parent, out_parent, input, reply, deadline);
  in_parent.reset();
  out_parent.reset();
  int status = 0;
  const End end = reap(pid, answered ? deadline : 0, status);

  if (!answered || end == End::timed_out) {
    log += std::string("error: ") + what + " did not finish in time\n";
    return false;
  }
  if (end == End::lost) {
    log += std::string("error: the exit status of ") + what +
           " was lost: the application ignores SIGCHLD or reaps children it did not start\n";
    return false;
  }
  if (WIFSIGNALED(status)) {
    log += std::string("error: ") + what + " failed on this module (signal " +
           std::to_string(WTERMSIG(status)) + ")\n";
    return false;
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (!parse_reply(reply, ok, payload) || (ok && code != 0)) {
    log += std::string("error: ") + what + " failed on this module (" +
           (code != 0 ? "exit status " + std::to_string(code) : std::string("incomplete answer")) + ")\n";
    return false;
  }
  return true;
}

}  // namespace emu
