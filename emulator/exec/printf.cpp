// The host side of printf in kernels: the C99 conversions plus OpenCL's
// vector specifier (%v4f, %v2hlx ...), each vector element printed with the
// element's conversion and separated by commas.
#include "exec/printf.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace emu::exec {
namespace {

struct Arg {
  unsigned kind = 0;   // 0 integer, 1 floating, 2 pointer
  unsigned bytes = 0;  // of one element
  unsigned lanes = 0;
  const unsigned char* data = nullptr;
};

// Reads the next argument of the record, or false when none is left.
bool next_arg(const unsigned char*& at, const unsigned char* end, Arg& a) {
  if (end - at < 8) return false;
  std::uint32_t header;
  std::memcpy(&header, at, 4);
  a.kind = header & 0xff;
  a.bytes = (header >> 8) & 0xff;
  a.lanes = header >> 16;
  const std::size_t size = std::size_t(a.bytes) * (a.lanes == 3 ? 4 : a.lanes);
  const std::size_t padded = (size + 7) / 8 * 8;
  if (std::size_t(end - at - 8) < padded || a.bytes == 0 || a.bytes > 8) return false;
  a.data = at + 8;
  at += 8 + padded;
  return true;
}

std::uint64_t raw(const Arg& a, unsigned lane) {
  std::uint64_t v = 0;
  std::memcpy(&v, a.data + std::size_t(lane) * a.bytes, a.bytes);
  return v;
}

long long as_signed(std::uint64_t v, unsigned bytes) {
  const unsigned shift = 64 - 8 * bytes;
  return static_cast<long long>(v << shift) >> shift;
}

double as_double(const Arg& a, unsigned lane) {
  const std::uint64_t v = raw(a, lane);
  if (a.bytes == 8) {
    double d;
    std::memcpy(&d, &v, 8);
    return d;
  }
  if (a.bytes == 4) {
    float f;
    std::uint32_t u = static_cast<std::uint32_t>(v);
    std::memcpy(&f, &u, 4);
    return f;
  }
  // half
  const unsigned h = static_cast<unsigned>(v), e = (h >> 10) & 31, m = h & 1023;
  double d = e == 0 ? m * (1.0 / (1 << 24)) : e == 31 ? (m ? NAN : INFINITY) : (1024 + m) * std::ldexp(1.0, int(e) - 25);
  return (h & 0x8000) ? -d : d;
}

void append_one(std::string& out, const std::string& directive, char conv, const Arg& a, unsigned lane, int length) {
  char buf[512];
  int n = 0;
  const std::string f = directive + conv;
  if (a.kind == 1) {
    n = std::snprintf(buf, sizeof buf, f.c_str(), as_double(a, lane));
  } else if (a.kind == 2 || conv == 'p') {
    n = std::snprintf(buf, sizeof buf, f.c_str(), reinterpret_cast<void*>(raw(a, lane)));
  } else {
    const std::uint64_t v = raw(a, lane);
    const bool sign = conv == 'd' || conv == 'i';
    // The length modifier decides the printed width: hh char, h short,
    // l 64 bits, hl 32 bits (vectors), none: int (scalars promoted).
    unsigned bytes = length == 1 ? 1 : length == 2 ? 2 : length == 8 ? 8 : length == 4 ? 4 : (a.bytes == 8 ? 8 : 4);
    long long sv = as_signed(v & (bytes == 8 ? ~0ull : ((1ull << (8 * bytes)) - 1)), bytes);
    unsigned long long uv = bytes == 8 ? v : v & ((1ull << (8 * bytes)) - 1);
    if (conv == 'c') {
      n = std::snprintf(buf, sizeof buf, f.c_str(), int(static_cast<unsigned char>(v)));
    } else {
      const std::string ll = directive + "ll" + conv;
      n = sign ? std::snprintf(buf, sizeof buf, ll.c_str(), sv) : std::snprintf(buf, sizeof buf, ll.c_str(), uv);
    }
  }
  if (n > 0) out.append(buf, std::min<std::size_t>(n, sizeof buf - 1));
}

}  // namespace

