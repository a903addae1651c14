// kerncc's command line: the option objects, the registry adjustments made
// before parsing and the checks made after it.
#pragma once

#include <string>

namespace kerncc {

enum class CommandKind { Build = 0, Compile = 1, Link = 2 };
enum class TargetDevice { FpgaFastEmu = 0 };

// Hides the library's own options, drops its -version and gives -xxdevice and
// -xxversion their names on the command line. Call once, before parsing.
void configureOptionRegistry();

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
