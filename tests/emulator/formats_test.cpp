// The runtime's own file formats, byte for byte: the program binary container
// and the kernel table of stored host code. Files written by one build are
// read by another, so these bytes may never change by accident. Every
// shortened copy of a good file is refused with a reason.
#include "compiler/compiler.h"
#include "exec/kernel_table.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

emu::Container container(std::uint32_t kind, std::string native) {
  emu::Container c;
  c.kind = kind;
  c.target = emu::kTargetAvx2;
  c.bitcode = "BC\xc0\xde";
  c.native = std::move(native);
  return c;
}

// An x86-64 ELF relocatable object's fixed header, as far as the reader looks.
std::string elf_header() {
  std::string e(64, '\0');
  const unsigned char head[20] = {0x7f, 'E', 'L', 'F', 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 62, 0};
  e.replace(0, sizeof head, reinterpret_cast<const char*>(head), sizeof head);
  return e;
}

TEST(Formats, ContainerBytes) {
  const std::string object = emu::pack_container(container(1, ""));
  EXPECT_EQ(hex(object),
            "4f454d5542494e00"  // magic
            "02000000" "01000000" "04000000" "30000000"  // version, kind, target, header size
            "0400000000000000"  // bitcode length
            "ea00c43ddf71c7d6"  // checksum
            "0000000000000000"  // native code length
            "4243c0de");
  const std::string executable = emu::pack_container(container(4, elf_header()));
  EXPECT_EQ(hex(executable.substr(0, 48)),
            "4f454d5542494e00" "02000000" "04000000" "04000000" "30000000"
            "0400000000000000" "d64412a69d69f48d" "4000000000000000");
  EXPECT_EQ(executable.substr(48), "BC\xc0\xde" + elf_header());
}

TEST(Formats, ContainerReadsBackAndRefusesEveryShortenedCopy) {
  const emu::Container made = container(4, elf_header());
  const std::string bytes = emu::pack_container(made);
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  emu::Container back;
  std::string why;
  ASSERT_TRUE(emu::unpack_container(data, bytes.size(), back, why)) << why;
  EXPECT_EQ(back.kind, made.kind);
  EXPECT_EQ(back.target, made.target);
  EXPECT_EQ(back.bitcode, made.bitcode);
  EXPECT_EQ(back.native, made.native);
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    // A copy of its own, so that a read past the end is a read past the heap block.
    const std::string cut = bytes.substr(0, n);
    why.clear();
    EXPECT_FALSE(emu::unpack_container(reinterpret_cast<const unsigned char*>(cut.data()), n, back, why)) << n;
    EXPECT_FALSE(why.empty()) << n;
  }
}

// The reasons a damaged header is refused with, one case each.
TEST(Formats, ContainerRefusalReasons) {
  const std::string good = emu::pack_container(container(1, ""));
  struct Case {
    std::size_t at;
    unsigned char value;
    const char* why;
  };
  const Case cases[] = {
      {0, 'X', "not a program binary of this platform"},
      {8, 3, "unsupported binary format version 3"},
      {12, 3, "damaged binary header"},
      {16, 9, "damaged binary header"},
      {20, 40, "damaged binary header"},
      {24, 5, "truncated binary"},
      {24, 3, "trailing bytes after the binary"},
      {32, 0, "binary checksum mismatch"},
      {40, 1, "truncated binary"},
  };
  for (const Case& c : cases) {
    std::string bad = good;
    bad[c.at] = static_cast<char>(c.value);
    emu::Container out;
    std::string why;
    EXPECT_FALSE(emu::unpack_container(reinterpret_cast<const unsigned char*>(bad.data()), bad.size(), out, why));
    EXPECT_EQ(why, c.why) << "byte " << c.at;
  }
}

emu::exec::KernelTable table() {
  emu::exec::KernelTable t;
  emu::exec::KernelInfo k;
  k.name = "scale";
  emu::exec::ArgInfo buffer;
  buffer.kind = emu::exec::ArgKind::global;
  buffer.size = buffer.align = sizeof(void*);
  buffer.address = CL_KERNEL_ARG_ADDRESS_GLOBAL;
  buffer.type_qualifier = CL_KERNEL_ARG_TYPE_RESTRICT;
  buffer.type_name = "float*";
  buffer.name = "out";
  emu::exec::ArgInfo factor;
  factor.size = factor.align = 4;
  factor.type_name = "float";
  factor.name = "k";
  k.args = {buffer, factor};
  k.arg_names = true;
  k.required_size[0] = 64;
  k.required_size[1] = k.required_size[2] = 1;
  k.attributes = "reqd_work_group_size(64,1,1)";
  k.private_size = 256;
  k.barriers = true;
  k.static_local_size = 512;
  k.local_variables = {{"tile", 0, 256}};
  t.kernels.push_back(k);
  t.groups.push_back("emu.group.scale");
  return t;
}

TEST(Formats, KernelTableBytes) {
  EXPECT_EQ(hex(emu::exec::write_kernel_table(table())),
            "4f454d554b544231" "01000000"          // magic, kernel count
            "05000000" "7363616c65"                // name
            "0f000000" "656d752e67726f75702e7363616c65"  // work-group function
            "02000000"                             // arguments
            "00" "0800000000000000" "0800000000000000" "9b110000" "a3110000" "0200000000000000"
            "06000000" "666c6f61742a" "03000000" "6f7574"
            "03" "0400000000000000" "0400000000000000" "9e110000" "a3110000" "0000000000000000"
            "05000000" "666c6f6174" "01000000" "6b"
            "01" "4000000000000000" "0100000000000000" "0100000000000000"
            "1c000000" "726571645f776f726b5f67726f75705f73697a652836342c312c3129"
            "0001000000000000"                     // private size
            "00000000"                             // refusal
            "01" "0002000000000000"                // barriers, static local size
            "01000000" "04000000" "74696c65" "0000000000000000" "0001000000000000");
}

TEST(Formats, KernelTableReadsBackAndRefusesEveryShortenedCopy) {
  const std::string bytes = emu::exec::write_kernel_table(table());
  emu::exec::KernelTable back;
  std::string why;
  ASSERT_TRUE(emu::exec::read_kernel_table(bytes.data(), bytes.size(), back, why)) << why;
  EXPECT_EQ(emu::exec::write_kernel_table(back), bytes);
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    const std::string cut = bytes.substr(0, n);
    emu::exec::KernelTable out;
    why.clear();
    EXPECT_FALSE(emu::exec::read_kernel_table(cut.data(), n, out, why)) << n;
    EXPECT_FALSE(why.empty()) << n;
    EXPECT_TRUE(out.kernels.empty()) << n;
  }
  why.clear();
  EXPECT_FALSE(emu::exec::read_kernel_table((bytes + "x").data(), bytes.size() + 1, back, why));
  EXPECT_EQ(why, "trailing bytes after the kernel table");
}

}  // namespace
