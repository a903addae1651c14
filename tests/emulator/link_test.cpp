// Linking objects and libraries, and program binaries going out and back in.
#include "emu_client.h"

#include <random>

namespace emu_test {
namespace {

using Link = Client;

const char kCaller[] =
    "int helper(int x);\n"
    "kernel void use(global int* a) { a[get_global_id(0)] = helper(a[0]); }\n";
const char kHelper[] = "int helper(int x) { return x * 2 + (int)sqrt((float)x); }\n";
const char kOther[] =
    "kernel void other(global float* a) { a[0] = native_sin(a[1]); printf(\"%f\", a[0]); }\n";

TEST_F(Link, LinksObjectsInTheGivenOrder) {
  cl_program a = load(object(kCaller));
  cl_program b = load(object(kHelper));
  cl_program c = load(object(kOther));
  cl_int err = -1;
  cl_program linked = link({c, a, b}, nullptr, &err);
  ASSERT_EQ(err, CL_SUCCESS) << log(linked);
  EXPECT_EQ(kind(linked), cl_program_binary_type(CL_PROGRAM_BINARY_TYPE_EXECUTABLE));
  EXPECT_EQ(kernel_names(linked), "other;use");
  size_t n = 0;
  EXPECT_EQ(clGetProgramInfo(linked, CL_PROGRAM_NUM_KERNELS, sizeof n, &n, nullptr), CL_SUCCESS);
  EXPECT_EQ(n, 2u);
  for (cl_program p : {a, b, c, linked}) clReleaseProgram(p);
}

TEST_F(Link, UndefinedFunctionFailsAndIsNamed) {
  cl_program a = load(object(kCaller));
  cl_int err = -1;
  cl_program linked = link({a}, nullptr, &err);
  EXPECT_EQ(err, CL_LINK_PROGRAM_FAILURE);
  ASSERT_NE(linked, nullptr);  // kept so that its log can be read
  EXPECT_NE(log(linked).find("undefined function 'helper'"), std::string::npos) << log(linked);
  cl_build_status status = CL_BUILD_NONE;
  clGetProgramBuildInfo(linked, device, CL_PROGRAM_BUILD_STATUS, sizeof status, &status, nullptr);
  EXPECT_EQ(status, CL_BUILD_ERROR);
  clReleaseProgram(linked);

  // An overloadable function of the user's is mangled, yet not a built-in.
  cl_program o = load(object("__attribute__((overloadable)) int twice(int);\n"
                             "kernel void k(global int* a) { a[0] = twice(a[1]); }\n"));
  linked = link({o}, nullptr, &err);
  EXPECT_EQ(err, CL_LINK_PROGRAM_FAILURE);
  EXPECT_NE(log(linked).find("twice(int)"), std::string::npos) << log(linked);
  for (cl_program p : {a, o, linked}) clReleaseProgram(p);
}

TEST_F(Link, DuplicateDefinitionFailsAndIsNamed) {
  cl_program a = load(object(kHelper));
  cl_program b = load(object(kHelper));
  cl_int err = -1;
  cl_program linked = link({a, b}, nullptr, &err);
  EXPECT_EQ(err, CL_LINK_PROGRAM_FAILURE);
  ASSERT_NE(linked, nullptr);
  EXPECT_NE(log(linked).find("'helper'"), std::string::npos) << log(linked);
  for (cl_program p : {a, b, linked}) clReleaseProgram(p);
}

TEST_F(Link, RefusesWhatCannotBeLinked) {
  cl_int err = -1;
  cl_program src = source(kHelper);  // not compiled
  EXPECT_EQ(link({src}, nullptr, &err), nullptr);
  EXPECT_EQ(err, CL_INVALID_OPERATION);
  ASSERT_EQ(compile(src, nullptr), CL_SUCCESS);
  EXPECT_EQ(link({src}, "-no-such-linker-option", &err), nullptr);
  EXPECT_EQ(err, CL_INVALID_LINKER_OPTIONS);
  EXPECT_EQ(link({}, nullptr, &err), nullptr);
  EXPECT_EQ(err, CL_INVALID_VALUE);
  clReleaseProgram(src);
}

TEST_F(Link, RoundTripThroughBinaries) {
  ScopedEnv verbose("ORVEL_EMU_VERBOSE", "1");  // the log notes the inputs' targets
  // compile -> binary -> load -> link -> binary -> load -> build
  cl_program lib_in = load(object(kHelper));
  cl_int err = -1;
  cl_program lib = link({lib_in}, "-create-library", &err);
  ASSERT_EQ(err, CL_SUCCESS) << log(lib);
  EXPECT_EQ(kind(lib), cl_program_binary_type(CL_PROGRAM_BINARY_TYPE_LIBRARY));
  const Bytes lib_bytes = bytes(lib);
  EXPECT_EQ(header_word(lib_bytes, kKindOffset), unsigned(CL_PROGRAM_BINARY_TYPE_LIBRARY));

  Bytes caller_bytes;
  {
    ScopedEnv avx("CL_CONFIG_CPU_TARGET_ARCH", "tavik-avx");
    caller_bytes = object(kCaller);
  }
  cl_program caller = load(caller_bytes);
  cl_program lib_back = load(lib_bytes);
  EXPECT_EQ(kind(lib_back), cl_program_binary_type(CL_PROGRAM_BINARY_TYPE_LIBRARY));
  cl_program exe = link({caller, lib_back}, nullptr, &err);
  ASSERT_EQ(err, CL_SUCCESS) << log(exe);
  const Bytes exe_bytes = bytes(exe);
  if (header_word(exe_bytes, kTargetOffset) != 3) {
    EXPECT_NE(log(exe).find("note: input 1 was compiled for avx"), std::string::npos) << log(exe);
  }

  cl_program exe_back = load(exe_bytes);
  EXPECT_EQ(kind(exe_back), cl_program_binary_type(CL_PROGRAM_BINARY_TYPE_EXECUTABLE));
  EXPECT_EQ(kernel_names(exe_back), "use");
  EXPECT_EQ(build(exe_back, nullptr), CL_SUCCESS) << log(exe_back);
  EXPECT_EQ(bytes(exe_back), exe_bytes);

  // An object loaded back is built into an executable.
  cl_program obj_back = load(object(kOther));
  EXPECT_EQ(build(obj_back, nullptr), CL_SUCCESS) << log(obj_back);
  EXPECT_EQ(kernel_names(obj_back), "other");
  // An object that calls what it lacks fails to build from its binary.
  cl_program lone = load(object(kCaller));
  EXPECT_EQ(build(lone, nullptr), CL_BUILD_PROGRAM_FAILURE);
  EXPECT_NE(log(lone).find("'helper'"), std::string::npos);
  for (cl_program p : {lib_in, lib, caller, lib_back, exe, exe_back, obj_back, lone}) clReleaseProgram(p);
}

// FNV-1a as the container uses it, to forge a binary whose checksum holds.
std::uint64_t fnv(const Bytes& b) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  auto mix = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      h ^= b[i];
      h *= 0x100000001b3ull;
    }
  };
  mix(0, 32);
  mix(40, b.size());  // the native code length, bitcode and native code
  return h;
}

