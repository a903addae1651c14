// Small OpenCL helpers shared by the command roads and the device report.
#pragma once

#include "driver_state.h"

#include <string>

namespace kerncc {

// The macro name of an OpenCL 1.2 status code, or "Unknown Error Code".
const char *statusName(cl_int code);
// The code in decimal followed by its name in parentheses: "-11 (CL_BUILD_PROGRAM_FAILURE)".
std::string statusText(cl_int code);

// The program's build log for the device, cut at its first NUL byte, or
// "Failed to get program build info..." when the runtime cannot give it.
std::string getBuildLog(cl_program program, cl_device_id device);

// Reads a string-valued device property into out (cleared first). Returns
// the status of the first failing call, CL_SUCCESS otherwise.
cl_int getDeviceInfoString(cl_device_id device, cl_device_info param, std::string &out);

// Writes the current program's binary to the -ir file. On failure it reports
// one error line naming the file on stderr, releases the program and the
// context, removes any partially written file and returns false.
bool writeProgramBinary();

// Name used in kerncc's own error lines: the file name of argv[0].
void setToolName(const char *argv0);
void reportError(const std::string &message);

// Writes text to standard output unchanged (the build log), noting a
// failure for closeStandardOutput.
void writeStandardOutput(const std::string &text);

// Flushes and closes standard output, as the last step of a run. Returns
// status, or 1 after an error line when anything written to it was lost.
int closeStandardOutput(int status);

} // namespace kerncc
