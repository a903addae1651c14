// Little-endian fields and the FNV-1a checksum of the runtime's files
// (program binaries, compile-cache entries, the kernel table of stored code)
// and of the SPIR-V helper's answers: one writer and one reader for all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace emu {

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ull;

inline std::uint64_t fnv1a(std::uint64_t h, const void* data, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

// The `n`-byte little-endian number at `data`.
inline std::uint64_t get_le(const void* data, int n) {
  const auto* p = static_cast<const unsigned char*>(data);
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

inline std::uint32_t get32(const void* data) { return static_cast<std::uint32_t>(get_le(data, 4)); }

// Appends fields to a byte string.
class ByteWriter {
 public:
  explicit ByteWriter(std::size_t expected = 0) { out_.reserve(expected); }

  void u8(std::uint8_t v) { put(v, 1); }
  void u16(std::uint16_t v) { put(v, 2); }
  void u32(std::uint32_t v) { put(v, 4); }
  void u64(std::uint64_t v) { put(v, 8); }
  void bytes(const void* p, std::size_t n) { out_.append(static_cast<const char*>(p), n); }
  void bytes(const std::string& s) { out_ += s; }
  // A string as its length, in a u32 or a u64, and its bytes.
  void str32(const std::string& s) {
    u32(static_cast<std::uint32_t>(s.size()));
    out_ += s;
  }
  void str64(const std::string& s) {
    u64(s.size());
    out_ += s;
  }
  // Overwrites the u64 written at byte `at`: a field (a checksum) known only
  // once what follows it is written.
  void set_u64(std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out_[at + i] = static_cast<char>(v >> (8 * i));
  }

  const std::string& data() const { return out_; }
  std::size_t size() const { return out_.size(); }
  std::string take() { return std::move(out_); }

 private:
  void put(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out_ += static_cast<char>(v >> (8 * i));
  }
  std::string out_;
};

// Reads fields in order from `size` bytes at `data`, never past their end.
// The first read that does not fit fails the reader, and every later read
// fails too: numbers read as 0, strings as empty, bytes() as null. Callers
// read a whole record and then ask ok() (or done(), which also wants every
// byte used).
class ByteReader {
 public:
  ByteReader(const void* data, std::size_t size) : p_(static_cast<const char*>(data)), left_(size) {}

  bool ok() const { return ok_; }
  bool done() const { return ok_ && left_ == 0; }
  std::size_t left() const { return left_; }
  void fail() { ok_ = false; }

  std::uint8_t u8() { return static_cast<std::uint8_t>(get(1)); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(get(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(get(4)); }
  std::uint64_t u64() { return get(8); }
  // The next `n` bytes, or null when fewer are left.
  const char* bytes(std::uint64_t n) {
    if (!ok_ || n > left_) {
      ok_ = false;
      return nullptr;
    }
    const char* at = p_;
    p_ += n;
    left_ -= n;
    return at;
  }
  // A string written by ByteWriter::str32 or str64; its length is checked
  // against the bytes left before anything is allocated.
  std::string str32() { return str(u32()); }
  std::string str64() { return str(u64()); }
  // Whether `count` records of at least `bytes` bytes each can follow (the
  // bound on a count read from the input); if not, the reader fails.
  bool room(std::uint64_t count, std::uint64_t bytes) {
    if (count > left_ / bytes) ok_ = false;
    return ok_;
  }

 private:
  std::uint64_t get(int n) {
    const char* at = bytes(static_cast<std::uint64_t>(n));
    return at ? get_le(at, n) : 0;
  }
  std::string str(std::uint64_t n) {
    const char* at = bytes(n);
    return at ? std::string(at, n) : std::string();
  }

  const char* p_;
  std::uint64_t left_;
  bool ok_ = true;
};

}  // namespace emu
