// Fuzz target: the build-option tokeniser and checker of the emulation
// runtime. The first byte picks the step (compile, build or link), the rest
// is the option text up to its first NUL.
//
// Checked: the same text always gives the same answer; a refusal writes one
// "error: " line whose every byte is printable; what is accepted is only
// options the runtime knows, each handed to clang as one argument.
#include "compiler/compiler.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void require(bool ok, const char* what, const std::string& text) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_options: %s for '%s'\n", what, emu::printable(text).c_str());
    std::abort();
  }
}

bool starts(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The options of a compile or build that take no value.
bool known_flag(const std::string& w) {
  static const char* const flags[] = {
      "-w", "-Werror", "-cl-single-precision-constant", "-cl-denorms-are-zero",
      "-cl-fp32-correctly-rounded-divide-sqrt", "-cl-opt-disable", "-cl-mad-enable",
      "-cl-no-signed-zeros", "-cl-unsafe-math-optimizations", "-cl-finite-math-only",
      "-cl-fast-relaxed-math", "-cl-kernel-arg-info", "-cl-uniform-work-group-size",
      "-cl-strict-aliasing",
      "-fno-discard-value-names"};  // what -orvel-emu-check hands clang, so reports name arguments
  for (const char* f : flags)
    if (w == f) return true;
  return false;
}

bool known_standard(const std::string& w) {
  if (!starts(w, "-cl-std=") || w.size() != 13) return false;
  const std::string v = w.substr(8);
  for (const char* s : {"CL1.0", "CL1.1", "CL1.2"})  // up to the device's OpenCL C 1.2
    if (v == s || (v[0] == 'c' && v[1] == 'l' && v.substr(2) == std::string(s).substr(2))) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const emu::OptionUse uses[] = {emu::OptionUse::compile, emu::OptionUse::build,
                                        emu::OptionUse::link};
  const emu::OptionUse use = uses[data[0] % 3];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const char* c_text = text.c_str();  // cut at the first NUL, as a C caller's text is

  emu::Options out, again;
  std::string log, log_again;
  const bool ok = emu::parse_options(c_text, use, out, log);
  const bool ok_again = emu::parse_options(c_text, use, again, log_again);
  require(ok == ok_again && log == log_again && out.clang == again.clang &&
              out.create_library == again.create_library,
          "two parses differ", text);

  if (!ok) {
    require(starts(log, "error: ") && log.find('\n') == log.size() - 1, "not one error line", text);
    for (std::size_t i = 0; i + 1 < log.size(); ++i) {
      const unsigned char ch = static_cast<unsigned char>(log[i]);
      require(ch >= 0x20 && ch != 0x7f, "unprintable byte in the log", text);
    }
    return 0;
  }
  require(log.empty(), "accepted options wrote a log", text);
  if (use == emu::OptionUse::link) {
    require(out.clang.empty(), "link options handed to the compiler", text);
    return 0;
  }
  require(!out.create_library, "-create-library outside a link", text);
  // Every argument clang gets is one option the runtime knows, a value
  // joined to its -D or -I: no word of the text can reach clang as an
  // option of its own.
  for (const std::string& w : out.clang)
    require(((starts(w, "-D") || starts(w, "-I")) && w.size() > 2) || known_standard(w) || known_flag(w),
            "an unknown option was accepted", text);
  return 0;
}
