// printf of kernels: each work-group writes into its own sink; when the
// command completes, the output of every group goes to standard output in
// group order, so that it does not depend on the number of threads. A
// launch prints at most kPrintfBufferSize bytes (CL_DEVICE_PRINTF_BUFFER_SIZE):
// the text of its groups in order, cut there, then a line that says so.
// Text that can no longer be printed is dropped as soon as that is known,
// so that a launch holds about that much plus one buffer per running group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace emu::exec {

constexpr std::size_t kPrintfBufferSize = std::size_t(1) << 20;

struct PrintfOutput {
  std::string kernel;  // named by the notice of a cut
  std::mutex lock;
  std::map<std::size_t, std::string> groups;  // linear group index -> text
  std::size_t held = 0;                       // bytes in groups
  bool cut = false;                           // some text was dropped
  // Takes the text of a finished group (`cut`: the group's own text was cut).
  void add(std::size_t group, std::string text, bool cut);
  void flush();  // writes what is kept to stdout in group order
};

struct PrintfSink {
  PrintfOutput* output = nullptr;
  std::size_t group = 0;
  std::string text;  // at most kPrintfBufferSize bytes
  bool cut = false;
};

// Called by kernel code: formats `format` with the arguments packed in
// `record` (see image.cpp: an 8-byte header per argument, then its value).
extern "C" int emu_printf(void* sink, const char* format, const unsigned char* record,
                          std::uint64_t size);

}  // namespace emu::exec
