// kerncc: compiles OpenCL kernels ahead of time for the emulation platform.
// One run performs one command: compile (source to object), build (source or
// object to executable program) or link (objects or a SPIR-V module).
#include "cl_helpers.h"
#include "options.h"
#include "target.h"

#include "llvm/Support/CommandLine.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/Path.h"

#include <CL/cl_ext.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace kerncc;

namespace {

// Status of a failed build or link road; the process reports its low eight
// bits (16).
constexpr int BuildFailed = -2800;

// Input programs of an object-file road. Every handle still held is released,
// in index order, when the array goes away.
class OwnedPrograms {
public:
  explicit OwnedPrograms(size_t count) : handles_(new cl_program[count]()), count_(count) {}
  OwnedPrograms(const OwnedPrograms &) = delete;
  OwnedPrograms &operator=(const OwnedPrograms &) = delete;
  ~OwnedPrograms() {
    for (size_t i = 0; i < count_; ++i)
      if (handles_[i])
        clReleaseProgram(handles_[i]);
    delete[] handles_;
  }

  size_t size() const { return count_; }
  cl_program *data() { return handles_; }
  cl_program &operator[](size_t i) { return handles_[i]; }
  // Hands the handle over to the caller; the array no longer releases it.
  cl_program take(size_t i) {
    cl_program p = handles_[i];
    handles_[i] = nullptr;
    return p;
  }

private:
  cl_program *handles_;
  size_t count_;
};

// Reads one object file and creates a program from it. False when the file
// cannot be opened or the runtime refuses it; the handle lands in slot even
// then, so that the array releases it.
bool loadBinaryFile(const std::string &name, cl_program &slot) {
  FILE *f = std::fopen(name.c_str(), "rb");
  if (!f)
    return false;
  // The size is held in 32 bits: object files of 2 GiB or more are refused,
  // and said so. (A directory also opens here; its end is no size.)
  long end = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1;
  if (end < 0 || end > INT32_MAX) {
    struct stat st {};
    if (end > INT32_MAX && fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode))
      reportError("cannot load '" + name + "': object files of 2 GiB or more are not supported (" +
                  std::to_string(end) + " bytes)");
    std::fclose(f);
    return false;
  }
  const int32_t size = static_cast<int32_t>(end);
  std::vector<unsigned char> buffer(static_cast<size_t>(size));
  std::rewind(f);
  if (size > 0 && std::fread(buffer.data(), 1, buffer.size(), f) != buffer.size()) {
    // A short read leaves the rest zero-filled, as if the file ended there.
  }
  std::fclose(f);

  size_t length = static_cast<size_t>(size);
  const unsigned char *bytes = size > 0 ? buffer.data() : nullptr;
  cl_int binaryStatus = CL_SUCCESS;
  cl_int status = CL_SUCCESS;
  slot = clCreateProgramWithBinary(driverState.context, 1, &driverState.device, &length, &bytes,
                                   &binaryStatus, &status);
  return status == CL_SUCCESS && binaryStatus == CL_SUCCESS;
}

// One program per object file, in order; null (with every handle created so
// far released) when any of them fails.
std::unique_ptr<OwnedPrograms> createProgramsFromBinaryFiles(const std::vector<std::string> &names) {
  auto programs = std::make_unique<OwnedPrograms>(names.size());
  for (size_t i = 0; i < names.size(); ++i)
    if (!loadBinaryFile(names[i], (*programs)[i]))
      return nullptr;
  return programs;
}

// "a,b,,c," -> a, b, "", c, "": every comma separates, empty names stay.
std::vector<std::string> splitAtCommas(const std::string &value) {
  std::vector<std::string> names;
  size_t start = 0;
  for (;;) {
    size_t comma = value.find(',', start);
    names.push_back(value.substr(start, comma - start));
    if (comma == std::string::npos)
      return names;
    start = comma + 1;
  }
}

// bo, followed by an include directive for the input's directory, if any.
std::string sourceBuildOptions() {
  std::string options = buildOptions();
  llvm::StringRef dir = llvm::sys::path::parent_path(inputPath());
  if (!dir.empty())
    options += " -I \"" + dir.str() + "\"";
  return options;
}

void printBuildOptions(const std::string &options) {
  std::printf("Using build options: %s\n", options.c_str());
}

enum class Road { Compile, Build };

// Reads the -input file. False, after the road's message, when the path
// cannot be examined or the file holds nothing but white space. A file that
// exists but cannot be read counts as empty.
bool readSource(Road road, std::string &source) {
  const std::string &path = inputPath();
  llvm::sys::fs::file_status status;
  if (std::error_code ec = llvm::sys::fs::status(path, status, /*Follow=*/true)) {
    std::printf("Unable to open input file '%s', error: %s\n", path.c_str(),
                ec.message().c_str());
    return false;
  }
  source.clear();
  if (FILE *f = std::fopen(path.c_str(), "rb")) {
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0)
      source.append(chunk, n);
    std::fclose(f);
  }
  if (source.find_first_not_of(" \t\n\v\f\r") == std::string::npos) {
    if (road == Road::Compile)
      std::printf("File '%s contains no code\n", path.c_str());
    else
      std::printf("File %s contains no code.\n", path.c_str());
    return false;
  }
  return true;
}

void printBuildLog(cl_program program) {
  const std::string log = getBuildLog(program, driverState.device);
  std::fwrite(log.data(), 1, log.size(), stdout);
}

