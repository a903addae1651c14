// Executables carry host object code: a binary loaded back runs that code
// as it is, described by the kernel table stored with it and without its
// bitcode being read; a binary for an instruction set this processor lacks,
// or whose code another build of the runtime made, runs from its bitcode,
// checked first; damage to the section is refused like any other.
#include "device_client.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>


namespace emu_test {
namespace {

std::uint64_t word64(const Bytes& b, size_t at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | b.at(at + i);
  return v;
}
void put64(Bytes& b, size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
void seal(Bytes& b) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i >= 32 && i < 40) continue;
    h ^= b[i];
    h *= 0x100000001b3ull;
  }
  put64(b, 32, h);
}

struct Parts {
  Bytes bitcode, native;
};
Parts split(const Bytes& b) {
  const std::uint64_t n = word64(b, 24);
  return {Bytes(b.begin() + kHeaderSize, b.begin() + kHeaderSize + n), Bytes(b.begin() + kHeaderSize + n, b.end())};
}
// A container of `like`'s header with the given sections.
Bytes assemble(const Bytes& like, const Parts& p, std::uint32_t target) {
  Bytes b(like.begin(), like.begin() + kHeaderSize);
  b.insert(b.end(), p.bitcode.begin(), p.bitcode.end());
  b.insert(b.end(), p.native.begin(), p.native.end());
  put64(b, 24, p.bitcode.size());
  put64(b, kNativeLengthOffset, p.native.size());
  for (int i = 0; i < 4; ++i) b[kTargetOffset + i] = static_cast<unsigned char>(target >> (8 * i));
  seal(b);
  return b;
}

std::string fill(int v) {
  return "kernel void k(global int* a) { a[get_global_id(0)] = " + std::to_string(v) + "; }\n";
}

class NativeCode : public Device {
 protected:
  Bytes built(const std::string& text) {
    cl_program p = source(text);
    EXPECT_EQ(build(p, ""), CL_SUCCESS) << log(p);
    Bytes b = bytes(p);
    clReleaseProgram(p);
    return b;
  }
  // What kernel k of a binary writes.
  int result(const Bytes& b, std::string* build_log = nullptr) {
    cl_program p = load(b);
    if (!p) return -1;
    const int out = result(p, build_log);
    clReleaseProgram(p);
    return out;
  }
  int result(cl_program p, std::string* build_log = nullptr) {
    cl_int err = CL_SUCCESS;
    cl_kernel k = clCreateKernel(p, "k", &err);
    if (build_log) *build_log = log(p);
    EXPECT_EQ(err, CL_SUCCESS) << log(p);
    int out = -1;
    if (k) {
      cl_mem m = buffer(sizeof(int));
      arg(k, 0, m);
      const size_t one = 1;
      EXPECT_EQ(run(k, 1, &one), CL_SUCCESS);
      out = read<int>(m, 1)[0];
      clReleaseKernel(k);
    }
    return out;
  }

 public:
  // What kernel `name` (one int argument it writes) of a built program writes.
  int result_of(cl_program p, const char* name = "k5") {
    cl_int err = CL_SUCCESS;
    cl_kernel k = clCreateKernel(p, name, &err);
    EXPECT_EQ(err, CL_SUCCESS) << log(p);
    if (!k) return -1;
    cl_mem m = buffer(sizeof(int));
    arg(k, 0, m);
    const size_t one = 1;
    EXPECT_EQ(run(k, 1, &one), CL_SUCCESS);
    clReleaseKernel(k);
    return read<int>(m, 1)[0];
  }
};

// The same section with random bytes in place: no bitcode reader accepts it.
Bytes garbage(size_t n) {
  Bytes b(n);
  std::uint32_t x = 12345;
  for (unsigned char& c : b) {
    x = x * 1103515245u + 12345u;
    c = static_cast<unsigned char>(x >> 24);
  }
  return b;
}

// Native code with its kernel table damaged in one of two ways.
Bytes broken_table(Bytes native, bool cut) {
  const std::string magic = "OEMUKTB1";
  auto at = std::search(native.begin(), native.end(), magic.begin(), magic.end());
  EXPECT_NE(at, native.end());
  if (at == native.end()) return native;
  if (cut)
    at[magic.size()] += 1;  // one kernel more than the table holds
  else
    at[0] = 'X';
  return native;
}

