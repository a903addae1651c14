// Executables carry host object code: a binary loaded back runs that code
// as it is; a binary for an instruction set this processor lacks, or whose
// code another build of the runtime made, runs from its bitcode; damage to
// the section is refused like any other.
#include "device_client.h"

#include <algorithm>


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
    clReleaseProgram(p);
    return out;
  }
};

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

}  // namespace
}  // namespace emu_test
