// SPIR-V modules through the cl_khr_il_program entry point.
#include "emu_client.h"

#include <fstream>
#include <iterator>

namespace emu_test {
namespace {

class Spirv : public Client {
 protected:
  void SetUp() override {
    Client::SetUp();
    create = reinterpret_cast<clCreateProgramWithILKHR_fn>(
        clGetExtensionFunctionAddressForPlatform(platform, "clCreateProgramWithILKHR"));
    ASSERT_NE(create, nullptr);
    std::ifstream in(EMU_TEST_SPIRV, std::ios::binary);
    module.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ASSERT_GT(module.size(), 20u) << EMU_TEST_SPIRV;
  }
  cl_program il(const Bytes& b, cl_int* err) { return create(context, b.data(), b.size(), err); }

  clCreateProgramWithILKHR_fn create = nullptr;
  Bytes module;
};

TEST_F(Spirv, BuildsAModule) {
  cl_int err = -1;
  cl_program p = il(module, &err);
  ASSERT_EQ(err, CL_SUCCESS);
  size_t size = 0;
  EXPECT_EQ(clGetProgramInfo(p, CL_PROGRAM_IL_KHR, 0, nullptr, &size), CL_SUCCESS);
  EXPECT_EQ(size, module.size());
  ASSERT_EQ(build(p, nullptr), CL_SUCCESS) << log(p);
  EXPECT_EQ(kernel_names(p), "saxpy");
  cl_program back = load(bytes(p));
  EXPECT_EQ(kernel_names(back), "saxpy");
  clReleaseProgram(back);
  clReleaseProgram(p);

  // Compiled instead, it links with OpenCL C objects.
  p = il(module, &err);
  ASSERT_EQ(compile(p, nullptr), CL_SUCCESS) << log(p);
  cl_program c = load(object("kernel void more(global int* a) { a[0] = 0; }"));
  cl_program linked = link({p, c}, nullptr, &err);
  EXPECT_EQ(err, CL_SUCCESS) << log(linked);
  EXPECT_EQ(kernel_names(linked), "saxpy;more");
  for (cl_program q : {p, c, linked}) clReleaseProgram(q);
}

TEST_F(Spirv, InvalidModulesAreRefused) {
  std::vector<std::pair<std::string, Bytes>> cases;
  Bytes magic = module;
  magic[0] ^= 1;
  cases.push_back({"wrong magic", magic});
  cases.push_back({"not whole words", Bytes(module.begin(), module.end() - 1)});
  cases.push_back({"header only", Bytes(module.begin(), module.begin() + 20)});
  cases.push_back({"cut in the middle", Bytes(module.begin(), module.begin() + module.size() / 8 * 4)});
  Bytes version = module;
  version[6] = 9;  // version 1.9
  cases.push_back({"unknown version", version});
  Bytes scrambled = module;
  for (size_t i = 20; i < scrambled.size(); i += 4) scrambled[i] ^= 0x5a;
  cases.push_back({"scrambled instructions", scrambled});
  Bytes ones = module;
  for (size_t i = 20; i < ones.size(); ++i) ones[i] = 0xff;
  cases.push_back({"all ones", ones});

  for (const auto& [what, b] : cases) {
    cl_int err = 12345;
    EXPECT_EQ(il(b, &err), nullptr) << what;
    EXPECT_EQ(err, CL_INVALID_VALUE) << what;
  }
  cl_int err = 12345;
  EXPECT_EQ(create(context, nullptr, 0, &err), nullptr);
  EXPECT_EQ(err, CL_INVALID_VALUE);
}

TEST_F(Spirv, ReasonReachesTheContextCallback) {
  std::string seen;
  auto notify = [](const char* text, const void*, size_t, void* data) {
    *static_cast<std::string*>(data) += text;
  };
  cl_int err = -1;
  cl_context c = clCreateContext(nullptr, 1, &device, notify, &seen, &err);
  ASSERT_EQ(err, CL_SUCCESS);
  Bytes bad = module;
  bad.resize(24);
  EXPECT_EQ(create(c, bad.data(), bad.size(), &err), nullptr);
  EXPECT_EQ(err, CL_INVALID_VALUE);
  EXPECT_NE(seen.find("SPIR-V"), std::string::npos) << seen;
  clReleaseContext(c);
}

// CL_DEVICE_IL_VERSION_KHR lists exactly the SPIR-V versions a module of
// the runtime builds from.
TEST_F(Spirv, ListsTheVersionsItBuilds) {
  size_t size = 0;
  ASSERT_EQ(clGetDeviceInfo(device, CL_DEVICE_IL_VERSION_KHR, 0, nullptr, &size), CL_SUCCESS);
  std::string listed(size, '\0');
  ASSERT_EQ(clGetDeviceInfo(device, CL_DEVICE_IL_VERSION_KHR, size, &listed[0], nullptr), CL_SUCCESS);
  listed.resize(listed.find('\0'));
  std::string built;
  for (int minor = 0; minor <= 7; ++minor) {
    Bytes b = module;
    b[5] = static_cast<unsigned char>(minor);  // version word: 0x0001mm00, little-endian
    b[6] = 1;
    cl_int err = -1;
    cl_program p = il(b, &err);
    if (p && build(p, nullptr) == CL_SUCCESS) built += (built.empty() ? "" : " ") + ("SPIR-V_1." + std::to_string(minor));
    if (p) clReleaseProgram(p);
  }
  EXPECT_EQ(listed, built);

}

}  // namespace
}  // namespace emu_test
