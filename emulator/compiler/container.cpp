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

// Over the header without its checksum field, then the payload.
std::uint64_t checksum(const void* file, std::size_t header_size, std::size_t n) {
  const auto* header = static_cast<const unsigned char*>(file);
  std::uint64_t h = fnv1a(kFnvOffset, header, 32);
  h = fnv1a(h, header + 40, header_size - 40);
  return fnv1a(h, header + header_size, n);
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
  ByteWriter w(kHeaderSize + payload);
  w.bytes(kMagic, sizeof kMagic);
  w.u32(kFormatVersion);
  w.u32(c.kind);
  w.u32(c.target);
  w.u32(kHeaderSize);
  w.u64(c.bitcode.size());
  w.u64(0);  // the checksum, once the rest is written
  w.u64(c.native.size());
  w.bytes(c.bitcode);
  w.bytes(c.native);
  w.set_u64(32, checksum(w.data().data(), kHeaderSize, payload));
  return w.take();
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
  ByteReader r(data + sizeof kMagic, size - sizeof kMagic);
  const std::uint32_t version = r.u32();
  if (version != 1 && version != kFormatVersion) {
    why = "unsupported binary format version " + std::to_string(version);
    return false;
  }
  const std::uint32_t kind = r.u32();
  const std::uint32_t target = r.u32();
  const std::uint32_t header_field = r.u32();
  const std::uint64_t length = r.u64();
  const std::uint64_t sum = r.u64();
  const std::uint64_t native = version == 1 ? 0 : r.u64();
  const std::size_t header = version == 1 ? kHeaderSizeV1 : kHeaderSize;
  if (size < header || header_field != header || !known_kind(kind) || !target_name(target)) {
    why = size < header ? "truncated binary" : "damaged binary header";
    return false;
  }
  const std::uint64_t room = size - header;
  if (length > room || native > room - length) {
    why = "truncated binary";
    return false;
  }
  if (length + native != room) {
    why = "trailing bytes after the binary";
    return false;
  }
  if (length == 0 || sum != checksum(data, header, room)) {
    why = "binary checksum mismatch";
    return false;
  }
  const unsigned char* code = data + header + length;
  if (native && (kind != 4 /* executable */ || !elf_object(code, native))) {
    why = "damaged native code section";
    return false;
  }
  out.kind = kind;
  out.target = target;
  out.bitcode.assign(reinterpret_cast<const char*>(data + header), length);
  out.native.assign(reinterpret_cast<const char*>(code), native);
  return true;
}

}  // namespace emu
