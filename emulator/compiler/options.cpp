// Build options and the target instruction set.
#include "compiler/compiler.h"
#include "device.h"

#include <llvm/ADT/SmallVector.h>
#include <llvm/ADT/StringMap.h>
#include <llvm/Support/Allocator.h>
#include <llvm/Support/CommandLine.h>
#include <llvm/Support/Host.h>
#include <llvm/Support/StringSaver.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace emu {

std::mutex& compiler_lock() {
  static std::mutex m;
  return m;
}

std::string printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f || c == '\\') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// ---- Target instruction set -------------------------------------------------

namespace {

const char kTargetVariable[] = "CL_CONFIG_CPU_TARGET_ARCH";
const char kAvxValue[] = "tavik-avx";

}  // namespace

// Whether this processor runs code of `target`. The processor's features
// are read once: each read is a series of cpuid instructions, slow where a
// hypervisor traps them.
bool host_runs(std::uint32_t target) {
  static const std::uint32_t runs = [] {
    llvm::StringMap<bool> f;
    std::uint32_t mask = 1u << kTargetSse2;
    if (!llvm::sys::getHostCPUFeatures(f)) return mask;
    auto has = [&](const char* n) { return f.lookup(n); };
    if (has("sse4.2") && has("popcnt")) mask |= 1u << kTargetSse42;
    if (has("avx")) mask |= 1u << kTargetAvx;
    if (has("avx2") && has("fma") && has("bmi2")) mask |= 1u << kTargetAvx2;
    if (has("avx512f") && has("avx512bw") && has("avx512vl") && has("avx512dq")) mask |= 1u << kTargetAvx512;
    return mask;
  }();
  return target < 32 && (runs >> target & 1);
}

std::uint32_t best_host_target() {
  for (std::uint32_t t : {kTargetAvx512, kTargetAvx2, kTargetAvx, kTargetSse42})
    if (host_runs(t)) return t;
  return kTargetSse2;
}

const char* target_name(std::uint32_t id) {
  switch (id) {
    case kTargetSse2: return "sse2";
    case kTargetSse42: return "sse4.2";
    case kTargetAvx: return "avx";
    case kTargetAvx2: return "avx2";
    case kTargetAvx512: return "avx512";
    default: return nullptr;
  }
}

bool choose_target(std::uint32_t& id, std::string& log, bool verbose) {
  const char* value = std::getenv(kTargetVariable);
  if (!value) {
    id = best_host_target();
    if (verbose) log += std::string("Target instruction set: ") + target_name(id) + " (host default)\n";
    return true;
  }
  if (std::strcmp(value, kAvxValue) == 0) {
    id = kTargetAvx;
    if (verbose) log += std::string("Target instruction set: avx (") + kTargetVariable + "=" + kAvxValue + ")\n";
    return true;
  }
  log += std::string("error: unsupported value '") + printable(value) + "' of " + kTargetVariable +
         "; accepted values: '" + kAvxValue + "' (or leave it unset for the host's best instruction set)\n";
  return false;
}

std::uint32_t device_target() {
  const char* value = std::getenv(kTargetVariable);
  return value && std::strcmp(value, kAvxValue) == 0 ? kTargetAvx : best_host_target();
}

// ---- Build options ----------------------------------------------------------