void put64(Bytes& b, size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

void set_checksum(Bytes& b) { put64(b, 32, fnv(b)); }

// The binary with `code` as its native code section.
Bytes with_native(Bytes b, const Bytes& code) {
  b.insert(b.end(), code.begin(), code.end());
  put64(b, kNativeLengthOffset, code.size());
  set_checksum(b);
  return b;
}

// The same binary in format version 1: no native code length in the
// header, the checksum over bytes 0..31 and the bitcode.
Bytes version_1(const Bytes& b) {
  Bytes old(b.begin(), b.begin() + 40);
  old.insert(old.end(), b.begin() + kHeaderSize, b.end());
  old[8] = 1;
  old[20] = 40;
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < old.size(); ++i) {
    if (i >= 32 && i < 40) continue;
    h ^= old[i];
    h *= 0x100000001b3ull;
  }
  put64(old, 32, h);
  return old;
}

TEST_F(Link, FormatVersion1BinariesStillLoad) {
  for (const Bytes& b : {object(kHelper), object(kCaller)}) {
    cl_program p = load(version_1(b));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(bytes(p), b);  // written back in the current format
    clReleaseProgram(p);
  }
  cl_program exe = source(kOther);
  ASSERT_EQ(build(exe, nullptr), CL_SUCCESS);
  const Bytes exe_bytes = bytes(exe);
  clReleaseProgram(exe);
  cl_program back = load(version_1(Bytes(exe_bytes.begin(), exe_bytes.begin() + kHeaderSize +
                                                           header_word(exe_bytes, 24))));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(kind(back), cl_program_binary_type(CL_PROGRAM_BINARY_TYPE_EXECUTABLE));
  EXPECT_EQ(kernel_names(back), "other");
  clReleaseProgram(back);
}

