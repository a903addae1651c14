// The helper process orvel-emu-spirv, which sits next to this library.
//
// Its path is fixed when the library is loaded, from the library's own
// canonical path: an application loaded through a relative path (an .icd
// file naming lib/libOrvelEmuOpenCL.so) that later changes directory must
// not run another directory's program. Nothing searches PATH or the current
// directory.
#include "helper.h"

#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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
