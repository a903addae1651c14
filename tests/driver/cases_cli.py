# The command line: -help, -version, the library's parse errors and every
# validation message in its order. No platform is reachable in these runs:
# a run that gets past validation reports that no platform loaded.
from kcase import case, DEVICE, TARGET_DEFAULT

BANNER = "Orvel(R) SDK for OpenCL(TM) - offline compiler command line, version 1.0\n"

HELP = """\
OVERVIEW: This is the emulator compiler/linker
USAGE: kerncc [options]

OPTIONS:

General options:

  --binary=<string> - Input OpenCL .obj files to link
  --bo=<string>     - Build options
  --cmd=<value>     - Command
    =build          -   Build executable IR from OpenCL source or OpenCL .obj file
    =compile        -   Compile from OpenCL source to .obj
    =link           -   Link OpenCL .obj file(s)
  --device=<value>  - Target device
    =fpga_fast_emu  -   Compile for the FPGA emulator
  --input=<string>  - Input OpenCl file
  --ir=<string>     - Output file
  --spv=<string>    - Input SPIR-V file
  --version         - Print compiler version

Generic Options:

  --help            - Print options
"""

# Validation passed; the run stops at platform selection.
NO_PLATFORM = TARGET_DEFAULT + "Unable to load OpenCL platforms\n"


def invalid(name, args, message):
    return case(name, args, status=1, stderr=message, platform="none")


def response_refused(name, arg, shown, reason, files=None):
    return case("response-file-" + name, [arg], status=1, files=files, platform="none",
                stderr="kerncc: error: cannot read response file '%s': %s\n" % (shown, reason))


def passes(name, args, stdout=NO_PLATFORM):
    return case(name, args, status=1, stdout=stdout, platform="none")


