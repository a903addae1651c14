// Reading a whole input file: sources, object files, SPIR-V modules and
// response files all come in through readFile.
#pragma once

#include <cstdint>
#include <string>

namespace kerncc {

// Object files, SPIR-V modules and sources must stay below 2 GiB.
constexpr uint64_t MaxInputSize = INT32_MAX;

enum class ReadFailure {
  None,
  Open,       // the file does not open; error holds errno
  NotRegular, // only regular files were accepted
  TooLarge,   // more than the limit; size holds a regular file's size (0 for a stream)
  NoMemory,   // the contents do not fit in memory
  Read,       // a read failed; error holds errno
};

struct ReadResult {
  ReadFailure failure = ReadFailure::None;
  int error = 0;
  uint64_t size = 0;

  explicit operator bool() const { return failure == ReadFailure::None; }
};

// Reads the file at path (following links) into bytes, refusing one of more
// than limit bytes. A regular file is measured before anything is read; a
// stream (a pipe, /dev/stdin, a device) is read until its end or the limit.
// With regularOnly anything else is refused right after the open, which
// does not wait for the writer of a FIFO.
ReadResult readFile(const std::string &path, std::string &bytes, uint64_t limit,
                    bool regularOnly);

// The reason of a failure in words, for the failures without a message of
// their own: the errno text, "not a regular file", "out of memory".
std::string readFailureText(const ReadResult &result);

} // namespace kerncc
