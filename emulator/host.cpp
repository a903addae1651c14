// Host facts for the device queries, read from sysfs and /proc once.
#include "host.h"

#include "compiler/compiler.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace emu {
namespace {

std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string s;
  std::getline(in, s);
  return s;
}

// "32768K", "1M" or "512" as bytes.
std::uint64_t size_text(const std::string& s) {
  char* end = nullptr;
  const unsigned long long n = std::strtoull(s.c_str(), &end, 10);
  if (end == s.c_str()) return 0;
  if (*end == 'K') return n << 10;
  if (*end == 'M') return n << 20;
  if (*end == 'G') return n << 30;
  return n;
}

}  // namespace

unsigned host_clock_mhz() {
  static const unsigned mhz = [] {
    const std::string khz = first_line("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
    if (const unsigned long n = std::strtoul(khz.c_str(), nullptr, 10)) return static_cast<unsigned>(n / 1000);
    std::ifstream in("/proc/cpuinfo");
    double best = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.compare(0, 7, "cpu MHz") != 0) continue;
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos) best = std::max(best, std::atof(line.c_str() + colon + 1));
    }
    return static_cast<unsigned>(std::lround(best));
  }();
  return mhz;
}

CacheInfo host_last_level_cache() {
  static const CacheInfo info = [] {
    CacheInfo best;
    int best_level = 0;
    for (int i = 0;; ++i) {
      const std::string dir = "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(i) + "/";
      const std::string level = first_line(dir + "level");
      if (level.empty()) break;
      if (first_line(dir + "type") == "Instruction") continue;
      const int l = std::atoi(level.c_str());
      if (l < best_level) continue;
      best_level = l;
      best.size = size_text(first_line(dir + "size"));
      best.line = static_cast<unsigned>(std::atoi(first_line(dir + "coherency_line_size").c_str()));
    }
    if (best.size) return best;
    for (auto [size, line] : {std::pair{_SC_LEVEL3_CACHE_SIZE, _SC_LEVEL3_CACHE_LINESIZE},
                              std::pair{_SC_LEVEL2_CACHE_SIZE, _SC_LEVEL2_CACHE_LINESIZE},
                              std::pair{_SC_LEVEL1_DCACHE_SIZE, _SC_LEVEL1_DCACHE_LINESIZE}}) {
      const long s = sysconf(size), n = sysconf(line);
      if (s > 0) return CacheInfo{static_cast<std::uint64_t>(s), n > 0 ? static_cast<unsigned>(n) : 0};
    }
    return best;
  }();
  return info;
}

VectorBytes vector_bytes(std::uint32_t target) {
  switch (target) {
    case kTargetAvx: return {16, 32, 16, 32};     // 256-bit floating point, 128-bit integers
    case kTargetAvx2: return {32, 32, 32, 32};
    case kTargetAvx512: return {64, 64, 32, 32};  // code is made with 256-bit vectors preferred
    default: return {16, 16, 16, 16};
  }
}

}  // namespace emu
