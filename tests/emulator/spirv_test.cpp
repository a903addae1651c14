// SPIR-V modules through the cl_khr_il_program entry point.
#include "device_client.h"

#include <spirv-tools/libspirv.hpp>

#include <fstream>
#include <functional>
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

// Where each instruction of a module starts, in words.
std::vector<size_t> instructions(const Bytes& b) {
  std::vector<size_t> at;
  const auto* w = reinterpret_cast<const std::uint32_t*>(b.data());
  for (size_t i = 5; i < b.size() / 4 && (w[i] >> 16) != 0; i += w[i] >> 16) at.push_back(i);
  return at;
}

// What cannot be read is refused with the reason: what does not decode, what
// the translator fails on (with the validator's verdict), and a module whose
// entry point lost its function, which the translator alone lets through.
TEST_F(Spirv, ModulesThatCannotBeReadAreRefusedWithTheReason) {
  auto word = [&](size_t i) { return reinterpret_cast<const std::uint32_t*>(module.data())[i]; };
  auto set_word = [](Bytes& b, size_t word, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[word * 4 + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  const std::vector<size_t> at = instructions(module);
  constexpr std::uint32_t kOpFunction = 54, kOpFMul = 133;
  Bytes unknown = module, beyond = module, cut;
  bool patched = false;
  for (size_t i : at) {
    if ((word(i) & 0xffff) == kOpFMul && !patched) {
      patched = true;
      set_word(unknown, i, (word(i) & 0xffff0000u) | 0xbeef);
      set_word(beyond, i + 2, 1000);  // its result id, past the module's id bound
    }
    if ((word(i) & 0xffff) == kOpFunction && cut.empty()) cut.assign(module.begin(), module.begin() + i * 4);
  }
  ASSERT_TRUE(patched && !cut.empty());
  struct Case {
    const char* what;
    const Bytes& b;
    std::vector<const char*> reason;
  } cases[] = {
      {"an unknown opcode", unknown, {"the module cannot be decoded", "Invalid opcode"}},
      {"an id past the bound", beyond, {"the translator failed on this module", "nor does it validate"}},
      {"no function", cut, {"the module lacks the function of its entry point 'saxpy'"}},
  };
  std::string seen;
  auto notify = [](const char* text, const void*, size_t, void* data) { *static_cast<std::string*>(data) = text; };
  cl_int err = -1;
  cl_context c = clCreateContext(nullptr, 1, &device, notify, &seen, &err);
  ASSERT_EQ(err, CL_SUCCESS);
  for (const Case& k : cases) {
    seen.clear();
    EXPECT_EQ(create(c, k.b.data(), k.b.size(), &err), nullptr) << k.what;
    EXPECT_EQ(err, CL_INVALID_VALUE) << k.what;
    for (const char* r : k.reason) EXPECT_NE(seen.find(r), std::string::npos) << k.what << ": " << seen;
  }
  clReleaseContext(c);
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

// Modules the translator writes from ordinary kernels (data/translator/),
// each against another rule of SPIRV-Tools' validator: they read back as
// sound IR, so the runtime takes them, and their kernels run.
using TranslatorModules = Device;

TEST_F(TranslatorModules, AreTakenAndTheirKernelsRun) {
  auto create = reinterpret_cast<clCreateProgramWithILKHR_fn>(
      clGetExtensionFunctionAddressForPlatform(platform, "clCreateProgramWithILKHR"));
  ASSERT_NE(create, nullptr);
  struct Case {
    const char* kernel;
    const char* refusal;  // what the validator says of the module
    std::function<void(cl_kernel)> run;
  } cases[] = {
      {"shift", "All OpVariable instructions in a function must be the first instructions in the first block",
       [&](cl_kernel k) {
         std::vector<int> v(32);
         for (int i = 0; i < 32; ++i) v[i] = i;
         cl_mem m = buffer(v.size() * 4, v.data());
         arg(k, 0, m);
         arg(k, 1, 31);
         const size_t one = 1;
         ASSERT_EQ(run(k, 1, &one), CL_SUCCESS);
         const std::vector<int> got = read<int>(m, 32);
         for (int i = 0; i < 32; ++i) EXPECT_EQ(got[i], i < 31 ? i + 1 : 31) << i;
       }},
      {"compare", "has not been defined",
       [&](cl_kernel k) {
         cl_mem a = buffer(8, "kernel\0\0"), b = buffer(8, "kernels\0"), r = buffer(4);
         arg(k, 0, a);
         arg(k, 1, b);
         arg(k, 2, r);
         const size_t one = 1;
         ASSERT_EQ(run(k, 1, &one), CL_SUCCESS);
         EXPECT_EQ(read<int>(r, 1)[0], -'s');
       }},
      {"reduce", "appears in the binary before its dominator",
       [&](cl_kernel k) {
         std::vector<float> in(256);
         for (int i = 0; i < 256; ++i) in[i] = float(i);
         cl_mem m = buffer(in.size() * 4, in.data()), out = buffer(4 * 4);
         arg(k, 0, m);
         arg(k, 1, out);
         ASSERT_EQ(clSetKernelArg(k, 2, 64 * 4, nullptr), CL_SUCCESS);
         const size_t n = 256, local = 64;
         ASSERT_EQ(run(k, 1, &n, &local), CL_SUCCESS);
         const std::vector<float> got = read<float>(out, 4);
         for (int g = 0; g < 4; ++g) EXPECT_EQ(got[g], float(64 * 64 * g + 63 * 32)) << g;
       }},
      {"sort", "is already a merge block for another header",
       [&](cl_kernel k) {
         std::vector<int> v(64);
         for (int i = 0; i < 64; ++i) v[i] = (i * 37) % 64 - 20;
         cl_mem m = buffer(v.size() * 4, v.data());
         arg(k, 0, m);
         arg(k, 1, 64);
         const size_t one = 1;
         ASSERT_EQ(run(k, 1, &one), CL_SUCCESS);
         const std::vector<int> got = read<int>(m, 64);
         for (int i = 0; i < 64; ++i) EXPECT_EQ(got[i], i - 20) << i;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kernel);
    std::ifstream in(std::string(EMU_TEST_TRANSLATOR) + "/" + c.kernel + ".spv", std::ios::binary);
    const Bytes module((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(module.size(), 20u);
    // The validator still refuses it, for the rule the case is about.
    std::string refused;
    spvtools::SpirvTools tools(SPV_ENV_UNIVERSAL_1_6);
    tools.SetMessageConsumer([&](spv_message_level_t, const char*, const spv_position_t&, const char* text) {
      if (refused.empty()) refused = text;
    });
    EXPECT_FALSE(tools.Validate(reinterpret_cast<const std::uint32_t*>(module.data()), module.size() / 4));
    EXPECT_NE(refused.find(c.refusal), std::string::npos) << refused;

    cl_int err = -1;
    cl_program p = create(context, module.data(), module.size(), &err);
    ASSERT_EQ(err, CL_SUCCESS);
    ASSERT_EQ(build(p, nullptr), CL_SUCCESS) << log(p);
    cl_kernel k = clCreateKernel(p, c.kernel, &err);
    ASSERT_EQ(err, CL_SUCCESS);
    c.run(k);
    clReleaseKernel(k);
    clReleaseProgram(p);
  }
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
