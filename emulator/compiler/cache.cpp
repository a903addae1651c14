// The compile cache on disk.
//
// Entry file, all integers little-endian:
//   0  magic "OEMUCCH\0"               8 bytes
//   8  format version (1)              u32
//  12  reserved (0)                    u32
//  16  body length                     u64
//  24  checksum                        u64: FNV-1a over bytes 0..23 and the body
//  32  body: the runtime version, the entry's name, the log, the kernel
//      count, each kernel name and the program binary; every string as a
//      u64 length and its bytes.
//
// Writers never change a file in place: an entry is written to a new
// temporary file in the cache directory and renamed over the old one, so a
// reader sees either the old entry or the new one, whole. Every file is
// opened relative to the directory, itself opened without following a
// symbolic link, and no file is opened through a link, so nothing planted in
// the cache makes the runtime read or write elsewhere.
#include "compiler/cache.h"
#include "bytes.h"

#include "compiler/compiler.h"
#include "settings.h"

#include <llvm/Config/llvm-config.h>
#include <llvm/ADT/StringRef.h>
#include <llvm/Support/SHA256.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

namespace emu::cache {
namespace {

const char kMagic[8] = {'O', 'E', 'M', 'U', 'C', 'C', 'H', 0};
constexpr std::uint32_t kFormatVersion = 1;
constexpr std::size_t kHeaderSize = 32;
// Larger files are not entries of ours; nothing is read to find out.
constexpr std::uint64_t kMaxEntry = std::uint64_t(1) << 30;
const char kDirName[] = "orvel-emu";

// GNU build ID of the object holding this code (the runtime library), or
// empty if it has none.
std::string build_id() {
  struct Search {
    std::uintptr_t code;
    std::string id;
  } search{reinterpret_cast<std::uintptr_t>(&build_id), {}};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        auto* s = static_cast<Search*>(data);
        bool here = false;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          const std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
          if (ph.p_type == PT_LOAD && s->code >= start && s->code < start + ph.p_memsz) here = true;
        }
        if (!here) return 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_NOTE) continue;
          const char* p = reinterpret_cast<const char*>(info->dlpi_addr + ph.p_vaddr);
          const char* end = p + ph.p_memsz;
          while (end - p >= 12) {
            std::uint32_t namesz, descsz, type;
            std::memcpy(&namesz, p, 4);
            std::memcpy(&descsz, p + 4, 4);
            std::memcpy(&type, p + 8, 4);
            const char* name = p + 12;
            const char* desc = name + ((namesz + 3) & ~3u);
            const char* next = desc + ((descsz + 3) & ~3u);
            if (next > end || next < p) break;
            if (type == NT_GNU_BUILD_ID && namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
              static const char hex[] = "0123456789abcdef";
              for (std::uint32_t j = 0; j < descsz; ++j) {
                const auto b = static_cast<unsigned char>(desc[j]);
                s->id += hex[b >> 4];
                s->id += hex[b & 15];
              }
              return 1;
            }
            p = next;
          }
        }
        return 1;
      },
      &search);
  return search.id;
}

// Without a build ID the library file's size and time stand for its build.
std::string file_identity() {
  Dl_info info;
  struct stat st;
  if (!dladdr(reinterpret_cast<void*>(&file_identity), &info) || !info.dli_fname ||
      stat(info.dli_fname, &st) != 0)
    return "unknown";
  return std::to_string(st.st_size) + "-" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

bool cache_off() { return !settings::cache(); }

std::string home_directory() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return home;
  struct passwd pw, *found = nullptr;
  char buffer[4096];
  if (getpwuid_r(geteuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && pw.pw_dir &&
      pw.pw_dir[0] == '/')
    return pw.pw_dir;
  return "";
}

// The base directory of caches: $XDG_CACHE_HOME if it is an absolute path
// (a relative one is ignored, as for every program following that
// convention), otherwise ~/.cache.
std::string cache_home() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const std::string home = home_directory();
  return home.empty() ? "" : home + "/.cache";
}

// Opens the cache directory, creating it (and the base directory, one level)
// private to the user when `create`. The directory is used only if it is
// not a symbolic link, belongs to the user and nobody else may write to it:
// anyone who can write entries decides what programs run.
int open_directory(bool create) {
  const std::string base = cache_home();
  if (base.empty() || cache_off()) return -1;
  const std::string dir = base + "/" + kDirName;
  if (create) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno == ENOENT && mkdir(base.c_str(), 0700) == 0)
      mkdir(dir.c_str(), 0700);
  }
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022)) {
    close(fd);
    return -1;
  }
  return fd;
}