CASES = [
    # -help lists the driver's options and help, nothing of the library's.
    case("help", ["-help"], stdout=HELP, platform="none"),
    case("help-ignores-other-options", ["-cmd=link", "-help"], stdout=HELP, platform="none"),

    case("version", ["-version"], stdout=BANNER, platform="none"),
    case("version-wins-over-validation", ["-version", "-cmd=link", "-spv=k.spv", "-binary=a"],
         stdout=BANNER, platform="none"),
    case("version-with-force-avx", ["-force-avx", "-version", DEVICE], stdout=BANNER,
         platform="none"),
    case("version-unknown-option-fails-first", ["-version", "-bogus"], status=1,
         stderr="kerncc: Unknown command line argument '-bogus'.  Try: 'kerncc --help'\n"
                "kerncc: Did you mean '--bo'?\n", platform="none"),
    case("placeholder-names-refused", ["-xxversion"], status=1,
         stderr="kerncc: Unknown command line argument '-xxversion'.  Try: 'kerncc --help'\n"
                "kerncc: Did you mean '--version'?\n", platform="none"),
    case("placeholder-device-refused", ["-cmd=build", "-xxdevice=fpga_fast_emu"], status=1,
         stderr="kerncc: Unknown command line argument '-xxdevice=fpga_fast_emu'.  "
                "Try: 'kerncc --help'\nkerncc: Did you mean '--device=fpga_fast_emu'?\n",
         platform="none"),
    case("bad-command", ["-cmd=assemble", DEVICE], status=1,
         stderr="kerncc: for the --cmd option: Cannot find option named 'assemble'!\n",
         platform="none"),
    case("bad-device", ["-cmd=build", "-device=gpu"], status=1,
         stderr="kerncc: for the --device option: Cannot find option named 'gpu'!\n",
         platform="none"),
    case("bad-flag-value", ["-version=maybe"], status=1,
         stderr="kerncc: for the --version option: 'maybe' is invalid value for boolean "
                "argument! Try 0 or 1\n", platform="none"),

    # Checks in order; the first failing one is the only message.
    invalid("nothing", [], "-cmd option must be specified\n"),
    invalid("no-cmd-no-device", ["-input=k.cl", "-ir=k.obj"], "-cmd option must be specified\n"),
    invalid("no-device", ["-cmd=compile"], "-device must be specified\n"),
    invalid("compile-needs-input", ["-cmd=compile", DEVICE, "-ir=k.obj"],
            "-cmd=compile needs -input option\n"),
    invalid("compile-needs-input-before-ir", ["-cmd=compile", DEVICE],
            "-cmd=compile needs -input option\n"),
    invalid("compile-needs-ir", ["-cmd=compile", DEVICE, "-input=k.cl"],
            "-cmd=compile needs -ir option\n"),
    invalid("link-one-of-before-ir", ["-cmd=link", DEVICE, "-binary=a.obj", "-spv=k.spv"],
            "-cmd=link accepts only one of -binary or -spv option\n"),
    invalid("link-needs-binary-or-spv", ["-cmd=link", DEVICE, "-ir=p.bin"],
            "-cmd=link needs -binary or -spv option\n"),
    invalid("link-needs-ir", ["-cmd=link", DEVICE, "-spv=k.spv"], "-cmd=link needs -ir option\n"),
    invalid("build-one-of-before-ir", ["-cmd=build", DEVICE, "-input=k.cl", "-binary=k.obj"],
            "-cmd=build accepts only one of -binary or -input option\n"),
    invalid("build-needs-input-or-binary", ["-cmd=build", DEVICE, "-ir=p.bin", "-spv=k.spv"],
            "-cmd=build needs -input or -binary option\n"),
    invalid("build-needs-ir", ["-cmd=build", DEVICE, "-binary=k.obj"],
            "-cmd=build needs -ir option\n"),

    # Options a command does not use pass validation and are ignored; an
    # empty value counts as given.
    passes("compile-ignores-binary-and-spv",
           ["-cmd=compile", DEVICE, "-input=k.cl", "-ir=k.obj", "-binary=a", "-spv=b"],
           "Using build options: \n" + NO_PLATFORM),
    passes("build-ignores-spv", ["-cmd=build", DEVICE, "-input=k.cl", "-ir=p", "-spv=b"]),
    passes("link-ignores-input", ["-cmd=link", DEVICE, "-binary=a.obj", "-ir=p", "-input=k.cl"]),
    passes("empty-values-count-as-given", ["-cmd=compile", DEVICE, "-input=", "-ir="],
           "Using build options: \n" + NO_PLATFORM),
    passes("force-avx-accepted", ["-cmd=build", DEVICE, "-binary=a.obj", "-ir=p", "-force-avx"],
           "Setting target instruction set architecture to: AVX "
           "(Orvel(R) Advanced Vector Extensions (Orvel(R) AVX))\n"
           "Unable to load OpenCL platforms\n"),

    # Standard output is checked at the end of the run.
    case("version-stdout-full", ["-version"], status=1, platform="none",
         shell='exec "$KERNCC" "$@" >/dev/full',
         stderr="kerncc: error: cannot write standard output: No space left on device\n"),

    # Response files: expanded in place, nested ones too; refused before
    # parsing when one is no regular file, is larger than 1 MiB or includes
    # itself, and when they come to more than 1 MiB in all.
    case("response-file", ["@outer.rsp", "-input=k.cl"], status=1, platform="none",
         files={"outer.rsp": "-cmd=compile @inner.rsp\n",
                "inner.rsp": b"\xef\xbb\xbf'-device=fpga_fast_emu'\n-ir=k.obj"},
         stdout="Using build options: \n" + NO_PLATFORM),
    response_refused("missing", "@none.rsp", "none.rsp", "No such file or directory"),
    response_refused("endless-device", "@/dev/zero", "/dev/zero", "not a regular file"),
    response_refused("directory", "@@TMP@", "@TMP@", "not a regular file"),
    response_refused("larger-than-1-mib", "@big.rsp", "big.rsp",
                     "response files larger than 1 MiB are not supported (1048577 bytes)",
                     files={"big.rsp": "-version" + " " * (2 ** 20 - 7)}),
    response_refused("nested-device", "@a.rsp", "/dev/zero", "not a regular file",
                     files={"a.rsp": "-version @/dev/zero"}),
    response_refused("includes-itself", "@a.rsp", "a.rsp", "it includes itself",
                     files={"a.rsp": "-version @b.rsp", "b.rsp": "@a.rsp"}),
    response_refused("more-than-1-mib-in-all", "@a.rsp", "b.rsp",
                     "response files of more than 1 MiB in all are not supported",
                     files={"a.rsp": "@b.rsp " * 20, "b.rsp": "-version" + " " * 60000}),
]