namespace {

// Options without a value that the compiler takes.
const char* const kCompileFlags[] = {
    "-w",
    "-Werror",
    "-cl-single-precision-constant",
    "-cl-denorms-are-zero",
    "-cl-fp32-correctly-rounded-divide-sqrt",
    "-cl-opt-disable",
    "-cl-mad-enable",
    "-cl-no-signed-zeros",
    "-cl-unsafe-math-optimizations",
    "-cl-finite-math-only",
    "-cl-fast-relaxed-math",
    "-cl-kernel-arg-info",
    "-cl-uniform-work-group-size",
    "-cl-strict-aliasing",
};

// Options the linker takes; the math ones are accepted and have no effect on
// bitcode that is already compiled.
const char* const kLinkFlags[] = {
    "-cl-denorms-are-zero",  "-cl-no-signed-zeros",   "-cl-unsafe-math-optimizations",
    "-cl-finite-math-only",  "-cl-fast-relaxed-math", "-enable-link-options",
};

// The checking mode for one program, taken by every step (it acts where an
// executable is made: clBuildProgram, clLinkProgram); never handed to clang.
const char kCheckOption[] = "-orvel-emu-check";
// A build log that names the target instruction set and adds the runtime's
// notes, taken by every step; never handed to clang.
const char kVerboseOption[] = "-orvel-emu-verbose";

// The OpenCL C versions -cl-std names ("CL1.2" or "cl1.2"), as major * 10 +
// minor; a device takes those up to its own version.
const int kStandards[] = {10, 11, 12, 20, 30};

// The version -cl-std=`value` names, or 0.
int standard_version(const std::string& value) {
  for (int v : kStandards) {
    const std::string text = opencl_c_version_text(v);
    if (value == "CL" + text || value == "cl" + text) return v;
  }
  return 0;
}

std::string accepted_standards() {
  std::string s;
  for (int v : kStandards)
    if (v <= kDeviceOpenCLC) s += (s.empty() ? "CL" : ", CL") + opencl_c_version_text(v);
  return s;
}

// Splits build options into words as a POSIX shell splits a command line,
// without any expansion: blanks separate words; a backslash outside quotes
// takes the next character literally (backslash-newline joins lines); single
// quotes keep everything up to the next single quote; double quotes keep
// everything but a backslash before $ ` " \ or a newline. Returns false with
// a reason for an unterminated quote.
bool split_words(const char* text, std::vector<std::string>& words, std::string& error) {
  std::string word;
  bool in_word = false;
  for (const char* p = text; *p; ++p) {
    const char c = *p;
    if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
      continue;
    }
    if (c == '\\' && p[1] == '\n') {  // a line continuation is no word
      ++p;
      continue;
    }
    in_word = true;
    if (c == '\\') {
      if (p[1]) word += *++p;
      else word += c;
    } else if (c == '\'') {
      const char* end = std::strchr(p + 1, '\'');
      if (!end) {
        error = "unterminated single quote";
        return false;
      }
      word.append(p + 1, end);
      p = end;
    } else if (c == '"') {
      for (++p;; ++p) {
        if (!*p) {
          error = "unterminated double quote";
          return false;
        }
        if (*p == '"') break;
        if (*p == '\\' && p[1] && std::strchr("$`\"\\\n", p[1])) {
          if (*++p != '\n') word += *p;
        } else {
          word += *p;
        }
      }
    } else {
      word += c;
    }
  }
  if (in_word) words.push_back(word);
  return true;
}

template <size_t N>
bool listed(const char* const (&list)[N], const std::string& word) {
  for (const char* s : list)
    if (word == s) return true;
  return false;
}

}  // namespace

bool parse_options(const char* text, OptionUse use, Options& out, std::string& log) {
  out = Options{};
  if (!text) return true;
  const char* what = use == OptionUse::link ? "linker" : "build";
  auto refuse = [&](const std::string& msg) {
    log += std::string("error: ") + msg + "\n";
    return false;
  };
  std::vector<std::string> words;
  std::string split_error;
  if (!split_words(text, words, split_error))
    return refuse(split_error + " in " + std::string(what) + " options");
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == kCheckOption) {
      // Reports name arguments as the source does.
      if (!out.check && use != OptionUse::link) out.clang.push_back("-fno-discard-value-names");
      out.check = true;
      continue;
    }
    if (w == kVerboseOption) {
      out.verbose = true;
      continue;
    }
    if (use == OptionUse::link) {
      if (w == "-create-library") {
        out.create_library = true;
        continue;
      }
      if (listed(kLinkFlags, w)) continue;
      return refuse(std::string("unrecognized ") + what + " option '" + printable(w) + "'");
    }
    if (w == "-D" || w == "-I") {
      // Joined into one argument, so that clang cannot read the value as an
      // option of its own.
      if (i + 1 == words.size() || words[i + 1].empty())
        return refuse("missing argument to " + std::string(what) + " option '" + w + "'");
      out.clang.push_back(w + words[++i]);
      continue;
    }
    if ((w.compare(0, 2, "-D") == 0 || w.compare(0, 2, "-I") == 0) && w.size() > 2) {
      out.clang.push_back(w);
      continue;
    }
    if (w.compare(0, 8, "-cl-std=") == 0) {
      const int version = standard_version(w.substr(8));
      if (version == 0 || version > kDeviceOpenCLC)
        return refuse("unsupported OpenCL C version in " + std::string(what) + " option '" + printable(w) +
                      "'; the device supports OpenCL C " + opencl_c_version_text(kDeviceOpenCLC) +
                      " (accepted: " + accepted_standards() + ")");
      out.clang.push_back(w);
      continue;
    }
    if (listed(kCompileFlags, w)) {
      out.clang.push_back(w);
      continue;
    }
    return refuse(std::string("unrecognized ") + what + " option '" + printable(w) + "'");
  }
  return true;
}

}  // namespace emu
