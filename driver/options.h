// kerncc's command line: the option objects, the registry adjustments made
// before parsing and the checks made after it.
#pragma once

#include <string>
#include <vector>

namespace kerncc {

enum class CommandKind { Build = 0, Compile = 1, Link = 2 };
enum class TargetDevice { FpgaFastEmu = 0 };

// Hides the library's own options, drops its -version and gives -xxdevice and
// -xxversion their names on the command line. Call once, before parsing.
void configureOptionRegistry();

// The arguments after argv[0] with every @file replaced by the words of that
// response file, in turn expanded. A response file must be a regular file of
// at most 1 MiB. False, after an error line, when one is refused.
bool expandResponseFiles(int argc, char **argv, std::vector<const char *> &args);

// Prints the banner for -version, or the first missing or conflicting option;
// both end the process. Otherwise returns the command to run.
CommandKind validateCommandLine();

const std::string &buildOptions();
const std::string &inputPath();
const std::string &outputPath();
const std::string &spirvPath();
const std::string &binaryFiles();
bool forceAvx();

bool inputGiven();
bool binaryGiven();

} // namespace kerncc