bool valid_name(const std::string& name) {
  if (name.empty() || name.size() > 128) return false;
  for (char c : name)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool write_all(int fd, const std::string& data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left) {
    const ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Unique among writers: the process, a counter of its own and a random part
// (which also keeps a name from being guessed ahead).
std::string temporary_name() {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  return ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-" +
         std::to_string(random()) + std::to_string(random());
}

}  // namespace

std::string digest(const Key& key) {
  // Every field goes in with its length first, so no two keys share a text.
  llvm::SHA256 h;
  auto number = [&](std::uint64_t v) {
    ByteWriter w;
    w.u64(v);
    h.update(llvm::StringRef(w.data()));
  };
  auto text = [&](const std::string& t) {
    number(t.size());
    h.update(llvm::StringRef(t));
  };
  text(key.step);
  number(key.target);
  if (key.options) {
    number(key.options->size());
    for (const std::string& o : *key.options) text(o);
  }
  if (key.headers) {
    number(key.headers->size());
    for (const Header& hd : *key.headers) {
      text(hd.name);
      text(hd.text);
    }
  }
  if (key.source) text(*key.source);
  static const char hex[] = "0123456789abcdef";
  char out[64];
  const llvm::StringRef sum = h.final();
  for (std::size_t i = 0; i < 32 && i < sum.size(); ++i) {
    out[2 * i] = hex[static_cast<unsigned char>(sum[i]) >> 4];
    out[2 * i + 1] = hex[static_cast<unsigned char>(sum[i]) & 15];
  }
  return std::string(out, 64);
}

const std::string& runtime_version() {
  static const std::string version = [] {
    std::string id = build_id();
    if (id.empty()) id = file_identity();
    return std::string("orvel-emu 1.0; llvm " LLVM_VERSION_STRING "; build ") + id;
  }();
  return version;
}

std::string directory() {
  const std::string base = cache_home();
  if (base.empty() || cache_off()) return "";
  return base + "/" + kDirName;
}

std::string pack_entry(const std::string& version, const std::string& name, const Entry& e) {
  ByteWriter body;
  body.str64(version);
  body.str64(name);
  body.str64(e.log);
  body.u64(e.kernels.size());
  for (const std::string& k : e.kernels) body.str64(k);
  body.str64(e.container);

  ByteWriter out(kHeaderSize + body.size());
  out.bytes(kMagic, sizeof kMagic);
  out.u32(kFormatVersion);
  out.u32(0);
  out.u64(body.size());
  out.u64(fnv1a(fnv1a(kFnvOffset, out.data().data(), out.size()), body.data().data(), body.size()));
  out.bytes(body.data());
  return out.take();
}

bool unpack_entry(const std::string& bytes, const std::string& version, const std::string& name,
                  Entry& out) {
  if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return false;
  ByteReader r(bytes.data() + sizeof kMagic, bytes.size() - sizeof kMagic);
  if (r.u32() != kFormatVersion || r.u32() != 0) return false;  // the reserved word too
  const std::size_t n = bytes.size() - kHeaderSize;
  if (r.u64() != n) return false;
  if (fnv1a(fnv1a(kFnvOffset, bytes.data(), 24), bytes.data() + kHeaderSize, n) != r.u64()) return false;

  // The body: every count and length is bounded by the bytes left.
  Entry e;
  if (r.str64() != version || r.str64() != name) return false;
  e.log = r.str64();
  const std::uint64_t count = r.u64();
  if (!r.room(count, 8)) return false;
  e.kernels.resize(count);
  for (std::string& k : e.kernels) k = r.str64();
  e.container = r.str64();
  if (!r.done()) return false;
  out = std::move(e);
  return true;
}

bool load(const std::string& name, Entry& out) {
  if (!valid_name(name)) return false;
  const int dir = open_directory(false);
  if (dir < 0) return false;
  // Not blocking: a FIFO or device planted as an entry would stall the
  // open; the checks on the descriptor then refuse anything but a file.
  const int fd = openat(dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  close(dir);
  if (fd < 0) return false;
  struct stat st;
  std::string bytes;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
            static_cast<std::uint64_t>(st.st_size) <= kMaxEntry;
  if (ok) {
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = read(fd, &bytes[got], bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ok = got == bytes.size();
  }
  close(fd);
  return ok && unpack_entry(bytes, runtime_version(), name, out);
}

void store(const std::string& name, const Entry& e) {
  if (!valid_name(name)) return;
  const int dir = open_directory(true);
  if (dir < 0) return;
  const std::string tmp = temporary_name();
  const int fd = openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    const bool written = write_all(fd, pack_entry(runtime_version(), name, e));
    const bool closed = close(fd) == 0;
    // rename() replaces a planted link itself, never what it points at.
    if (!written || !closed || renameat(dir, tmp.c_str(), dir, name.c_str()) != 0)
      unlinkat(dir, tmp.c_str(), 0);
  }
  close(dir);
}

}  // namespace emu::cache
