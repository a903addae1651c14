#include "cl_helpers.h"

#include "options.h"

#include "llvm/Support/Path.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace kerncc {

DriverState driverState;

void releaseContext() {
  if (driverState.context)
    clReleaseContext(driverState.context);
  driverState.context = nullptr;
}

void releaseProgram() {
  if (driverState.program)
    clReleaseProgram(driverState.program);
  driverState.program = nullptr;
}

namespace {

// Status names of OpenCL 1.2, from -68 up to 0; -29 to -20 are unassigned.
const char *const StatusNames[69] = {
    "CL_INVALID_DEVICE_PARTITION_COUNT",              // -68
    "CL_INVALID_LINKER_OPTIONS",                      // -67
    "CL_INVALID_COMPILER_OPTIONS",                    // -66
    "CL_INVALID_IMAGE_DESCRIPTOR",                    // -65
    "CL_INVALID_PROPERTY",                            // -64
    "CL_INVALID_GLOBAL_WORK_SIZE",                    // -63
    "CL_INVALID_MIP_LEVEL",                           // -62
    "CL_INVALID_BUFFER_SIZE",                         // -61
    "CL_INVALID_GL_OBJECT",                           // -60
    "CL_INVALID_OPERATION",                           // -59
    "CL_INVALID_EVENT",                               // -58
    "CL_INVALID_EVENT_WAIT_LIST",                     // -57
    "CL_INVALID_GLOBAL_OFFSET",                       // -56
    "CL_INVALID_WORK_ITEM_SIZE",                      // -55
    "CL_INVALID_WORK_GROUP_SIZE",                     // -54
    "CL_INVALID_WORK_DIMENSION",                      // -53
    "CL_INVALID_KERNEL_ARGS",                         // -52
    "CL_INVALID_ARG_SIZE",                            // -51
    "CL_INVALID_ARG_VALUE",                           // -50
    "CL_INVALID_ARG_INDEX",                           // -49
    "CL_INVALID_KERNEL",                              // -48
    "CL_INVALID_KERNEL_DEFINITION",                   // -47
    "CL_INVALID_KERNEL_NAME",                         // -46
    "CL_INVALID_PROGRAM_EXECUTABLE",                  // -45
    "CL_INVALID_PROGRAM",                             // -44
    "CL_INVALID_BUILD_OPTIONS",                       // -43
    "CL_INVALID_BINARY",                              // -42
    "CL_INVALID_SAMPLER",                             // -41
    "CL_INVALID_IMAGE_SIZE",                          // -40
    "CL_INVALID_IMAGE_FORMAT_DESCRIPTOR",             // -39
    "CL_INVALID_MEM_OBJECT",                          // -38
    "CL_INVALID_HOST_PTR",                            // -37
    "CL_INVALID_COMMAND_QUEUE",                       // -36
    "CL_INVALID_QUEUE_PROPERTIES",                    // -35
    "CL_INVALID_CONTEXT",                             // -34
    "CL_INVALID_DEVICE",                              // -33
    "CL_INVALID_PLATFORM",                            // -32
    "CL_INVALID_DEVICE_TYPE",                         // -31
    "CL_INVALID_VALUE",                               // -30
    "Unknown Error Code",                             // -29
    "Unknown Error Code",                             // -28
    "Unknown Error Code",                             // -27
    "Unknown Error Code",                             // -26
    "Unknown Error Code",                             // -25
    "Unknown Error Code",                             // -24
    "Unknown Error Code",                             // -23
    "Unknown Error Code",                             // -22
    "Unknown Error Code",                             // -21
    "Unknown Error Code",                             // -20
    "CL_KERNEL_ARG_INFO_NOT_AVAILABLE",               // -19
    "CL_DEVICE_PARTITION_FAILED",                     // -18
    "CL_LINK_PROGRAM_FAILURE",                        // -17
    "CL_LINKER_NOT_AVAILABLE",                        // -16
    "CL_COMPILE_PROGRAM_FAILURE",                     // -15
    "CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST",   // -14
    "CL_MISALIGNED_SUB_BUFFER_OFFSET",                // -13
    "CL_MAP_FAILURE",                                 // -12
    "CL_BUILD_PROGRAM_FAILURE",                       // -11
    "CL_IMAGE_FORMAT_NOT_SUPPORTED",                  // -10
    "CL_IMAGE_FORMAT_MISMATCH",                       // -9
    "CL_MEM_COPY_OVERLAP",                            // -8
    "CL_PROFILING_INFO_NOT_AVAILABLE",                // -7
    "CL_OUT_OF_HOST_MEMORY",                          // -6
    "CL_OUT_OF_RESOURCES",                            // -5
    "CL_MEM_OBJECT_ALLOCATION_FAILURE",               // -4
    "CL_COMPILER_NOT_AVAILABLE",                      // -3
    "CL_DEVICE_NOT_AVAILABLE",                        // -2
    "CL_DEVICE_NOT_FOUND",                            // -1
    "CL_SUCCESS",                                     // 0
};

const char BuildInfoFailure[] = "Failed to get program build info...";

std::string ToolName = "kerncc";

// The first reason a flush of standard output failed, for the report at the
// end of the run (the buffer is gone by then, and errno with it).
int StdoutError = 0;

void noteStdoutError() {
  if (!StdoutError)
    StdoutError = errno ? errno : EIO;
}

void flushStandardOutput() {
  errno = 0;
  if (std::fflush(stdout) != 0)
    noteStdoutError();
}

bool sameFile(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Writes the bytes to path with mode "wb+". Returns an empty text on success,
// otherwise the reason, after making sure no partially written regular file
// is left: the file is removed when the name is its own, and emptied when
// the name is a symbolic link to it. Devices such as /dev/full are left alone.
// A target that exists and is not a regular file is opened write-only: a
// FIFO opened read-write would take the bytes without a reader and drop them.
std::string writeFile(const std::string &path, const unsigned char *data, size_t size) {
  struct stat existing {};
  const bool special = stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode);
  FILE *f = std::fopen(path.c_str(), special ? "wb" : "wb+");
  if (!f)
    return std::strerror(errno);

  int error = 0;
  errno = 0;
  if (std::fwrite(data, 1, size, f) != size || std::fflush(f) != 0)
    error = errno ? errno : EIO;
  struct stat written {};
  const bool regular = fstat(fileno(f), &written) == 0 && S_ISREG(written.st_mode);
  errno = 0;
  if (std::fclose(f) != 0 && !error)
    error = errno ? errno : EIO;
  if (!error)
    return std::string();

  struct stat named {};
  if (regular) {
    if (lstat(path.c_str(), &named) == 0 && sameFile(named, written))
      unlink(path.c_str());
    else if (stat(path.c_str(), &named) == 0 && sameFile(named, written) &&
             truncate(path.c_str(), 0) != 0) {
      // Nothing more can be done; the error line names the file.
    }
  }
  return std::strerror(error);
}

} // namespace