// Native code with one field of its kernel table's first kernel set to
// `value` (little-endian, `bytes` wide). The table's layout is that of
// exec/kernel_table.cpp.
enum class Field { kernel_count, name, arg_count, arg_size, required_size, private_size, static_local_size };
Bytes table_field(Bytes native, Field field, std::uint64_t value) {
  const std::string magic = "OEMUKTB1";
  auto found = std::search(native.begin(), native.end(), magic.begin(), magic.end());
  EXPECT_NE(found, native.end());
  if (found == native.end()) return native;
  size_t p = found - native.begin() + magic.size();
  auto u32 = [&](size_t at) { return std::uint32_t(word64(native, at) & 0xffffffffu); };
  auto skip_string = [&] { p += 4 + u32(p); };
  std::map<Field, std::pair<size_t, int>> at;  // offset, bytes
  at[Field::kernel_count] = {p, 4};
  p += 4;
  at[Field::name] = {p + 4, 1};
  skip_string();
  skip_string();  // the work-group function
  at[Field::arg_count] = {p, 4};
  const std::uint32_t args = u32(p);
  p += 4;
  for (std::uint32_t j = 0; j < args; ++j) {
    if (j == 0) at[Field::arg_size] = {p + 1, 8};
    p += 1 + 8 + 8 + 4 + 4 + 8;
    skip_string();
    skip_string();
  }
  p += 1;
  at[Field::required_size] = {p, 8};
  p += 3 * 8;
  skip_string();
  at[Field::private_size] = {p, 8};
  p += 8;
  skip_string();
  p += 1;
  at[Field::static_local_size] = {p, 8};
  const auto [offset, bytes] = at[field];
  for (int i = 0; i < bytes; ++i) native.at(offset + i) = static_cast<unsigned char>(value >> (8 * i));
  return native;
}

// Native code whose ELF section table lies outside the object.
Bytes broken_sections(Bytes native) {
  put64(native, 0x28, 0xffffff00u);  // e_shoff
  return native;
}

TEST_F(NativeCode, ExecutableBinaryCarriesNativeCodeThatRunsAsStored) {
  const Bytes one = built(fill(1)), two = built(fill(2));
  ASSERT_GT(word64(one, kNativeLengthOffset), 0u);
  const Bytes native = split(one).native;
  EXPECT_EQ(Bytes(native.begin(), native.begin() + 4), Bytes({0x7f, 'E', 'L', 'F'}));
  EXPECT_EQ(result(one), 1);
  // The bitcode of one with the native code of two runs two's code: what
  // is stored is loaded, nothing is generated again.
  const std::uint32_t target = header_word(one, kTargetOffset);
  EXPECT_EQ(result(assemble(one, {split(one).bitcode, split(two).native}, target)), 2);
  // Without native code the bitcode is compiled.
  EXPECT_EQ(result(assemble(one, {split(one).bitcode, {}}, target)), 1);
}

TEST_F(NativeCode, NativeCodeOfAnotherRuntimeBuildIsNotUsed) {
  ScopedEnv verbose("ORVEL_EMU_VERBOSE", "1");  // the log has the runtime's notes
  const Bytes one = built(fill(1)), two = built(fill(2));
  // The mark symbol of the runtime build that made the code, renamed.
  Bytes foreign = split(two).native;
  const std::string mark = "emu.native.";
  auto at = std::search(foreign.begin(), foreign.end(), mark.begin(), mark.end());
  ASSERT_NE(at, foreign.end());
  at[mark.size()] = at[mark.size()] == 'g' ? 'h' : 'g';  // no hex digit
  std::string log_text;
  EXPECT_EQ(result(assemble(one, {split(one).bitcode, foreign}, header_word(one, kTargetOffset)), &log_text), 1);
  EXPECT_NE(log_text.find("made by another build of the runtime"), std::string::npos) << log_text;
}