bool prepareTarget() {
  setTargetArch();
  return selectPlatformAndDevice() == 0;
}

// Creates the current program from the -input source. False after releasing
// the context.
bool createProgramFromSource(const std::string &source) {
  const char *text = source.c_str();
  cl_int status = CL_SUCCESS;
  driverState.program = clCreateProgramWithSource(driverState.context, 1, &text, nullptr, &status);
  if (status == CL_SUCCESS && driverState.program)
    return true;
  releaseContext();
  return false;
}

// The binary of a successful road ends the run: 0 when it was written.
int finish() { return writeProgramBinary() ? 0 : 1; }

int runCompile() {
  const std::string options = sourceBuildOptions();
  printBuildOptions(options);
  if (!prepareTarget())
    return 1;
  std::string source;
  if (!readSource(Road::Compile, source) || !createProgramFromSource(source))
    return 1;

  cl_int status = clCompileProgram(driverState.program, 1, &driverState.device, options.c_str(), 0,
                                   nullptr, nullptr, nullptr, nullptr);
  printBuildLog(driverState.program);
  if (status == CL_SUCCESS)
    return finish();

  releaseProgram();
  releaseContext();
  std::printf("Failed to build program...: %d (%s)\nCompilation failed!\n", status,
              statusName(status));
  return 1;
}

int runBuildFromSource() {
  if (!prepareTarget())
    return 1;
  const std::string options = sourceBuildOptions();
  printBuildOptions(options);
  std::string source;
  if (!readSource(Road::Build, source) || !createProgramFromSource(source))
    return 1;

  cl_int status =
      clBuildProgram(driverState.program, 1, &driverState.device, options.c_str(), nullptr, nullptr);
  printBuildLog(driverState.program);
  if (status != CL_SUCCESS) {
    releaseContext();
    return BuildFailed;
  }
  return finish();
}

int runBuildFromObject() {
  if (!prepareTarget())
    return 1;
  printBuildOptions(buildOptions());
  // The whole value names one file, commas included.
  std::unique_ptr<OwnedPrograms> programs = createProgramsFromBinaryFiles({binaryFiles()});
  if (!programs) {
    releaseContext();
    return BuildFailed;
  }
  driverState.program = programs->take(0);

  cl_int status = clBuildProgram(driverState.program, 1, &driverState.device,
                                 buildOptions().c_str(), nullptr, nullptr);
  printBuildLog(driverState.program);
  if (status != CL_SUCCESS) {
    releaseContext();
    return BuildFailed;
  }
  return finish();
}

int runLinkObjects() {
  if (!prepareTarget())
    return 1;
  std::unique_ptr<OwnedPrograms> programs =
      createProgramsFromBinaryFiles(splitAtCommas(binaryFiles()));
  if (!programs) {
    releaseContext();
    return BuildFailed;
  }

  cl_int status = CL_SUCCESS;
  driverState.program = clLinkProgram(driverState.context, 1, &driverState.device,
                                      buildOptions().c_str(), static_cast<cl_uint>(programs->size()),
                                      programs->data(), nullptr, nullptr, &status);
  printBuildLog(driverState.program);
  if (status != CL_SUCCESS) {
    releaseContext();
    return BuildFailed;
  }
  return finish(); // the input programs are released with the array
}

using CreateProgramWithIL = cl_program(CL_API_CALL *)(cl_context context, const void *il,
                                                      size_t length, cl_int *errcode_ret);

// A SPIR-V module is built, not linked. Every failure after platform
// selection ends the road with BuildFailed, silently, the context kept.
int runLinkSpirv() {
  if (!prepareTarget())
    return 1;

  std::string extensions;
  if (getDeviceInfoString(driverState.device, CL_DEVICE_EXTENSIONS, extensions) != CL_SUCCESS ||
      extensions.find("cl_khr_il_program") == std::string::npos)
    return BuildFailed;

  auto createWithIL = reinterpret_cast<CreateProgramWithIL>(
      clGetExtensionFunctionAddressForPlatform(driverState.platform, "clCreateProgramWithILKHR"));
  if (!createWithIL)
    return BuildFailed;

  FILE *f = std::fopen(spirvPath().c_str(), "rb");
  if (!f)
    return BuildFailed;
  long end = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1;
  std::vector<unsigned char> module(end > 0 ? static_cast<size_t>(end) : 0);
  std::rewind(f);
  if (!module.empty() && std::fread(module.data(), 1, module.size(), f) != module.size()) {
    // A short read leaves the rest zero-filled.
  }
  std::fclose(f);

  cl_int status = CL_SUCCESS;
  cl_program program = createWithIL(driverState.context, module.data(), module.size(), &status);
  if (status != CL_SUCCESS)
    return BuildFailed;

  status = clBuildProgram(program, 1, &driverState.device, buildOptions().c_str(), nullptr, nullptr);
  printBuildLog(program);
  if (status != CL_SUCCESS)
    return BuildFailed;
  driverState.program = program;
  return finish();
}

} // namespace

int main(int argc, char **argv) {
  setToolName(argv[0]);
  configureOptionRegistry();
  llvm::cl::ParseCommandLineOptions(argc, argv, "This is the emulator compiler/linker");

  switch (validateCommandLine()) {
  case CommandKind::Compile:
    return runCompile();
  case CommandKind::Build:
    return inputGiven() ? runBuildFromSource() : runBuildFromObject();
  case CommandKind::Link:
    return binaryGiven() ? runLinkObjects() : runLinkSpirv();
  }
  return 1;
}