TEST_F(Link, DamagedBinariesAreRefused) {
  const Bytes good = object(kHelper);
  ASSERT_GT(good.size(), 100u);
  std::vector<std::pair<std::string, Bytes>> cases;
  cases.push_back({"one byte", Bytes{good[0]}});
  cases.push_back({"header only", Bytes(good.begin(), good.begin() + kHeaderSize)});
  cases.push_back({"truncated", Bytes(good.begin(), good.end() - 1)});
  Bytes trailing = good;
  trailing.push_back(0);
  cases.push_back({"trailing byte", trailing});
  for (size_t i = 0; i < 64; ++i) {
    Bytes flipped = good;
    flipped[i] ^= 0xff;
    cases.push_back({"flipped byte " + std::to_string(i), flipped});
  }
  Bytes last = good;
  last.back() ^= 1;
  cases.push_back({"flipped last bit", last});
  Bytes version = good;
  version[8] = 3;
  set_checksum(version);
  cases.push_back({"future format version", version});
  Bytes target = good;
  target[kTargetOffset] = 99;
  set_checksum(target);
  cases.push_back({"unknown target", target});
  // Checksum intact, payload not bitcode, or bitcode cut short.
  Bytes garbage = good;
  std::mt19937 rng(7);
  for (size_t i = kHeaderSize; i < garbage.size(); ++i) garbage[i] = static_cast<unsigned char>(rng());
  set_checksum(garbage);
  cases.push_back({"random payload", garbage});
  Bytes cut = good;
  cut.resize(kHeaderSize + 64);
  for (int i = 0; i < 8; ++i) cut[24 + i] = static_cast<unsigned char>(std::uint64_t(64) >> (8 * i));
  set_checksum(cut);
  cases.push_back({"bitcode cut short", cut});
  // An object relabelled as an executable, with a call left undefined.
  Bytes relabelled = object(kCaller);
  relabelled[kKindOffset] = CL_PROGRAM_BINARY_TYPE_EXECUTABLE;
  set_checksum(relabelled);
  cases.push_back({"executable with an undefined call", relabelled});
  // Native code that is no x86-64 relocatable object, or in an object.
  cases.push_back({"native code not an object", with_native(good, Bytes(64, 0x90))});
  Bytes elf_header(64, 0);
  const unsigned char ident[] = {0x7f, 'E', 'L', 'F', 2, 1, 1};
  std::copy(ident, ident + sizeof ident, elf_header.begin());
  elf_header[16] = 1;   // ET_REL
  elf_header[18] = 62;  // EM_X86_64
  cases.push_back({"native code in an object", with_native(good, elf_header)});
  Bytes native_len = good;
  put64(native_len, kNativeLengthOffset, 1);
  set_checksum(native_len);
  cases.push_back({"native code length past the end", native_len});
  const char elf[] = "\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0";
  cases.push_back({"foreign file", Bytes(elf, elf + sizeof elf)});

  for (const auto& [what, b] : cases) {
    cl_int status = 12345, err = 12345;
    cl_program p = binary(b, &status, &err);
    EXPECT_EQ(p, nullptr) << what;
    EXPECT_EQ(err, CL_INVALID_BINARY) << what;
    EXPECT_EQ(status, CL_INVALID_BINARY) << what;
  }
  // No bytes at all is an invalid value for the call itself.
  cl_int status = 12345, err = 12345;
  EXPECT_EQ(binary(Bytes{}, &status, &err), nullptr);
  EXPECT_EQ(err, CL_INVALID_VALUE);
}

}  // namespace
}  // namespace emu_test