TEST_F(NativeCode, ObjectsAndLibrariesCarryNone) {
  cl_program p = source(fill(1));
  ASSERT_EQ(compile(p, ""), CL_SUCCESS);
  EXPECT_EQ(word64(bytes(p), kNativeLengthOffset), 0u);
  clReleaseProgram(p);
}

TEST_F(NativeCode, NativeCodeForAnInstructionSetTheHostLacksFallsBackToTheBitcode) {
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq")) {
    GTEST_SKIP() << "this processor runs code of every instruction set; nothing to fall back from";
  }
  ScopedEnv verbose("ORVEL_EMU_VERBOSE", "1");  // the log has the runtime's notes
  const Bytes one = built(fill(1)), two = built(fill(2));
  // Labelled AVX-512: this processor cannot run it, so the bitcode is used.
  std::string log_text;
  EXPECT_EQ(result(assemble(one, {split(one).bitcode, split(two).native}, 5), &log_text), 1);
  EXPECT_NE(log_text.find("note: this processor lacks avx512"), std::string::npos) << log_text;
}

TEST_F(NativeCode, DamagedNativeCodeIsRefused) {
  const Bytes good = built(fill(1));
  const size_t start = kHeaderSize + word64(good, 24);
  ASSERT_LT(start, good.size());
  for (size_t at : {start, start + 17, good.size() / 2 + start / 2, good.size() - 1}) {
    Bytes bad = good;
    bad[at] ^= 0x40;
    cl_int status = 0, err = 0;
    EXPECT_EQ(binary(bad, &status, &err), nullptr) << at;
    EXPECT_EQ(err, CL_INVALID_BINARY) << at;
  }
}

TEST_F(NativeCode, StoredCodeRunsWithoutItsBitcodeBeingRead) {
  const Bytes one = built(fill(1));
  const Parts parts = split(one);
  const std::uint32_t target = header_word(one, kTargetOffset);
  // Bitcode no reader accepts, resealed: the stored code still runs, since
  // running it is the job and the bitcode is not needed for that.
  const Bytes bad = assemble(one, {garbage(parts.bitcode.size()), parts.native}, target);
  cl_program p = load(bad);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(kernel_names(p), "k");
  EXPECT_EQ(kind(p), cl_program_binary_type(CL_PROGRAM_BINARY_TYPE_EXECUTABLE));
  EXPECT_EQ(bytes(p), bad);
  EXPECT_EQ(result(p), 1);
  // The checking mode compiles the bitcode: it is checked first and refused.
  EXPECT_EQ(build(p, "-orvel-emu-check"), CL_BUILD_PROGRAM_FAILURE);
  EXPECT_NE(log(p).find("error: the program binary is refused: "), std::string::npos) << log(p);
  cl_int err = CL_SUCCESS;
  EXPECT_EQ(clCreateKernel(p, "k", &err), nullptr);
  EXPECT_EQ(err, CL_INVALID_PROGRAM_EXECUTABLE);
  // Built again without it, the stored code runs again.
  EXPECT_EQ(build(p, ""), CL_SUCCESS);
  EXPECT_EQ(result(p), 1);
  clReleaseProgram(p);
}

// Image and sampler arguments are in the stored kernel table too: with its
// bitcode unreadable, such a binary runs from its stored code alone.
TEST_F(NativeCode, StoredCodeWithImageArgumentsRunsWithoutItsBitcode) {
  const Bytes one = built(
      "kernel void k(global int* a, read_only image2d_t im, sampler_t s) {\n"
      "  a[0] = get_image_width(im) + (int)read_imageui(im, s, (int2)(2, 1)).x;\n"
      "}\n");
  const Parts parts = split(one);
  cl_program p = load(assemble(one, {garbage(parts.bitcode.size()), parts.native}, header_word(one, kTargetOffset)));
  ASSERT_NE(p, nullptr);
  cl_int err = CL_SUCCESS;
  cl_kernel k = clCreateKernel(p, "k", &err);
  ASSERT_EQ(err, CL_SUCCESS) << log(p);
  const cl_image_format format = {CL_R, CL_UNSIGNED_INT8};
  const unsigned char texels[6] = {1, 2, 3, 4, 5, 6};
  cl_image_desc desc{};
  desc.image_type = CL_MEM_OBJECT_IMAGE2D;
  desc.image_width = 3, desc.image_height = 2;
  cl_mem im = clCreateImage(context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, &format, &desc,
                            const_cast<unsigned char*>(texels), &err);
  ASSERT_EQ(err, CL_SUCCESS);
  cl_sampler s = clCreateSampler(context, CL_FALSE, CL_ADDRESS_NONE, CL_FILTER_NEAREST, &err);
  ASSERT_EQ(err, CL_SUCCESS);
  cl_mem out = buffer(sizeof(int));
  arg(k, 0, out);
  arg(k, 1, im);
  arg(k, 2, s);
  const size_t n = 1;
  ASSERT_EQ(run(k, 1, &n), CL_SUCCESS);
  EXPECT_EQ(read<int>(out, 1)[0], 3 + 6);
  clReleaseKernel(k);
  clReleaseSampler(s);
  clReleaseMemObject(im);
  clReleaseProgram(p);
}

