// The nine driver options are registered here, at static initialisation, in
// the order -help shows them when names tie.
#include "options.h"

#include "cl_helpers.h"
#include "file_reader.h"

#include "llvm/ADT/StringSet.h"
#include "llvm/Support/Allocator.h"
#include "llvm/Support/CommandLine.h"
#include "llvm/Support/ConvertUTF.h"
#include "llvm/Support/StringSaver.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

using namespace llvm;

namespace kerncc {
namespace {

cl::opt<std::string> BuildOptions("bo", cl::desc("Build options"));

cl::opt<CommandKind> Command(
    "cmd", cl::desc("Command"),
    cl::values(clEnumValN(CommandKind::Build, "build",
                          "Build executable IR from OpenCL source or OpenCL .obj file"),
               clEnumValN(CommandKind::Compile, "compile", "Compile from OpenCL source to .obj"),
               clEnumValN(CommandKind::Link, "link", "Link OpenCL .obj file(s)")));

// Registered under placeholder names: -device and -version belong to the
// library until configureOptionRegistry() frees them and renames these two.
cl::opt<TargetDevice> Device("xxdevice", cl::desc("Target device"),
                             cl::values(clEnumValN(TargetDevice::FpgaFastEmu, "fpga_fast_emu",
                                                   "Compile for the FPGA emulator")));

cl::opt<bool> Version("xxversion", cl::desc("Print compiler version"));

cl::opt<bool> ForceAvx("force-avx", cl::desc("Force code generation for Orvel(R) AVX"));

cl::opt<std::string> Input("input", cl::desc("Input OpenCl file"));
cl::opt<std::string> Output("ir", cl::desc("Output file"));
cl::opt<std::string> SpirV("spv", cl::desc("Input SPIR-V file"));
cl::opt<std::string> Binary("binary", cl::desc("Input OpenCL .obj files to link"));

// setDescription keeps only a reference: the text must outlive the parse.
const char HelpDescription[] = "Print options";

bool given(const cl::Option &O) { return O.getNumOccurrences() > 0; }

[[noreturn]] void fail(const char *Message) {
  std::fputs(Message, stderr);
  std::exit(1);
}

// Response files: at most 1 MiB each, and 1 MiB read in all, however they
// include one another.
constexpr uint64_t MaxResponseFileSize = 1 << 20;

struct ResponseFiles {
  BumpPtrAllocator Allocator;
  StringSaver Saver{Allocator};
  uint64_t BytesRead = 0;
  std::vector<std::pair<dev_t, ino_t>> Open; // the files being expanded
};

bool refuseResponseFile(const char *Name, const std::string &Reason) {
  reportError("cannot read response file '" + std::string(Name) + "': " + Reason);
  return false;
}

// Appends the argument to Args, or the arguments of the response file it
// names, expanded in turn, as the command-line library would: the GNU
// tokenizer, names relative to the working directory, a UTF-8 byte order
// mark dropped and UTF-16 converted. False after the error line.
bool expandArgument(const char *Arg, ResponseFiles &Files, std::vector<const char *> &Args) {
  if (Arg[0] != '@') {
    Args.push_back(Arg);
    return true;
  }
  const char *Name = Arg + 1;
  std::string Bytes;
  ReadResult Read = readFile(Name, Bytes, MaxResponseFileSize, /*regularOnly=*/true);
  if (Read.failure == ReadFailure::TooLarge)
    return refuseResponseFile(Name, "response files larger than 1 MiB are not supported (" +
                                        std::to_string(Read.size) + " bytes)");
  if (!Read)
    return refuseResponseFile(Name, readFailureText(Read));
  Files.BytesRead += Bytes.size();
  if (Files.BytesRead > MaxResponseFileSize)
    return refuseResponseFile(Name, "response files of more than 1 MiB in all are not supported");

  struct stat St {};
  if (stat(Name, &St) != 0)
    return refuseResponseFile(Name, std::strerror(errno));
  const std::pair<dev_t, ino_t> Id(St.st_dev, St.st_ino);
  for (const auto &Outer : Files.Open)
    if (Outer == Id)
      return refuseResponseFile(Name, "it includes itself");

  ArrayRef<char> Raw(Bytes.data(), Bytes.size());
  std::string Converted;
  StringRef Text(Bytes);
  if (hasUTF16ByteOrderMark(Raw)) {
    if (!convertUTF16ToUTF8String(Raw, Converted))
      return refuseResponseFile(Name, "cannot convert UTF-16 to UTF-8");
    Text = Converted;
  } else if (Text.startswith("\xef\xbb\xbf")) {
    Text = Text.drop_front(3);
  }
  SmallVector<const char *, 16> Tokens;
  cl::TokenizeGNUCommandLine(Text, Files.Saver, Tokens);

  Files.Open.push_back(Id);
  for (const char *Token : Tokens)
    if (!expandArgument(Token, Files, Args))
      return false;
  Files.Open.pop_back();
  return true;
}

} // namespace

bool expandResponseFiles(int argc, char **argv, std::vector<const char *> &args) {
  // The words of the response files must outlive the parse, which may keep
  // pointers to them.
  static ResponseFiles Files;
  args.clear();
  if (argc > 0)
    args.push_back(argv[0]);
  for (int I = 1; I < argc; ++I)
    if (!expandArgument(argv[I], Files, args))
      return false;
  return true;
}

void configureOptionRegistry() {
  StringMap<cl::Option *> &Registry = cl::getRegisteredOptions(*cl::TopLevelSubCommand);

  const StringSet<> Visible = {"binary", "bo",  "cmd", "debug-only", "help",
                               "input",  "ir",  "spv", "xxdevice",   "xxversion"};
  std::vector<std::string> Collected;
  for (const auto &Entry : Registry)
    if (!Visible.count(Entry.getKey()))
      Collected.push_back(Entry.getKey().str());

  // Erasing "version" drops the library's own version option and frees the
  // name for ours. "help-list" goes as well: the categorised help printer
  // makes it visible again whenever -help runs, so hiding it is not enough.
  const char *const Erased[] = {"device", "version", "help-list"};
  for (const char *Name : Erased)
    Registry.erase(Name);

  for (const std::string &Name : Collected) {
    auto It = Registry.find(Name);
    if (It != Registry.end())
      It->second->setHiddenFlag(cl::ReallyHidden);
  }

  if (cl::Option *Help = Registry.lookup("help"))
    Help->setDescription(HelpDescription);

  Device.setArgStr("device");
  Version.setArgStr("version");
}

CommandKind validateCommandLine() {
  if (Version) {
    std::fputs("Orvel(R) SDK for OpenCL(TM) - offline compiler command line, version 1.0\n", stdout);
    std::exit(closeStandardOutput(0));
  }
  if (!given(Command))
    fail("-cmd option must be specified\n");
  if (!given(Device))
    fail("-device must be specified\n");

  switch (Command) {
  case CommandKind::Compile:
    if (!given(Input))
      fail("-cmd=compile needs -input option\n");
    if (!given(Output))
      fail("-cmd=compile needs -ir option\n");
    break;
  case CommandKind::Link:
    if (given(Binary) && given(SpirV))
      fail("-cmd=link accepts only one of -binary or -spv option\n");
    if (!given(Binary) && !given(SpirV))
      fail("-cmd=link needs -binary or -spv option\n");
    if (!given(Output))
      fail("-cmd=link needs -ir option\n");
    break;
  case CommandKind::Build:
    if (given(Input) && given(Binary))
      fail("-cmd=build accepts only one of -binary or -input option\n");
    if (!given(Input) && !given(Binary))
      fail("-cmd=build needs -input or -binary option\n");
    if (!given(Output))
      fail("-cmd=build needs -ir option\n");
    break;
  }
  return Command;
}

const std::string &buildOptions() { return BuildOptions; }
const std::string &inputPath() { return Input; }
const std::string &outputPath() { return Output; }
const std::string &spirvPath() { return SpirV; }
const std::string &binaryFiles() { return Binary; }
bool forceAvx() { return ForceAvx; }

bool inputGiven() { return given(Input); }
bool binaryGiven() { return given(Binary); }

} // namespace kerncc
