// printf of kernels: each work-group writes into its own sink; when the
// command completes, the output of every group goes to standard output in
// group order, so that it does not depend on the number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace emu::exec {

struct PrintfOutput {
  std::mutex lock;
  std::map<std::size_t, std::string> groups;  // linear group index -> text
  void flush();  // writes everything to stdout in group order
};

struct PrintfSink {
  PrintfOutput* output = nullptr;
  std::size_t group = 0;
  std::string text;
};

// Called by kernel code: formats `format` with the arguments packed in
// `record` (see image.cpp: an 8-byte header per argument, then its value).
extern "C" int emu_printf(void* sink, const char* format, const unsigned char* record,
                          std::uint64_t size);

}  // namespace emu::exec