TEST_F(NativeCode, CheckingModeRunsTheBitcodeOfABinaryWithStoredCode) {
  const Bytes one = built(fill(1)), two = built(fill(2));
  // one's bitcode with two's code: what runs tells which of the two is used.
  cl_program p = load(assemble(one, {split(one).bitcode, split(two).native}, header_word(one, kTargetOffset)));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(result(p), 2);
  ASSERT_EQ(build(p, "-orvel-emu-check"), CL_SUCCESS) << log(p);
  EXPECT_EQ(result(p), 1);
  ASSERT_EQ(build(p, ""), CL_SUCCESS) << log(p);
  EXPECT_EQ(result(p), 2);
  clReleaseProgram(p);
}

TEST_F(NativeCode, StoredCodeThatCannotBeUsedAloneSendsTheBinaryThroughItsBitcodeChecks) {
  const Bytes one = built(fill(1)), two = built(fill(2));
  const std::uint32_t target = header_word(one, kTargetOffset);
  Bytes foreign = split(two).native;
  const std::string mark = "emu.native.";
  auto at = std::search(foreign.begin(), foreign.end(), mark.begin(), mark.end());
  ASSERT_NE(at, foreign.end());
  at[mark.size()] = 'g';
  struct Case {
    const char* what;
    Bytes native;
    std::uint32_t target;
    int runs;  // what the binary with one's own bitcode gives
  };
  std::vector<Case> cases = {
      {"made by another build", foreign, target, 1},
      {"kernel table damaged", broken_table(split(two).native, false), target, 2},
      {"kernel table cut short", broken_table(split(two).native, true), target, 2},
      // Fields beyond what the section holds or the device's limits: the
      // table is refused, and the code runs as the bitcode describes it.
      {"kernel count 2^32-1", table_field(split(two).native, Field::kernel_count, 0xffffffffu), target, 2},
      {"argument count 2^32-1", table_field(split(two).native, Field::arg_count, 0xffffffffu), target, 2},
      {"a NUL in a kernel name", table_field(split(two).native, Field::name, 0), target, 2},
      {"pointer argument of 2^63 bytes", table_field(split(two).native, Field::arg_size, 1ull << 63), target, 2},
      {"required work-group size 2048", table_field(split(two).native, Field::required_size, 2048), target, 2},
      {"private size 2^63", table_field(split(two).native, Field::private_size, 1ull << 63), target, 2},
      {"static __local size 2^64-128", table_field(split(two).native, Field::static_local_size, ~0ull - 127),
       target, 2},
      // Code that cannot be linked at all: the kernels are compiled.
      {"section table broken", broken_sections(split(two).native), target, 1},
  };
  if (!(__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq")))
    cases.push_back({"for an instruction set the host lacks", split(two).native, 5, 1});
  else
    std::printf("this processor runs every instruction set: the case of a set it lacks is left out\n");
  for (const Case& c : cases) {
    // With the binary's own bitcode it runs: the code as the bitcode path
    // decides (stored code with a marked object, else compiled).
    EXPECT_EQ(result(assemble(one, {split(one).bitcode, c.native}, c.target)), c.runs) << c.what;
    // With bitcode no reader accepts it is refused at load, as any binary.
    cl_int status = 0, err = 0;
    EXPECT_EQ(binary(assemble(one, {garbage(split(one).bitcode.size()), c.native}, c.target), &status, &err),
              nullptr)
        << c.what;
    EXPECT_EQ(err, CL_INVALID_BINARY) << c.what;
    EXPECT_EQ(status, CL_INVALID_BINARY) << c.what;
  }
  ScopedEnv verbose("ORVEL_EMU_VERBOSE", "1");  // the log has the runtime's notes
  std::string log_text;
  EXPECT_EQ(result(assemble(one, {split(one).bitcode, broken_sections(split(two).native)}, target), &log_text), 1);
  EXPECT_NE(log_text.find("note: the binary's native code cannot be used (it cannot be read: "), std::string::npos)
      << log_text;
}

// A program of several kernels is compiled in parts, on several threads;
// its binary is one object all the same, the other parts' objects in a
// section of the first. Every kernel runs from that code alone, and damaged
// parts send the binary down the bitcode road like any unusable code.
TEST_F(NativeCode, KernelsCompiledInPartsRunFromTheStoredCode) {
  std::string text = "constant int base[2] = {100, 200};\nint twice(int x) { return 2 * x; }\n";
  const int kernels = 8;
  for (int i = 0; i < kernels; ++i)
    text += "kernel void k" + std::to_string(i) + "(global int* a) { a[get_global_id(0)] = twice(base[" +
            std::to_string(i % 2) + "]) + " + std::to_string(i) + "; }\n";
  const Bytes built_bytes = built(text);
  const Parts sections = split(built_bytes);
  const std::string elf = "\x7f" "ELF";
  const auto first_part = std::search(sections.native.begin() + 1, sections.native.end(), elf.begin(), elf.end());
  if (first_part == sections.native.end())
    GTEST_SKIP() << "the program was compiled in one part (one thread): nothing to load in parts";
  const std::uint32_t target = header_word(built_bytes, kTargetOffset);
  auto all_run = [&](const Bytes& b) {
    cl_program p = load(b);
    if (!p) return false;
    bool right = true;
    for (int i = 0; i < kernels; ++i) {
      cl_int err = CL_SUCCESS;
      cl_kernel k = clCreateKernel(p, ("k" + std::to_string(i)).c_str(), &err);
      EXPECT_EQ(err, CL_SUCCESS) << log(p);
      if (!k) return clReleaseProgram(p), false;
      cl_mem m = buffer(sizeof(int));
      arg(k, 0, m);
      const size_t one = 1;
      EXPECT_EQ(run(k, 1, &one), CL_SUCCESS);
      if (read<int>(m, 1)[0] != 2 * (i % 2 ? 200 : 100) + i) right = false;
      clReleaseKernel(k);
    }
    clReleaseProgram(p);
    return right;
  };
  EXPECT_TRUE(all_run(assemble(built_bytes, {garbage(sections.bitcode.size()), sections.native}, target)));

  const size_t length_at = (first_part - sections.native.begin()) - 8;
  Bytes cut = sections.native, unreadable = sections.native;
  put64(cut, length_at, word64(cut, length_at) + (1u << 30));
  unreadable[length_at + 8] = 'X';
  for (const auto& [what, native, note] :
       {std::make_tuple("a part cut short", cut, "its parts are cut short"),
        std::make_tuple("a part that is no object", unreadable, "a part cannot be read")}) {
    // With its own bitcode the binary runs, compiled from it, with a note.
    ScopedEnv verbose("ORVEL_EMU_VERBOSE", "1");
    const Bytes own = assemble(built_bytes, {sections.bitcode, native}, target);
    EXPECT_TRUE(all_run(own)) << what;
    cl_program p = load(own);
    ASSERT_NE(p, nullptr) << what;
    cl_int err = CL_SUCCESS;
    cl_kernel k = clCreateKernel(p, "k0", &err);
    EXPECT_EQ(err, CL_SUCCESS) << what;
    EXPECT_NE(log(p).find(std::string("note: the binary's native code cannot be used (") + note),
              std::string::npos)
        << what << ": " << log(p);
    if (k) clReleaseKernel(k);
    clReleaseProgram(p);
    // With bitcode no reader accepts it is refused at load.
    cl_int status = 0;
    EXPECT_EQ(binary(assemble(built_bytes, {garbage(sections.bitcode.size()), native}, target), &status, &err),
              nullptr)
        << what;
    EXPECT_EQ(err, CL_INVALID_BINARY) << what;
  }
}

// A build of several kernels returns before their code is made; whatever
// comes next waits for it: the program released at once, built again with
// other options, its kernel created in the build's notification, its binary
// read. Each sees the code of its own build, whole.
TEST_F(NativeCode, WhatFollowsABuildWaitsForItsCode) {
  auto text = [](int base) {
    std::string t;
    for (int i = 0; i < 6; ++i)
      t += "kernel void k" + std::to_string(i) + "(global int* a) { a[get_global_id(0)] = " +
           std::to_string(base + i) + "; }\n";
    return t;
  };
  ScopedEnv no_cache("ORVEL_EMU_CACHE", "0");  // every build makes its code

  cl_program p = source(text(10));
  ASSERT_EQ(build(p, ""), CL_SUCCESS);
  EXPECT_EQ(clReleaseProgram(p), CL_SUCCESS);

  p = source(text(10));
  ASSERT_EQ(build(p, ""), CL_SUCCESS);
  ASSERT_EQ(build(p, ""), CL_SUCCESS);
  ASSERT_EQ(clBuildProgram(p, 0, nullptr, "-D UNUSED=1", nullptr, nullptr), CL_SUCCESS);
  EXPECT_EQ(result_of(p, "k3"), 13);
  clReleaseProgram(p);

  struct Notified {
    NativeCode* test;
    int value = -1;
  } notified{this};
  p = source(text(20));
  ASSERT_EQ(clBuildProgram(p, 0, nullptr, "", [](cl_program q, void* data) {
              auto* n = static_cast<Notified*>(data);
              n->value = n->test->result_of(q);
            }, &notified),
            CL_SUCCESS);
  EXPECT_EQ(notified.value, 25);
  clReleaseProgram(p);

  // The binary read straight after the build carries every kernel's code:
  // loaded back, it runs without its bitcode.
  p = source(text(30));
  ASSERT_EQ(build(p, ""), CL_SUCCESS);
  const Bytes b = bytes(p);
  clReleaseProgram(p);
  cl_program loaded = load(assemble(b, {garbage(split(b).bitcode.size()), split(b).native}, header_word(b, kTargetOffset)));
  ASSERT_NE(loaded, nullptr);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(result_of(loaded, ("k" + std::to_string(i)).c_str()), 30 + i);
  clReleaseProgram(loaded);
}

// Every query of a program's kernels, as text.
std::string describe(cl_program p) {
  std::string out;
  char text[512];
  cl_kernel ks[8];
  cl_uint n = 0;
  if (clCreateKernelsInProgram(p, 8, ks, &n) != CL_SUCCESS) return "<no kernels>";
  for (cl_uint i = 0; i < n; ++i) {
    cl_kernel k = ks[i];
    cl_uint args = 0;
    size_t required[3] = {};
    cl_ulong local = 0, priv = 0;
    clGetKernelInfo(k, CL_KERNEL_FUNCTION_NAME, sizeof text, text, nullptr);
    out += std::string(text) + ":";
    clGetKernelInfo(k, CL_KERNEL_NUM_ARGS, sizeof args, &args, nullptr);
    clGetKernelInfo(k, CL_KERNEL_ATTRIBUTES, sizeof text, text, nullptr);
    clGetKernelWorkGroupInfo(k, nullptr, CL_KERNEL_COMPILE_WORK_GROUP_SIZE, sizeof required, required, nullptr);
    clGetKernelWorkGroupInfo(k, nullptr, CL_KERNEL_LOCAL_MEM_SIZE, sizeof local, &local, nullptr);
    clGetKernelWorkGroupInfo(k, nullptr, CL_KERNEL_PRIVATE_MEM_SIZE, sizeof priv, &priv, nullptr);
    out += " attributes '" + std::string(text) + "' required " + std::to_string(required[0]) + "," +
           std::to_string(required[1]) + "," + std::to_string(required[2]) + " local " + std::to_string(local) +
           " private " + std::to_string(priv) + "\n";
    for (cl_uint a = 0; a < args; ++a) {
      cl_kernel_arg_address_qualifier address = 0;
      cl_kernel_arg_access_qualifier access = 0;
      cl_kernel_arg_type_qualifier type = 0;
      char type_name[128] = {}, name[128] = {};
      clGetKernelArgInfo(k, a, CL_KERNEL_ARG_ADDRESS_QUALIFIER, sizeof address, &address, nullptr);
      clGetKernelArgInfo(k, a, CL_KERNEL_ARG_ACCESS_QUALIFIER, sizeof access, &access, nullptr);
      clGetKernelArgInfo(k, a, CL_KERNEL_ARG_TYPE_QUALIFIER, sizeof type, &type, nullptr);
      clGetKernelArgInfo(k, a, CL_KERNEL_ARG_TYPE_NAME, sizeof type_name, type_name, nullptr);
      clGetKernelArgInfo(k, a, CL_KERNEL_ARG_NAME, sizeof name, name, nullptr);
      // The size clSetKernelArg takes for a value (0: a buffer or __local).
      size_t size = 0;
      const unsigned char zeros[256] = {};
      if (address == CL_KERNEL_ARG_ADDRESS_PRIVATE)
        for (size_t s = 1; s <= sizeof zeros && !size; ++s)
          if (clSetKernelArg(k, a, s, zeros) == CL_SUCCESS) size = s;
      out += "  " + std::to_string(address) + " " + std::to_string(access) + " " + std::to_string(type) + " " +
             type_name + " " + name + " size " + std::to_string(size) + "\n";
    }
    clReleaseKernel(k);
  }
  return out;
}

TEST_F(NativeCode, StoredKernelTableDescribesTheKernelsAsTheBitcodeDoes) {
  const std::string text = R"(
typedef struct { int a; float b[3]; } pair;
kernel __attribute__((reqd_work_group_size(4, 1, 1))) __attribute__((vec_type_hint(float4)))
void shape(global const float* restrict in, constant int* c, local float* scratch, pair p,
           global volatile int* out) {
  scratch[get_local_id(0)] = in[0] + p.b[2];
  out[0] = c[0] + (int)scratch[0];
}
kernel __attribute__((work_group_size_hint(8, 2, 1))) void rev(global int* a) {
  local int tmp[8];
  size_t i = get_local_id(0);
  tmp[i] = a[get_global_id(0)];
  barrier(CLK_LOCAL_MEM_FENCE);
  a[get_global_id(0)] = tmp[7 - i] * 10;
}
)";
  cl_program built_here = source(text);
  ASSERT_EQ(build(built_here, "-cl-kernel-arg-info"), CL_SUCCESS) << log(built_here);
  const Bytes b = bytes(built_here);
  const Parts parts = split(b);
  ASSERT_FALSE(parts.native.empty());
  // Only the stored table can describe the kernels of this one.
  cl_program loaded = load(assemble(b, {garbage(parts.bitcode.size()), parts.native}, header_word(b, kTargetOffset)));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(kernel_names(loaded), "shape;rev");
  const std::string expected = describe(built_here);
  EXPECT_NE(expected.find("reqd_work_group_size(4,1,1)"), std::string::npos) << expected;
  EXPECT_EQ(describe(loaded), expected);
  // The barrier kernel, with its __local variable, runs from stored code.
  cl_int err = CL_SUCCESS;
  cl_kernel rev = clCreateKernel(loaded, "rev", &err);
  ASSERT_EQ(err, CL_SUCCESS);
  const int values[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  cl_mem m = buffer(sizeof values, values);
  arg(rev, 0, m);
  const size_t eight = 8;
  EXPECT_EQ(run(rev, 1, &eight, &eight), CL_SUCCESS);
  EXPECT_EQ(read<int>(m, 8), std::vector<int>({70, 60, 50, 40, 30, 20, 10, 0}));
  clReleaseKernel(rev);
  clReleaseProgram(loaded);
  clReleaseProgram(built_here);
}

}  // namespace
}  // namespace emu_test
