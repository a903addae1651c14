// The program binary container.
//
// Layout, all integers little-endian:
//   0  magic "OEMUBIN\0"              8 bytes
//   8  format version (1)             u32
//  12  kind (CL_PROGRAM_BINARY_TYPE_*) u32: 1 object, 2 library, 4 executable
//  16  target instruction set         u32: TargetId
//  20  header size (40)               u32
//  24  payload length                 u64
//  32  checksum                       u64: FNV-1a over bytes 0..31 and payload
//  40  payload: LLVM bitcode
// The reader checks every field and the checksum before the payload is
// handed to anything else, so a damaged file is refused, never parsed.
#include "compiler.h"

#include <cstring>

namespace emu {
namespace {

const unsigned char kMagic[8] = {'O', 'E', 'M', 'U', 'B', 'I', 'N', 0};
constexpr std::uint32_t kFormatVersion = 1;
constexpr std::size_t kHeaderSize = 40;

void put32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put64(unsigned char* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
std::uint32_t get32(const unsigned char* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
std::uint64_t get64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

std::uint64_t fnv1a(std::uint64_t h, const unsigned char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

std::uint64_t checksum(const unsigned char* header, const unsigned char* payload, std::size_t n) {
  std::uint64_t h = fnv1a(0xcbf29ce484222325ull, header, 32);
  return fnv1a(h, payload, n);
}

bool known_kind(std::uint32_t k) { return k == 1 || k == 2 || k == 4; }

}  // namespace

std::string pack_container(const Container& c) {
  std::string out(kHeaderSize + c.bitcode.size(), '\0');
  auto* p = reinterpret_cast<unsigned char*>(&out[0]);
  std::memcpy(p, kMagic, 8);
  put32(p + 8, kFormatVersion);
  put32(p + 12, c.kind);
  put32(p + 16, c.target);
  put32(p + 20, kHeaderSize);
  put64(p + 24, c.bitcode.size());
  std::memcpy(p + kHeaderSize, c.bitcode.data(), c.bitcode.size());
  put64(p + 32, checksum(p, p + kHeaderSize, c.bitcode.size()));
  return out;
}

bool unpack_container(const unsigned char* data, std::size_t size, Container& out,
                      std::string& why) {
  if (!data || size == 0) {
    why = "the binary is empty";
    return false;
  }
  if (size < kHeaderSize || std::memcmp(data, kMagic, 8) != 0) {
    why = "not a program binary of this platform";
    return false;
  }
  if (get32(data + 8) != kFormatVersion) {
    why = "unsupported binary format version " + std::to_string(get32(data + 8));
    return false;
  }
  if (get32(data + 20) != kHeaderSize || !known_kind(get32(data + 12)) ||
      !target_name(get32(data + 16))) {
    why = "damaged binary header";
    return false;
  }
  const std::uint64_t length = get64(data + 24);
  if (length != size - kHeaderSize) {
    why = length > size - kHeaderSize ? "truncated binary" : "trailing bytes after the binary";
    return false;
  }
  if (length == 0 || checksum(data, data + kHeaderSize, length) != get64(data + 32)) {
    why = "binary checksum mismatch";
    return false;
  }
  out.kind = get32(data + 12);
  out.target = get32(data + 16);
  out.bitcode.assign(reinterpret_cast<const char*>(data + kHeaderSize), length);
  return true;
}

}  // namespace emu