const char *statusName(cl_int code) {
  if (code < -68 || code > 0)
    return "Unknown Error Code";
  return StatusNames[code + 68];
}

std::string statusText(cl_int code) {
  return std::to_string(code) + " (" + statusName(code) + ")";
}

std::string getBuildLog(cl_program program, cl_device_id device) {
  size_t size = 0;
  if (clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size) != CL_SUCCESS)
    return BuildInfoFailure;
  char *buffer = static_cast<char *>(std::calloc(size ? size : 1, 1));
  if (!buffer)
    return BuildInfoFailure;
  if (clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, buffer, nullptr) !=
      CL_SUCCESS) {
    std::free(buffer);
    return BuildInfoFailure;
  }
  std::string log(buffer, strnlen(buffer, size));
  std::free(buffer);
  return log;
}

cl_int getDeviceInfoString(cl_device_id device, cl_device_info param, std::string &out) {
  out.clear();
  size_t size = 0;
  cl_int status = clGetDeviceInfo(device, param, 0, nullptr, &size);
  if (status != CL_SUCCESS)
    return status;
  char *buffer = static_cast<char *>(std::calloc(size ? size : 1, 1));
  if (!buffer)
    return CL_OUT_OF_HOST_MEMORY;
  status = clGetDeviceInfo(device, param, size, buffer, nullptr);
  if (status == CL_SUCCESS)
    out.assign(buffer, strnlen(buffer, size));
  std::free(buffer);
  return status;
}

bool writeProgramBinary() {
  const std::string &path = outputPath();
  std::string reason;

  size_t size = 0;
  cl_int status = clGetProgramInfo(driverState.program, CL_PROGRAM_BINARY_SIZES, sizeof(size),
                                   &size, nullptr);
  if (status != CL_SUCCESS) {
    reason = "cannot get the program binary size: " + statusText(status);
  } else if (size == 0) {
    reason = "the runtime returned an empty program binary";
  } else if (auto *buffer = static_cast<unsigned char *>(std::malloc(size))) {
    status = clGetProgramInfo(driverState.program, CL_PROGRAM_BINARIES, sizeof(buffer), &buffer,
                              nullptr);
    if (status != CL_SUCCESS)
      reason = "cannot get the program binary: " + statusText(status);
    else
      reason = writeFile(path, buffer, size);
    std::free(buffer);
  } else {
    reason = "not enough memory for a program binary of " + std::to_string(size) + " bytes";
  }

  if (reason.empty())
    return true;
  reportError("cannot write '" + path + "': " + reason);
  releaseProgram();
  releaseContext();
  return false;
}

void setToolName(const char *argv0) {
  if (argv0 && *argv0)
    ToolName = llvm::sys::path::filename(argv0).str();
}

void reportError(const std::string &message) {
  flushStandardOutput();
  std::fprintf(stderr, "%s: error: %s\n", ToolName.c_str(), message.c_str());
}

void writeStandardOutput(const std::string &text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
    noteStdoutError();
}

int closeStandardOutput(int status) {
  flushStandardOutput();
  errno = 0;
  if (std::ferror(stdout))
    noteStdoutError();
  errno = 0;
  if (std::fclose(stdout) != 0)
    noteStdoutError();
  if (!StdoutError)
    return status;
  // stdout is closed: the line goes straight to stderr.
  std::fprintf(stderr, "%s: error: cannot write standard output: %s\n", ToolName.c_str(),
               std::strerror(StdoutError));
  return 1;
}

} // namespace kerncc
