// Sources that attack the in-process compile: deep nesting, host include
// paths, includes of devices, FIFOs, loops and process files. Every one must end
// as a build result with a log, never end or hang the caller.
#include "emu_client.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

namespace emu_test {
namespace {

using HostileSource = Client;

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string kernel_with(const std::string& body) {
  return "kernel void k(global int* a) { int x = a[1]; " + body + " }\n";
}

struct Nest {
  const char* what;
  std::string source;
  bool refused;  // past the runtime's nesting bound
};

// Runs `f` on a thread whose stack is far too small for the nests below:
// the compile must not use its caller's stack.
void on_small_stack(const std::function<void()>& f) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 512 * 1024);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&f)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST_F(HostileSource, DeepNestingEndsAsABuildResult) {
  const int n = 3000;
  std::string else_if = "if (x == 0) a[0] = 0;";
  for (int i = 1; i < n; ++i) else_if += " else if (x == " + std::to_string(i) + ") a[0] = 1;";
  const std::vector<Nest> nests = {
      {"nested ?:", kernel_with("a[0] = " + repeat("x ? ", n) + "1" + repeat(" : 2", n) + ";"), false},
      {"right-nested ?:", kernel_with("a[0] = " + repeat("x ? 1 : ", n) + "2;"), false},
      {"unary minus", kernel_with("a[0] = " + repeat("- ", 50000) + "x;"), false},
      {"+ chain", kernel_with("a[0] = x" + repeat(" + x", 30000) + ";"), false},
      {"if nest", kernel_with(repeat("if (x) ", n) + "a[0] = 1;"), false},
      {"else-if chain", kernel_with(else_if), false},
      {"200000 unary minus", kernel_with("a[0] = " + repeat("- ", 200000) + "x;"), true},
      {"200000 nested ?:", kernel_with("a[0] = " + repeat("x ? ", 200000) + "1" + repeat(" : 2", 200000) + ";"), true},
      {"long + chain", kernel_with("a[0] = x" + repeat(" + x", 200000) + ";"), true},
  };
  for (const Nest& nest : nests) {
    cl_int rc = 0;
    std::string text;
    on_small_stack([&] {
      cl_program p = source(nest.source);
      rc = build(p, nullptr);
      text = log(p);
      clReleaseProgram(p);
    });
    if (nest.refused) {
      EXPECT_EQ(rc, CL_BUILD_PROGRAM_FAILURE) << nest.what;
      EXPECT_NE(text.find("levels deep; the runtime does not compile it"), std::string::npos)
          << nest.what << ": " << text.substr(0, 300);
    } else {
      EXPECT_EQ(rc, CL_SUCCESS) << nest.what << ": " << text.substr(0, 300);
    }
  }
}

TEST_F(HostileSource, FlatCodeOfAnyLengthIsNotTakenForNesting) {
  // 60 000 statements and a table of 150 000 negative numbers: long, flat.
  std::string body;
  for (int i = 0; i < 60000; ++i) body += "a[" + std::to_string(i % 64) + "] = x;\n";
  std::string table = "constant int table[] = {" + repeat("-1, ", 150000) + "-1};\n";
  cl_program p = source(table + kernel_with(body + "a[2] = table[x];"));
  EXPECT_EQ(build(p, nullptr), CL_SUCCESS) << log(p).substr(0, 300);
  clReleaseProgram(p);
}

TEST_F(HostileSource, HostIncludePathIsNotSearched) {
  const std::string dir = "/tmp/emu-host-include-" + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  std::ofstream(dir + "/host.h") << "#define FROM_HOST 1\n";
  const char* vars[] = {"CPATH", "C_INCLUDE_PATH", "CPLUS_INCLUDE_PATH", "OBJC_INCLUDE_PATH"};
  for (const char* var : vars) {
    ScopedEnv env(var, dir.c_str());
    for (const char* include : {"#include <host.h>\n", "#include \"host.h\"\n"}) {
      for (const char* std : {"-cl-std=CL1.2", "-cl-std=CL1.0"}) {
        cl_program p = source(std::string(include) + "kernel void k(global int* a) { a[0] = FROM_HOST; }\n");
        EXPECT_EQ(build(p, std), CL_BUILD_PROGRAM_FAILURE) << var << " " << include;
        EXPECT_NE(log(p).find("'host.h' file not found"), std::string::npos) << var << ": " << log(p);
        clReleaseProgram(p);
      }
    }
    // Named with -I, the same directory is searched.
    cl_program p = source("#include <host.h>\nkernel void k(global int* a) { a[0] = FROM_HOST; }\n");
    const std::string options = "-I " + dir;
    EXPECT_EQ(build(p, options.c_str()), CL_SUCCESS) << var << ": " << log(p);
    clReleaseProgram(p);
  }
  unlink((dir + "/host.h").c_str());
  rmdir(dir.c_str());
}

TEST_F(HostileSource, IncludesOfDevicesLoopsAndProcessFilesEnd) {
  ScopedEnv verbose("ORVEL_EMU_VERBOSE", "1");  // every log then has a first line to look for
  const std::string dir = "/tmp/emu-include-loop-" + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  std::ofstream(dir + "/loop.h") << "#include \"loop.h\"\n";
  const std::string loop_options = "-I " + dir;
  // A FIFO nobody writes: opening it to read would wait for ever.
  const std::string fifo = dir + "/fifo.h", fifo_include = "#include \"" + fifo + "\"\n";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* include;
    const char* options;
    const char* log_has;  // nullptr: any outcome with a log will do
  } cases[] = {
      {"#include \"loop.h\"\n", loop_options.c_str(), "#include nested too deeply"},
      {"#include \"/dev/zero\"\n", "", nullptr},
      {"#include \"/dev/stdin\"\n", "", nullptr},
      {"#include \"/proc/self/environ\"\n", "", nullptr},
      {"#include \"/proc/self/mem\"\n", "", nullptr},
      {fifo_include.c_str(), "", "fifo.h"},
  };
  for (const auto& c : cases) {
    cl_program p = source(std::string(c.include) + "kernel void k() {}\n");
    const cl_int rc = build(p, c.options);
    EXPECT_TRUE(rc == CL_SUCCESS || rc == CL_BUILD_PROGRAM_FAILURE) << c.include << rc;
    const std::string text = log(p);
    EXPECT_NE(text.find("Target instruction set:"), std::string::npos) << c.include;
    if (c.log_has) {
      EXPECT_NE(text.find(c.log_has), std::string::npos) << c.include << text.substr(0, 300);
    }
    clReleaseProgram(p);
  }
  unlink((dir + "/loop.h").c_str());
  unlink(fifo.c_str());
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace emu_test
