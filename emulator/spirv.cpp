// SPIR-V modules: a structural check in-process, then the translation in the
// helper program orvel-emu-spirv, which sits next to this library. The SPIR-V
// reader ends its process on some malformed modules; in the helper that ends
// only the helper, and the caller gets CL_INVALID_VALUE with a reason. LLVM's
// bitcode reader does the same on some damaged bitcode, so program binaries
// are first read by the same helper too.
#include "compiler.h"
#include "helper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace emu {
namespace {

constexpr std::uint32_t kSpirvMagic = 0x07230203;
constexpr int kTimeoutMs = 60000;

std::uint32_t word(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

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

}  // namespace

bool spirv_header_ok(const unsigned char* data, std::size_t size, std::string& why) {
  if (size < 20 || size % 4 != 0) {
    why += "error: not a SPIR-V module: its size (" + std::to_string(size) +
           " bytes) is not a whole number of words of at least a header\n";
    return false;
  }
  if (word(data) != kSpirvMagic) {
    why += "error: not a SPIR-V module: wrong magic number\n";
    return false;
  }
  const std::uint32_t version = word(data + 4);
  if ((version & 0xff0000ffu) != 0 || version < 0x00010000u || version > 0x00010600u) {
    why += "error: unsupported SPIR-V version word " + std::to_string(version) + "\n";
    return false;
  }
  if (word(data + 12) == 0) {
    why += "error: SPIR-V module with an id bound of 0\n";
    return false;
  }
  // Every instruction must fit, the last one ending the module, and the one
  // required OpMemoryModel must be there.
  constexpr std::uint32_t kOpMemoryModel = 14;
  bool memory_model = false;
  for (std::size_t at = 20; at < size;) {
    const std::uint32_t w = word(data + at);
    const std::size_t words = w >> 16;
    if (words == 0 || words > (size - at) / 4) {
      why += "error: truncated or malformed SPIR-V instruction at byte " + std::to_string(at) + "\n";
      return false;
    }
    memory_model = memory_model || (w & 0xffff) == kOpMemoryModel;
    at += words * 4;
  }
  if (!memory_model) {
    why += "error: SPIR-V module without OpMemoryModel\n";
    return false;
  }
  return true;
}

namespace {

// Runs the helper with `mode` as its one argument (none if null), hands it
// `input` on its standard input and collects its standard output in `reply`.
// False, with a log line naming `what`, when the helper cannot be started,
// is killed by a signal or does not finish in time; otherwise `exit_status`
// holds its exit status.
bool run_helper(const char* mode, const char* what, const std::string& input, std::string& reply,
                int& exit_status, std::string& log) {
  const int exe = open_helper(what, log);
  if (exe < 0) return false;
  close(exe);
  const std::string& helper = helper_path();
  int in[2], out[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) {
    log += std::string("error: cannot start ") + what + "\n";
    return false;
  }
  Fd in_parent{in[0]}, in_child{in[1]};
  if (pipe2(out, O_CLOEXEC) != 0) {
    log += std::string("error: cannot start ") + what + "\n";
    return false;
  }
  Fd out_parent{out[0]}, out_child{out[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_child.fd, 0);
  posix_spawn_file_actions_adddup2(&actions, out_child.fd, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(helper.c_str()), const_cast<char*>(mode), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  in_child.reset();
  out_child.reset();
  if (spawned != 0) {
    log += std::string("error: cannot start ") + what + ": " + std::strerror(spawned) + "\n";
    return false;
  }

  // The helper reads all of its input before it writes, so writing all
  // first and then reading cannot block both sides.
  const long long deadline = now_ms() + kTimeoutMs;
  bool timed_out = false;
  for (size_t sent = 0; sent < input.size();) {
    ssize_t n = send(in_parent.fd, input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the helper is gone; its status tells why
    sent += static_cast<size_t>(n);
  }
  shutdown(in_parent.fd, SHUT_WR);

  char buf[65536];
  for (;;) {
    const long long left = deadline - now_ms();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{out_parent.fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      timed_out = r == 0;
      break;
    }
    ssize_t n = read(out_parent.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  if (timed_out) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }

  if (timed_out) {
    log += std::string("error: ") + what + " did not finish in time\n";
    return false;
  }
  if (WIFSIGNALED(status)) {
    log += std::string("error: ") + what + " failed on this module (signal " +
           std::to_string(WTERMSIG(status)) + ")\n";
    return false;
  }
  exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

}  // namespace

bool spirv_to_bitcode(const std::string& module, std::string& bitcode, std::string& log) {
  const char what[] = "the SPIR-V reader";
  std::string reply;
  int status = -1;
  if (!run_helper(nullptr, what, module, reply, status, log)) return false;
  if (reply.compare(0, 3, "OK\n") == 0 && status == 0) {
    bitcode = reply.substr(3);
    return true;
  }
  if (reply.compare(0, 3, "ER\n") == 0) {
    log += "error: invalid SPIR-V module: " + printable(reply.substr(3)) + "\n";
    return false;
  }
  log += std::string("error: ") + what + " failed on this module (exit status " + std::to_string(status) + ")\n";
  return false;
}

bool check_bitcode_apart(const std::string& bitcode, std::string& why) {
  const char what[] = "the bitcode reader";
  std::string reply, log;
  int status = -1;
  if (!run_helper("--check-bitcode", what, bitcode, reply, status, log)) {
    why = log;
  } else if (reply == "OK\n" && status == 0) {
    return true;
  } else if (reply.compare(0, 3, "ER\n") == 0) {
    why = printable(reply.substr(3));
  } else {
    why = std::string(what) + " failed on this module (exit status " + std::to_string(status) + ")";
  }
  if (why.empty()) why = "the bitcode cannot be read";
  return false;
}

}  // namespace emu
