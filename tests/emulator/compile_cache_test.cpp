// The compile cache seen by a client: a second build of the same source is
// a hit (the entry is not written again), a damaged entry is rebuilt, the
// inputs of the key keep programs apart, and a program that includes the
// user's files is never cached.
#include "emu_client.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace emu_test {
namespace {

const char kSource[] =
    "kernel void add(global int* a) { a[get_global_id(0)] += 1; }\n"
    "kernel void twice(global int* a) { a[get_global_id(0)] *= 2; }\n";

class CompileCache : public Client {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/emu-ccache-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home = tmpl;
    dir = home + "/orvel-emu";
    xdg.reset(new ScopedEnv("XDG_CACHE_HOME", home.c_str()));
    on.reset(new ScopedEnv("ORVEL_EMU_CACHE", nullptr));
    Client::SetUp();
  }
  void TearDown() override {
    Client::TearDown();
    on.reset();
    xdg.reset();
    std::system(("rm -rf '" + home + "'").c_str());
  }

  // Entry name -> inode: a rewritten entry gets a new inode.
  std::map<std::string, ino_t> entries() {
    std::map<std::string, ino_t> out;
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') out[e->d_name] = e->d_ino;
      closedir(d);
    }
    return out;
  }

  struct Result {
    cl_int rc;
    std::string log;
    Bytes binary;
    std::string kernels;
  };
  Result built(const std::string& text, const char* options = "") {
    cl_program p = source(text);
    Result r{build(p, options), log(p), bytes(p), kernel_names(p)};
    clReleaseProgram(p);
    return r;
  }

  std::string home, dir;
  std::unique_ptr<ScopedEnv> xdg, on;
};

TEST_F(CompileCache, SecondBuildIsAHitWithTheSameResult) {
  const Result first = built(kSource, "-DX=1");
  ASSERT_EQ(first.rc, CL_SUCCESS) << first.log;
  const auto after_first = entries();
  ASSERT_EQ(after_first.size(), 1u);
  const Result second = built(kSource, "-DX=1");
  EXPECT_EQ(second.rc, CL_SUCCESS);
  EXPECT_EQ(entries(), after_first);  // read, not written again
  EXPECT_EQ(second.binary, first.binary);
  EXPECT_EQ(second.log, first.log);
  EXPECT_EQ(second.kernels, "add;twice");

  // Other options, another target or a compile instead of a build: misses.
  ASSERT_EQ(built(kSource, "-DX=2").rc, CL_SUCCESS);
  {
    ScopedEnv avx("CL_CONFIG_CPU_TARGET_ARCH", "tavik-avx");
    ASSERT_EQ(built(kSource, "-DX=1").rc, CL_SUCCESS);
  }
  cl_program p = source(kSource);
  ASSERT_EQ(compile(p, "-DX=1"), CL_SUCCESS);
  clReleaseProgram(p);
  EXPECT_EQ(entries().size(), 4u);
}

TEST_F(CompileCache, WarningsComeBackOnAHit) {
  const std::string text = std::string(kSource) + "#warning look here\n";
  const Result first = built(text);
  ASSERT_EQ(first.rc, CL_SUCCESS);
  ASSERT_NE(first.log.find("warning"), std::string::npos) << first.log;
  EXPECT_EQ(built(text).log, first.log);
}

TEST_F(CompileCache, DamagedEntryIsRebuilt) {
  const Result first = built(kSource);
  ASSERT_EQ(first.rc, CL_SUCCESS);
  const auto e = entries();
  ASSERT_EQ(e.size(), 1u);
  const std::string path = dir + "/" + e.begin()->first;
  std::string good;
  {
    std::ifstream in(path, std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::string bad = good;
  bad[bad.size() - 10] ^= 1;  // inside the stored binary
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bad;
  const Result again = built(kSource);
  EXPECT_EQ(again.rc, CL_SUCCESS);
  EXPECT_EQ(again.binary, first.binary);
  EXPECT_NE(entries(), e);  // written anew
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), good);
}

TEST_F(CompileCache, FailuresAndDisabledCacheWriteNothing) {
  EXPECT_EQ(built("kernel void k() { x }").rc, CL_BUILD_PROGRAM_FAILURE);
  EXPECT_TRUE(entries().empty());
  ScopedEnv off("ORVEL_EMU_CACHE", "0");
  EXPECT_EQ(built(kSource).rc, CL_SUCCESS);
  struct stat st;
  EXPECT_NE(stat(dir.c_str(), &st), 0);
}

TEST_F(CompileCache, ProgramsReadingTheUsersFilesAreNotCached) {
  const std::string inc = home + "/inc";
  ASSERT_EQ(mkdir(inc.c_str(), 0700), 0);
  const std::string options = "-I " + inc;
  const char* text = "#include \"value.h\"\nkernel void k(global int* a) { a[0] = VALUE; }\n";
  std::ofstream(inc + "/value.h") << "#define VALUE 1\n";
  const Result one = built(text, options.c_str());
  ASSERT_EQ(one.rc, CL_SUCCESS) << one.log;
  EXPECT_TRUE(entries().empty());
  std::ofstream(inc + "/value.h", std::ios::trunc) << "#define VALUE 2\n";
  const Result two = built(text, options.c_str());
  ASSERT_EQ(two.rc, CL_SUCCESS);
  EXPECT_NE(two.binary, one.binary);
}

TEST_F(CompileCache, EmbeddedHeadersAreInTheKey) {
  const char* text = "#include \"v.h\"\nkernel void k(global int* a) { a[0] = VALUE; }\n";
  Bytes objects[2];
  for (int i = 0; i < 2; ++i) {
    cl_program h = source("#define VALUE " + std::to_string(i + 1) + "\n");
    cl_program p = source(text);
    const char* name = "v.h";
    ASSERT_EQ(clCompileProgram(p, 1, &device, "", 1, &h, &name, nullptr, nullptr), CL_SUCCESS) << log(p);
    objects[i] = bytes(p);
    clReleaseProgram(p);
    clReleaseProgram(h);
  }
  EXPECT_NE(objects[0], objects[1]);
  EXPECT_EQ(entries().size(), 2u);
}

TEST_F(CompileCache, ConcurrentBuildersAgree) {
  const Result reference = built(kSource);
  ASSERT_EQ(reference.rc, CL_SUCCESS);
  std::system(("rm -rf '" + dir + "'").c_str());
  std::vector<Result> results(6);
  std::vector<std::thread> threads;
  for (Result& r : results) threads.emplace_back([&] { r = built(kSource); });
  for (std::thread& t : threads) t.join();
  for (const Result& r : results) {
    EXPECT_EQ(r.rc, CL_SUCCESS);
    EXPECT_EQ(r.binary, reference.binary);
  }
  EXPECT_EQ(entries().size(), 1u);
}

}  // namespace
}  // namespace emu_test
