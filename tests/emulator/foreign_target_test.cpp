// Bitcode for another target: a container with a right checksum around it
// is refused at load, and a module of another target is refused at link.
#include "emu_client.h"

#include <fstream>
#include <iterator>

namespace emu_test {
namespace {

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::uint64_t fnv1a(std::uint64_t h, const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

// A well-formed container of the runtime around `bitcode`, in format
// version 1 (40-byte header), which the runtime still reads.
Bytes container(std::uint32_t kind, const Bytes& bitcode) {
  constexpr size_t kHeaderSizeV1 = 40;
  Bytes b(kHeaderSizeV1, 0);
  const char magic[8] = {'O', 'E', 'M', 'U', 'B', 'I', 'N', 0};
  std::copy(magic, magic + 8, b.begin());
  auto put = [&](size_t at, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  put(8, 1, 4);
  put(kKindOffset, kind, 4);
  put(kTargetOffset, 4, 4);
  put(20, kHeaderSizeV1, 4);
  put(24, bitcode.size(), 8);
  put(32, fnv1a(fnv1a(0xcbf29ce484222325ull, b.data(), 32), bitcode.data(), bitcode.size()), 8);
  b.insert(b.end(), bitcode.begin(), bitcode.end());
  return b;
}

class ForeignTarget : public Client {
 protected:
  void SetUp() override {
    Client::SetUp();
    cl_int err = CL_SUCCESS;
    clReleaseContext(context);
    auto notify = [](const char* text, const void*, size_t, void* data) { *static_cast<std::string*>(data) += text; };
    context = clCreateContext(nullptr, 1, &device, notify, &reasons, &err);
    ASSERT_EQ(err, CL_SUCCESS);
  }
  std::string reasons;
};

TEST_F(ForeignTarget, BinariesForAnotherTargetAreRefusedAtLoad) {
  const struct {
    const char* file;
    const char* reason;
  } cases[] = {
      {"x86_64.bc", "the bitcode is for target 'x86_64-pc-linux-gnu', not for 'spir64-unknown-unknown'"},
      {"spir.bc", "the bitcode is for target 'spir-unknown-unknown'"},
      {"layout.bc", "the bitcode's data layout 'E-i64:64"},
  };
  for (const auto& c : cases) {
    const Bytes bitcode = read_file(std::string(EMU_TEST_FOREIGN) + "/" + c.file);
    ASSERT_GT(bitcode.size(), 4u) << c.file;
    for (std::uint32_t kind : {CL_PROGRAM_BINARY_TYPE_COMPILED_OBJECT, CL_PROGRAM_BINARY_TYPE_EXECUTABLE}) {
      reasons.clear();
      cl_int status = -1, err = -1;
      EXPECT_EQ(binary(container(kind, bitcode), &status, &err), nullptr) << c.file;
      EXPECT_EQ(err, CL_INVALID_BINARY) << c.file;
      EXPECT_EQ(status, CL_INVALID_BINARY) << c.file;
      EXPECT_NE(reasons.find(c.reason), std::string::npos) << c.file << ": " << reasons;
    }
  }
  // The runtime's own bitcode in the same container loads.
  cl_program p = load(object("kernel void k(global int* a) { a[0] = 1; }"));
  EXPECT_NE(p, nullptr) << reasons;
  clReleaseProgram(p);
}

TEST_F(ForeignTarget, AModuleForAnotherTargetIsRefusedAtLink) {
  // A 32-bit SPIR-V module reads as 32-bit SPIR bitcode.
  auto create = reinterpret_cast<clCreateProgramWithILKHR_fn>(
      clGetExtensionFunctionAddressForPlatform(platform, "clCreateProgramWithILKHR"));
  ASSERT_NE(create, nullptr);
  const Bytes module = read_file(std::string(EMU_TEST_FOREIGN) + "/spir32.spv");
  cl_int err = -1;
  cl_program il = create(context, module.data(), module.size(), &err);
  ASSERT_EQ(err, CL_SUCCESS) << reasons;
  EXPECT_EQ(build(il, nullptr), CL_BUILD_PROGRAM_FAILURE);
  EXPECT_NE(log(il).find("the bitcode is for target 'spir-unknown-unknown'"), std::string::npos) << log(il);
  clReleaseProgram(il);

  il = create(context, module.data(), module.size(), &err);
  ASSERT_EQ(compile(il, nullptr), CL_SUCCESS) << log(il);
  cl_program own = load(object("kernel void more(global int* a) { a[0] = 0; }"));
  cl_program linked = link({own, il}, nullptr, &err);
  EXPECT_EQ(err, CL_LINK_PROGRAM_FAILURE);
  EXPECT_NE(log(linked).find("input 2 cannot be read: the bitcode is for target 'spir-unknown-unknown'"),
            std::string::npos)
      << log(linked);
  for (cl_program p : {il, own, linked}) clReleaseProgram(p);
}

}  // namespace
}  // namespace emu_test
