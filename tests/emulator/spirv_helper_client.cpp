// Hands a SPIR-V module to the runtime and checks the outcome: run by the
// helper test with a runtime whose helper is genuine, planted, untrusted,
// crashing or hanging.
//
//   client MODULE WANT [--chdir DIR] [--ignore-sigchld] [--reap-sigchld] [--pad BYTES]
//
// WANT "OK" expects CL_SUCCESS; anything else expects CL_INVALID_VALUE with
// a reason containing WANT. --chdir changes directory after the library is
// loaded; --ignore-sigchld and --reap-sigchld set SIGCHLD to SIG_IGN or to a
// handler that reaps every child; --pad appends OpNop words up to BYTES.
// Every helper must have been reaped when the call returns.
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>
#include <CL/cl_ext.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

void reap_all(int) {
  const int saved = errno;
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  errno = saved;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string want = argv[2];
  const char* dir = nullptr;
  size_t pad = 0;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--chdir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (a == "--ignore-sigchld") {
      signal(SIGCHLD, SIG_IGN);
    } else if (a == "--reap-sigchld") {
      struct sigaction sa {};
      sa.sa_handler = reap_all;
      sa.sa_flags = SA_RESTART;
      sigaction(SIGCHLD, &sa, nullptr);
    } else if (a == "--pad" && i + 1 < argc) {
      pad = std::strtoul(argv[++i], nullptr, 10);
    } else {
      return 2;
    }
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::string module((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const char nop[4] = {0, 0, 1, 0};  // OpNop, one word
  while (module.size() + 4 <= pad) module.append(nop, 4);

  cl_platform_id platform;
  cl_device_id device;
  cl_int err = 0;
  if (clGetPlatformIDs(1, &platform, nullptr) != CL_SUCCESS ||
      clGetDeviceIDs(platform, CL_DEVICE_TYPE_ACCELERATOR, 1, &device, nullptr) != CL_SUCCESS)
    return 3;
  if (dir && chdir(dir) != 0) return 3;
  std::string reason;
  auto notify = [](const char* text, const void*, size_t, void* data) { *static_cast<std::string*>(data) += text; };
  cl_context context = clCreateContext(nullptr, 1, &device, notify, &reason, &err);
  auto create = reinterpret_cast<clCreateProgramWithILKHR_fn>(
      clGetExtensionFunctionAddressForPlatform(platform, "clCreateProgramWithILKHR"));
  if (!context || !create) return 3;
  const auto start = std::chrono::steady_clock::now();
  cl_program p = create(context, module.data(), module.size(), &err);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("err=%d after %.1f s; reason=%s\n", err, seconds, reason.c_str());
  // WANT may list reasons separated by '~': where the application's handler
  // races the runtime for the helper's status, either side may win.
  bool reason_found = false;
  for (size_t at = 0; at <= want.size();) {
    const size_t end = std::min(want.find('~', at), want.size());
    if (reason.find(want.substr(at, end - at)) != std::string::npos) reason_found = true;
    at = end + 1;
  }
  bool ok = want == "OK" ? p != nullptr && err == CL_SUCCESS
                         : p == nullptr && err == CL_INVALID_VALUE && reason_found;
  if (waitpid(-1, nullptr, WNOHANG | __WALL) != -1 || errno != ECHILD) {
    std::printf("a helper was left unreaped\n");
    ok = false;
  }
  if (p) clReleaseProgram(p);
  clReleaseContext(context);
  return ok ? 0 : 1;
}
