// The helper process orvel-emu-spirv: where it is, whether it may run, and
// one exchange with it.
#pragma once

#include "bytes.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace emu {

// The helper's path, fixed when the library was loaded: next to the library,
// canonical. Empty when the library could not tell where it is.
const std::string& helper_path();

// Opens the helper for running it (O_PATH). -1, with one log line naming
// `what`, when the file is missing or is not to be trusted: it must be a
// regular executable file, owned by root or by the library's owner and not
// writable by others.
int open_helper(const char* what, std::string& log);

constexpr char kFrameEnd[] = "\nEND\n";

// The helper's answer: a tag, the payload's length (8 bytes, little-endian),
// the payload and an end marker. "OK\n" carries the result, "ER\n" the
// reason of a refusal. The runtime takes nothing from an answer that is not
// complete.
inline std::string frame_reply(bool ok, const std::string& payload) {
  ByteWriter w(3 + 8 + payload.size() + sizeof kFrameEnd - 1);
  w.bytes(ok ? "OK\n" : "ER\n", 3);
  w.u64(payload.size());
  w.bytes(payload);
  w.bytes(kFrameEnd, sizeof kFrameEnd - 1);
  return w.take();
}

// Validates the framing; true with `ok` and `payload` set when it is complete.
inline bool parse_reply(const std::string& reply, bool& ok, std::string& payload) {
  constexpr std::size_t kHead = 11, kTail = sizeof kFrameEnd - 1;
  if (reply.size() < kHead + kTail) return false;
  const bool is_ok = reply.compare(0, 3, "OK\n") == 0;
  if (!is_ok && reply.compare(0, 3, "ER\n") != 0) return false;
  const std::uint64_t length = get_le(reply.data() + 3, 8);
  if (length != reply.size() - kHead - kTail || reply.compare(reply.size() - kTail, kTail, kFrameEnd) != 0)
    return false;
  ok = is_ok;
  payload = reply.substr(kHead, length);
  return true;
}

// Runs the helper with `mode` as its one argument (none if null), hands it
// `input` on its standard input and reads its answer. True when the answer
// is complete and well framed, and, for an "OK" answer, the helper exited
// with status 0: `ok` tells which answer it was and `payload` holds it.
// False, with a log line naming `what`, in every other case: the helper is
// missing, untrusted or cannot start, crashes, fails, answers incompletely,
// or does not finish within one deadline for the whole exchange (it is then
// killed). The helper is always reaped before this returns.
bool run_helper(const char* mode, const char* what, const std::string& input, bool& ok,
                std::string& payload, std::string& log);

}  // namespace emu
