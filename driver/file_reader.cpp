#include "file_reader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace kerncc {
namespace {

class Descriptor {
public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  ~Descriptor() {
    if (fd_ >= 0)
      close(fd_);
  }
  int get() const { return fd_; }

private:
  int fd_;
};

ReadResult failed(ReadFailure failure, int error = 0, uint64_t size = 0) {
  ReadResult r;
  r.failure = failure;
  r.error = error;
  r.size = size;
  return r;
}

} // namespace

ReadResult readFile(const std::string &path, std::string &bytes, uint64_t limit,
                    bool regularOnly) {
  bytes.clear();
  // Without O_NONBLOCK a FIFO would hold the open until a writer comes: fine
  // for a source read from a pipe, wrong for a file that is refused anyway.
  Descriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | (regularOnly ? O_NONBLOCK : 0)));
  if (fd.get() < 0)
    return failed(ReadFailure::Open, errno);
  struct stat st {};
  if (fstat(fd.get(), &st) != 0)
    return failed(ReadFailure::Read, errno);
  const bool regular = S_ISREG(st.st_mode);
  if (regularOnly && !regular)
    return failed(ReadFailure::NotRegular);
  if (regular && static_cast<uint64_t>(st.st_size) > limit)
    return failed(ReadFailure::TooLarge, 0, static_cast<uint64_t>(st.st_size));

  try {
    if (regular)
      bytes.reserve(static_cast<size_t>(st.st_size));
    char chunk[65536];
    for (;;) {
      ssize_t n = read(fd.get(), chunk, sizeof(chunk));
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
        return failed(ReadFailure::Read, errno);
      if (n == 0)
        return ReadResult();
      if (bytes.size() + static_cast<size_t>(n) > limit) {
        bytes.clear();
        return failed(ReadFailure::TooLarge);
      }
      bytes.append(chunk, static_cast<size_t>(n));
    }
  } catch (const std::bad_alloc &) {
    std::string().swap(bytes);
    return failed(ReadFailure::NoMemory);
  }
}

std::string readFailureText(const ReadResult &result) {
  switch (result.failure) {
  case ReadFailure::None:
    return std::string();
  case ReadFailure::NotRegular:
    return "not a regular file";
  case ReadFailure::NoMemory:
    return "out of memory";
  case ReadFailure::TooLarge:
    return "too large";
  case ReadFailure::Open:
  case ReadFailure::Read:
    break;
  }
  return std::strerror(result.error);
}

} // namespace kerncc
