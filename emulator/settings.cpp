// Environment settings: parsing, fallbacks, one warning per setting.
#include "settings.h"

#include <sched.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <strings.h>
#include <thread>

namespace emu::settings {
namespace {

const char* value_of(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

// Values are shown as given, with control bytes escaped: they may come
// from anywhere.
std::string shown(const char* v) {
  std::string s;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(v); *p && s.size() < 80; ++p) {
    if (*p < 0x20 || *p == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", *p);
      s += buf;
    } else {
      s += static_cast<char>(*p);
    }
  }
  return s;
}

void warn(const char* name, const char* value, const std::string& accepted, const std::string& used) {
  static std::mutex m;
  static std::set<std::string> warned;
  std::lock_guard<std::mutex> g(m);
  if (!warned.insert(name).second) return;
  std::fprintf(stderr, "orvel-emu: warning: ignoring %s='%s' (accepted: %s); %s\n", name, shown(value).c_str(),
               accepted.c_str(), used.c_str());
}

bool one_of(const char* v, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (strcasecmp(v, w) == 0) return true;
  return false;
}

// The index of the value of `name` in `choices` (exact spelling, a
// null-terminated list); `fallback` when unset, or with the warning, which
// says `used`, for anything else.
int pick(const char* name, const char* const* choices, int fallback, const std::string& used) {
  const char* v = value_of(name);
  if (!v) return fallback;
  std::string accepted;
  for (int i = 0; choices[i]; ++i) {
    if (std::strcmp(v, choices[i]) == 0) return i;
    accepted += (i ? ", " : "") + std::string(choices[i]);
  }
  warn(name, v, accepted, used);
  return fallback;
}

}  // namespace

bool flag(const char* name, bool fallback, const char* what) {
  const char* v = value_of(name);
  if (!v) return fallback;
  if (one_of(v, {"1", "on", "yes", "true"})) return true;
  if (one_of(v, {"0", "off", "no", "false"})) return false;
  warn(name, v, "1, on, yes, true or 0, off, no, false",
       std::string(what) + (fallback ? " stays on" : " stays off"));
  return fallback;
}

long number(const char* name, long low, long high, long fallback, const std::string& fallback_text) {
  const char* v = value_of(name);
  if (!v) return fallback;
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(v, &end, 10);
  if (errno == 0 && end != v && *end == '\0' && n >= low && n <= high) return n;
  warn(name, v, "a whole number from " + std::to_string(low) + " to " + std::to_string(high),
       "using " + fallback_text);
  return fallback;
}

int choice(const char* name, const char* const* choices, int fallback) {
  return pick(name, choices, fallback, std::string("using ") + choices[fallback]);
}

bool check() {
  static const bool on = flag("ORVEL_EMU_CHECK", false, "the checking mode");
  return on;
}

bool cache() { return flag("ORVEL_EMU_CACHE", true, "the compile cache"); }

unsigned threads() {
  static const unsigned n = [] {
    // The cores this process may run on (taskset, a container's CPU set),
    // not every core of the machine: more threads than cores make each
    // launch wait for threads the system has preempted.
    cpu_set_t set;
    const int allowed = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    const unsigned cores = allowed > 0                              ? static_cast<unsigned>(allowed)
                           : std::thread::hardware_concurrency() ? std::thread::hardware_concurrency()
                                                                  : 1;
    return static_cast<unsigned>(
        number("ORVEL_EMU_THREADS", 1, 1024, cores, std::to_string(cores) + " (one per core)"));
  }();
  return n;
}

bool contexts() {
  static const char* const kinds[] = {"loops", "contexts", nullptr};
  return choice("ORVEL_EMU_BARRIERS", kinds, 0) == 1;
}

bool verbose() { return flag("ORVEL_EMU_VERBOSE", false, "verbose build logs"); }

int dump_after(const char* const* stages) { return pick("ORVEL_EMU_DUMP_AFTER", stages, -1, "no module is written"); }

}  // namespace emu::settings