void PrintfOutput::add(std::size_t group, std::string text, bool text_cut) {
  std::lock_guard<std::mutex> g(lock);
  cut = cut || text_cut;
  held += text.size();
  groups[group] = std::move(text);
  // The highest group is dropped while the lower ones fill the buffer alone.
  while (!groups.empty() && held - std::prev(groups.end())->second.size() >= kPrintfBufferSize) {
    held -= std::prev(groups.end())->second.size();
    groups.erase(std::prev(groups.end()));
    cut = true;
  }
}

void PrintfOutput::flush() {
  std::lock_guard<std::mutex> g(lock);
  std::size_t left = kPrintfBufferSize;
  bool newline = true;  // the last byte written ends a line
  for (auto& [group, text] : groups) {
    const std::size_t n = std::min(left, text.size());
    std::fwrite(text.data(), 1, n, stdout);
    if (n) newline = text[n - 1] == '\n';
    cut = cut || n < text.size();
    left -= n;
  }
  if (cut)
    std::fprintf(stdout, "%sprintf: the output of kernel '%s' was cut at %zu bytes (CL_DEVICE_PRINTF_BUFFER_SIZE)\n",
                 newline ? "" : "\n", kernel.c_str(), kPrintfBufferSize);
  if (!groups.empty() || cut) std::fflush(stdout);
  groups.clear();
  held = 0;
  cut = false;
}

extern "C" int emu_printf(void* sink_ptr, const char* format, const unsigned char* record, std::uint64_t size) {
  auto* sink = static_cast<PrintfSink*>(sink_ptr);
  if (!sink || !format) return -1;
  if (sink->cut) return -1;  // the group's buffer is full: nothing more is printed
  std::string out;
  const unsigned char* at = record;
  const unsigned char* end = record + size;
  for (const char* p = format; *p;) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    if (p[1] == '%') {
      out += '%';
      p += 2;
      continue;
    }
    // %[flags][width][.precision][vN][length]conversion
    std::string directive = "%";
    ++p;
    while (*p && std::strchr("-+ #0", *p)) directive += *p++;
    while (*p >= '0' && *p <= '9') directive += *p++;
    if (*p == '.') {
      directive += *p++;
      while (*p >= '0' && *p <= '9') directive += *p++;
    }
    unsigned lanes = 0;
    if (*p == 'v') {
      ++p;
      while (*p >= '0' && *p <= '9') lanes = lanes * 10 + unsigned(*p++ - '0');
    }
    int length = 0;
    if (p[0] == 'h' && p[1] == 'h') length = 1, p += 2;
    else if (p[0] == 'h' && p[1] == 'l') length = 4, p += 2;
    else if (p[0] == 'h') length = 2, p += 1;
    else if (p[0] == 'l') length = 8, p += 1;
    const char conv = *p;
    if (!conv || !std::strchr("diouxXfFeEgGaAcsp", conv)) return -1;
    ++p;
    Arg a;
    if (!next_arg(at, end, a)) return -1;
    if (conv == 's') {
      const char* s = reinterpret_cast<const char*>(raw(a, 0));
      char buf[4096];
      const int n = std::snprintf(buf, sizeof buf, (directive + 's').c_str(), s ? s : "(null)");
      if (n > 0) out.append(buf, std::min<std::size_t>(n, sizeof buf - 1));
      continue;
    }
    const unsigned count = lanes ? lanes : 1;
    for (unsigned i = 0; i < count && i < (a.lanes ? a.lanes : 1); ++i) {
      if (i) out += ',';
      append_one(out, directive, conv, a, i, length);
    }
  }
  // Past the buffer's size the text could never be printed.
  const std::size_t room = kPrintfBufferSize - sink->text.size();
  if (out.size() > room) {
    sink->text.append(out, 0, room);
    sink->cut = true;
    return -1;
  }
  sink->text += out;
  return 0;
}

}  // namespace emu::exec
