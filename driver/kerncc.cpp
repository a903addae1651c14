// kerncc: compiles OpenCL kernels ahead of time for the emulation platform.
// One run performs one command: compile (source to object), build (source or
// object to executable program) or link (objects or a SPIR-V module).
#include "cl_helpers.h"
#include "file_reader.h"
#include "options.h"
#include "target.h"

#include "llvm/Support/CommandLine.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/Path.h"

#include <CL/cl_ext.h>
#include <sys/stat.h>

#include <cerrno>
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

const char IrCreateFailure[] = "Failed to create program from IR file ";
const char SpirvCreateFailure[] = "Failed to create program from SPIR-V file ";
const char SpirvBuildFailure[] = "Failed to build program from SPIR-V file ";

// Why an object file or a SPIR-V module (a regular file below 2 GiB) could
// not be read.
std::string inputFailure(const ReadResult &read, const char *kind) {
  if (read.failure == ReadFailure::TooLarge)
    return std::string(kind) + " files of 2 GiB or more are not supported (" +
           std::to_string(read.size) + " bytes)";
  return readFailureText(read);
}

// Reads one object file and creates a program from it. False after the
// error line when the file cannot be read or the runtime refuses it; the
// handle lands in slot even then, so that the array releases it.
bool loadBinaryFile(const std::string &name, cl_program &slot) {
  std::string bytes;
  ReadResult read = readFile(name, bytes, MaxInputSize, /*regularOnly=*/true);
  if (!read) {
    // Too large an object file has a message of its own.
    if (read.failure == ReadFailure::TooLarge)
      reportError("cannot load '" + name + "': " + inputFailure(read, "object"));
    else
      reportError(IrCreateFailure + name + ": " + inputFailure(read, "object"));
    return false;
  }

  size_t length = bytes.size();
  const unsigned char *data =
      bytes.empty() ? nullptr : reinterpret_cast<const unsigned char *>(bytes.data());
  cl_int binaryStatus = CL_SUCCESS;
  cl_int status = CL_SUCCESS;
  slot = clCreateProgramWithBinary(driverState.context, 1, &driverState.device, &length, &data,
                                   &binaryStatus, &status);
  if (status == CL_SUCCESS && binaryStatus == CL_SUCCESS)
    return true;
  reportError(IrCreateFailure + name + ": " +
              statusText(status != CL_SUCCESS ? status : binaryStatus));
  return false;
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
// The runtime splits the options into words as a POSIX shell does, so a
// backslash and a double quote inside the quotes are written escaped.
std::string sourceBuildOptions() {
  std::string options = buildOptions();
  llvm::StringRef dir = llvm::sys::path::parent_path(inputPath());
  if (dir.empty())
    return options;
  options += " -I \"";
  for (char c : dir) {
    if (c == '\\' || c == '"')
      options += '\\';
    options += c;
  }
  return options + "\"";
}

void printBuildOptions(const std::string &options) {
  std::printf("Using build options: %s\n", options.c_str());
}

enum class Road { Compile, Build };

// Reads the -input file. False, after the road's message, when the path
// cannot be examined, the file cannot be read whole, or it holds nothing but
// white space. A file that exists but does not open, or a directory, counts
// as empty. Pipes are read to their end.
bool readSource(Road road, std::string &source) {
  const std::string &path = inputPath();
  llvm::sys::fs::file_status status;
  if (std::error_code ec = llvm::sys::fs::status(path, status, /*Follow=*/true)) {
    std::printf("Unable to open input file '%s', error: %s\n", path.c_str(),
                ec.message().c_str());
    return false;
  }
  ReadResult read = readFile(path, source, MaxInputSize, /*regularOnly=*/false);
  if (read.failure == ReadFailure::TooLarge) {
    reportError("cannot read '" + path + "': source files of 2 GiB or more are not supported");
    return false;
  }
  if (read.failure == ReadFailure::NoMemory ||
      (read.failure == ReadFailure::Read && read.error != EISDIR)) {
    reportError("cannot read '" + path + "': " + readFailureText(read));
    return false;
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
  writeStandardOutput(getBuildLog(program, driverState.device));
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
// selection ends the road with BuildFailed and one error line, the context
// kept.
int runLinkSpirv() {
  if (!prepareTarget())
    return 1;
  const std::string &name = spirvPath();
  auto createFailed = [&name](const std::string &reason) {
    reportError(SpirvCreateFailure + name + ": " + reason);
    return BuildFailed;
  };

  std::string extensions;
  cl_int status = getDeviceInfoString(driverState.device, CL_DEVICE_EXTENSIONS, extensions);
  if (status != CL_SUCCESS)
    return createFailed("cannot read the device's extensions: " + statusText(status));
  if (extensions.find("cl_khr_il_program") == std::string::npos)
    return createFailed("the device does not support cl_khr_il_program");

  auto createWithIL = reinterpret_cast<CreateProgramWithIL>(
      clGetExtensionFunctionAddressForPlatform(driverState.platform, "clCreateProgramWithILKHR"));
  if (!createWithIL)
    return createFailed("the platform has no clCreateProgramWithILKHR");

  std::string module;
  ReadResult read = readFile(name, module, MaxInputSize, /*regularOnly=*/true);
  if (!read)
    return createFailed(inputFailure(read, "SPIR-V"));

  cl_program program = createWithIL(driverState.context, module.empty() ? nullptr : module.data(),
                                    module.size(), &status);
  if (status != CL_SUCCESS)
    return createFailed(statusText(status));

  status = clBuildProgram(program, 1, &driverState.device, buildOptions().c_str(), nullptr, nullptr);
  printBuildLog(program);
  if (status != CL_SUCCESS) {
    reportError(SpirvBuildFailure + name + ": " + statusText(status));
    return BuildFailed;
  }
  driverState.program = program;
  return finish();
}

// The files the command reads.
std::vector<std::string> inputFiles(CommandKind command) {
  switch (command) {
  case CommandKind::Compile:
    return {inputPath()};
  case CommandKind::Build:
    return {inputGiven() ? inputPath() : binaryFiles()};
  case CommandKind::Link:
    return binaryGiven() ? splitAtCommas(binaryFiles()) : std::vector<std::string>{spirvPath()};
  }
  return {};
}

// False, after the error line, when -ir names one of the command's input
// files (the same file, whatever the path: writing it would destroy it).
bool outputSpareInputs(CommandKind command) {
  struct stat output {};
  if (stat(outputPath().c_str(), &output) != 0)
    return true;
  for (const std::string &name : inputFiles(command)) {
    struct stat input {};
    if (stat(name.c_str(), &input) == 0 && input.st_dev == output.st_dev &&
        input.st_ino == output.st_ino) {
      reportError("output file '" + outputPath() + "' is the same as input file '" + name + "'");
      return false;
    }
  }
  return true;
}

int run(CommandKind command) {
  if (!outputSpareInputs(command))
    return 1;
  switch (command) {
  case CommandKind::Compile:
    return runCompile();
  case CommandKind::Build:
    return inputGiven() ? runBuildFromSource() : runBuildFromObject();
  case CommandKind::Link:
    return binaryGiven() ? runLinkObjects() : runLinkSpirv();
  }
  return 1;
}

} // namespace

int main(int argc, char **argv) {
  setToolName(argv[0]);
  configureOptionRegistry();
  std::vector<const char *> args;
  if (!expandResponseFiles(argc, argv, args))
    return 1;
  llvm::cl::ParseCommandLineOptions(static_cast<int>(args.size()), args.data(),
                                    "This is the emulator compiler/linker");
  return closeStandardOutput(run(validateCommandLine()));
}
