// The program binary container.
//
// Layout of format version 2, all integers little-endian:
//   0  magic "OEMUBIN\0"              8 bytes
//   8  format version (2)             u32
//  12  kind (CL_PROGRAM_BINARY_TYPE_*) u32: 1 object, 2 library, 4 executable
//  16  target instruction set         u32: TargetId
//  20  header size (48)               u32
//  24  bitcode length                 u64
//  32  checksum                       u64: FNV-1a over bytes 0..31, 40..47,
//                                          the bitcode and the native code
//  40  native code length             u64: 0, or an executable's host code
//  48  LLVM bitcode, then the native code: an x86-64 ELF relocatable object
//      compiled for the target instruction set
// Version 1 (still read) has a 40-byte header without the native code
// length, and its checksum covers bytes 0..31 and the bitcode.
// The reader checks every field and the checksum before the payload is
// handed to anything else, so a damaged file is refused, never parsed.
#include "bytes.h"
#include "compiler/compiler.h"

#include <cstring>

namespace emu {
namespace {

const unsigned char kMagic[8] = {'O', 'E', 'M', 'U', 'B', 'I', 'N', 0};
constexpr std::uint32_t kFormatVersion = 2;
constexpr std::size_t kHeaderSize = 48;
constexpr std::size_t kHeaderSizeV1 = 40;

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


// Over the header without its checksum field, then the payload.
std::uint64_t checksum(const unsigned char* header, std::size_t header_size,
                       const unsigned char* payload, std::size_t n) {
  std::uint64_t h = fnv1a(kFnvOffset, header, 32);
  h = fnv1a(h, header + 40, header_size - 40);
  return fnv1a(h, payload, n);
}

bool known_kind(std::uint32_t k) { return k == 1 || k == 2 || k == 4; }

// An x86-64 ELF relocatable object, as far as its fixed header tells.
bool elf_object(const unsigned char* p, std::size_t n) {
  return n >= 64 && std::memcmp(p, "\x7f" "ELF", 4) == 0 && p[4] == 2 /* 64-bit */ &&
         p[5] == 1 /* little-endian */ && p[16] == 1 && p[17] == 0 /* ET_REL */ &&
         p[18] == 62 && p[19] == 0 /* EM_X86_64 */;
}

}  // namespace

std::string pack_container(const Container& c) {
  const std::size_t payload = c.bitcode.size() + c.native.size();
  std::string out(kHeaderSize + payload, '\0');
  auto* p = reinterpret_cast<unsigned char*>(&out[0]);
  std::memcpy(p, kMagic, 8);
  put32(p + 8, kFormatVersion);
  put32(p + 12, c.kind);
  put32(p + 16, c.target);
  put32(p + 20, kHeaderSize);
  put64(p + 24, c.bitcode.size());
  put64(p + 40, c.native.size());
  std::memcpy(p + kHeaderSize, c.bitcode.data(), c.bitcode.size());
  if (!c.native.empty()) std::memcpy(p + kHeaderSize + c.bitcode.size(), c.native.data(), c.native.size());
  put64(p + 32, checksum(p, kHeaderSize, p + kHeaderSize, payload));
  return out;
}

bool unpack_container(const unsigned char* data, std::size_t size, Container& out,
                      std::string& why) {
  if (!data || size == 0) {
    why = "the binary is empty";
    return false;
  }
  if (size < kHeaderSizeV1 || std::memcmp(data, kMagic, 8) != 0) {
    why = "not a program binary of this platform";
    return false;
  }
  const std::uint32_t version = get32(data + 8);
  if (version != 1 && version != kFormatVersion) {
    why = "unsupported binary format version " + std::to_string(version);
    return false;
  }
  const std::size_t header = version == 1 ? kHeaderSizeV1 : kHeaderSize;
  if (size < header || get32(data + 20) != header || !known_kind(get32(data + 12)) ||
      !target_name(get32(data + 16))) {
    why = size < header ? "truncated binary" : "damaged binary header";
    return false;
  }
  const std::uint64_t length = get64(data + 24);
  const std::uint64_t native = version == 1 ? 0 : get64(data + 40);
  const std::uint64_t room = size - header;
  if (length > room || native > room - length) {
    why = "truncated binary";
    return false;
  }
  if (length + native != room) {
    why = "trailing bytes after the binary";
    return false;
  }
  const std::uint64_t sum = version == 1 ? checksum(data, 40, data + header, length)
                                         : checksum(data, header, data + header, room);
  if (length == 0 || sum != get64(data + 32)) {
    why = "binary checksum mismatch";
    return false;
  }
  const unsigned char* code = data + header + length;
  if (native && (get32(data + 12) != 4 /* executable */ || !elf_object(code, native))) {
    why = "damaged native code section";
    return false;
  }
  out.kind = get32(data + 12);
  out.target = get32(data + 16);
  out.bitcode.assign(reinterpret_cast<const char*>(data + header), length);
  out.native.assign(reinterpret_cast<const char*>(code), native);
  return true;
}

}  // namespace emu
